/*
 * Serves the page's file calls: probing a GIF, sharing, downloading, progress, and leaving a file
 * for an absent recipient. Each handler unpacks its JSON parameters first, and a bad one ends the
 * call before the engine is involved. Disk reading for a probe or a share is done on the calling
 * thread; work on client.files runs inside answer, which hands the lambda the Client. Sharing
 * yields a hex manifest, which download decodes again on the receiving side, and both reply with
 * the file id that the later calls take.
 */
#include "platform/files.hpp"

#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/content/rich.hpp"

namespace tvq::ffi {
namespace {

constexpr std::uint64_t max_gif_read = 64ULL << 20;
// The limit is on area, not on each side: 5000 x 3000 is 15,000,000 pixels and passes under
// 16,777,216, while 5000 x 4000 does not.
constexpr std::uint64_t max_autoplay_pixels = 4096ULL * 4096;
constexpr std::uint32_t max_autoplay_frames = 1000;

/// Probed on the caller's thread, without decoding a pixel, before the page shows the file.
Reply gif_info(EngineHandle&, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  auto file = platform::File::open(std::filesystem::path{path}, platform::File::Mode::Read);
  if (!file) return io_error(file.error().message());
  // A file beyond 64 MiB is probed by its first 64 MiB, which bounds the memory one call can take.
  Bytes head(std::min(file->size(), max_gif_read));
  if (const auto read = file->read_at(0, head); !read) return io_error(read.error().message());
  const auto gif = rich::probe_gif(head);
  if (!gif) return Json{{"gif", false}};
  // Widening before multiplying matters: GIF sides go up to 65,535, and that squared is
  // 4,294,836,225, too much for a signed 32-bit int.
  const std::uint64_t pixels = std::uint64_t{gif->width} * gif->height;
  return Json{{"gif", true},
              {"w", gif->width},
              {"h", gif->height},
              {"frames", gif->frames},
              {"autoplay", pixels <= max_autoplay_pixels && gif->frames <= max_autoplay_frames}};
}

/// The file is read through on the caller's thread, so that the engine goes on meanwhile.
Reply share(EngineHandle& engine, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  return share_file(engine, std::filesystem::path{path});
}

Reply download(EngineHandle& engine, const Json& params) {
  TVQ_TRY(manifest, param_hex(params, "manifest"));
  TVQ_TRY(dest, param_str(params, "dest"));
  TVQ_TRY(holders, param_key32_list(params, "from"));
  WireReader reader{manifest};
  const auto meta = FileMeta::decode(reader);
  if (!meta) return invalid_argument("manifest");
  // The size compared is the one the manifest states, so an oversized file is refused before a
  // download is added. A size equal to maxSize passes, and without maxSize there is no limit.
  if (const auto limit = optional_uint(params, "maxSize"); limit && *limit < meta->size) {
    return invalid_argument("too large");
  }
  return answer(engine, [&, path = std::filesystem::path{dest}](Client& client, Instant now) -> Reply {
    const auto added = client.files.add_download(*meta, path, holders);
    // Runs even when the add failed; the error is reported afterwards.
    client.files.pump_downloads(now);
    if (!added) return io_error(added.error().message());
    return Json{{"file", meta->file_id().hex()}};
  });
}

Reply progress(EngineHandle& engine, const Json& params) {
  TVQ_TRY(file, param_id<FileId>(params, "file"));
  return answer(engine, [&](Client& client, Instant) -> Json {
    const auto known = client.files.download_progress(file);
    // An unknown download is an ordinary answer, not an error, and carries neither have nor total.
    // A failed one that is still known stays active and has an error text besides.
    if (!known) return {{"active", false}};
    Json state{{"have", known->have}, {"total", known->total}, {"active", true}};
    if (known->error) state["error"] = known->error.message();
    return state;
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

/// A held file lasts a week at most.
constexpr std::uint64_t week_s = 604'800;

Reply deliver_offline(EngineHandle& engine, const Json& params) {
  TVQ_TRY(file, param_id<FileId>(params, "file"));
  TVQ_TRY(recipient, param_id<IdentityKey>(params, "recipient"));
  TVQ_TRY(holders, param_key32_list(params, "holders"));
  // Capping comes before the conversion to microseconds, so a huge ttlS cannot overflow it. 3,600
  // stays an hour, 2,592,000 (30 days) becomes 604,800, and a missing value means the full week.
  const Micros validity = from_seconds(std::min<std::uint64_t>(optional_uint(params, "ttlS").value_or(week_s), week_s));
  return answer(engine, [&](Client& client, Instant now) -> Json {
    return ok(client.files.deliver_file_offline(now, file, recipient, holders, validity));
  });
}

constexpr Method methods[] = {
    {"gif.info", gif_info},
    {"file.share", share},
    {"file.download", download},
    {"file.progress", progress},
    {"file.pause", pause},
    {"file.cancel", cancel},
    {"file.deliverOffline", deliver_offline},
};

}  // namespace

Reply share_file(EngineHandle& engine, const std::filesystem::path& path) {
  auto prepared = Files::prepare_share(path, os_random().bytes32());
  if (!prepared) return io_error(prepared.error().message());
  return answer(engine, [&](Client& client, Instant) -> Reply {
    // The prepared share is moved out here, so this lambda can do its work just once.
    const auto meta = client.files.add_share(std::move(*prepared));
    if (!meta) return io_error(meta.error().message());
    WireWriter manifest;
    meta->encode(manifest);
    return Json{{"manifest", hex_encode(manifest.view())}, {"file", meta->file_id().hex()}, {"size", meta->size}};
  });
}

MethodTable file_methods() { return methods; }

}  // namespace tvq::ffi
