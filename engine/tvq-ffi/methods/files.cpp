#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

Reply share(EngineHandle& engine, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  return answer(engine, [path = std::filesystem::path{path}](Client& client, Instant) -> Reply {
    const auto meta = client.files.share_file(path);
    if (!meta) return io_error(meta.error().message());
    WireWriter manifest;
    meta->encode(manifest);
    return Json{{"manifest", hex_encode(manifest.view())}, {"file", meta->file_id().hex()}, {"size", meta->size}};
  });
}

Reply download(EngineHandle& engine, const Json& params) {
  TVQ_TRY(manifest, param_hex(params, "manifest"));
  TVQ_TRY(dest, param_str(params, "dest"));
  TVQ_TRY(holders, param_key32_list(params, "from"));
  WireReader reader{manifest};
  const auto meta = FileMeta::decode(reader);
  if (!meta) return invalid_argument("manifest");
  if (const auto limit = optional_uint(params, "maxSize"); limit && *limit < meta->size) {
    return invalid_argument("too large");
  }
  return answer(engine, [&, path = std::filesystem::path{dest}](Client& client, Instant now) -> Reply {
    const auto added = client.files.add_download(*meta, path, holders);
    client.files.pump_downloads(now);
    if (!added) return io_error(added.error().message());
    return Json{{"file", meta->file_id().hex()}};
  });
}

Reply progress(EngineHandle& engine, const Json& params) {
  TVQ_TRY(file, param_id<FileId>(params, "file"));
  return answer(engine, [&](Client& client, Instant) -> Json {
    const auto known = client.files.download_progress(file);
    if (!known) return {{"active", false}};
    return {{"have", known->have}, {"total", known->total}, {"active", true}};
  });
}

Reply pause(EngineHandle& engine, const Json& params) {
  TVQ_TRY(file, param_id<FileId>(params, "file"));
  return answer(engine, [&](Client& client, Instant) { client.files.save_download_state(file); });
}

Reply cancel(EngineHandle& engine, const Json& params) {
  TVQ_TRY(file, param_id<FileId>(params, "file"));
  return answer(engine, [&](Client& client, Instant) { client.files.cancel_download(file); });
}

constexpr Method methods[] = {
    {"file.share", share}, {"file.download", download}, {"file.progress", progress},
    {"file.pause", pause}, {"file.cancel", cancel},
};

}  // namespace

MethodTable file_methods() { return methods; }

}  // namespace tvq::ffi
