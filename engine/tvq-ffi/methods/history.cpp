// The chat history carried to another device of the account: as a sealed file that the page passes on, or asked of
// the devices themselves. Files are read and written on the caller's thread.
#include "platform/files.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/runtime/engine_clock.hpp"
#include "tvq/storage/backup.hpp"

namespace tvq::ffi {
namespace {

// 180 days are 15,552,000,000 ms, which does not fit in 32 bits; the ULL keeps the whole product
// in 64.
constexpr std::uint64_t default_span_ms = 180ULL * 24 * 3600 * 1000;

// Exports on the engine, then writes and shares the file on the calling thread, so the engine is
// not held up by the disk. The reply carries both the manifest for fetching the file and the key
// for opening it.
Reply offer(EngineHandle& engine, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  const std::uint64_t now_ms = unix_millis(udp::now_micros());
  // The subtraction is unsigned, so a clock showing less than 180 days since 1970 must give 0
  // instead of wrapping to a far future time.
  const std::uint64_t since =
      optional_uint(params, "sinceMs").value_or(now_ms > default_span_ms ? now_ms - default_span_ms : 0);
  const Secret<32> key = os_random().bytes32();
  // There are two layers of failure: TVQ_TRY ends the method if the call itself fails, and the
  // check below handles a failed export.
  TVQ_TRY(exported, engine.call([&](Client& client, Instant) {
    return backup::export_history(*client.context.store, since, key, client.context.random);
  }));
  if (!exported) return Refusal{backup_error(exported.error())};

  const std::filesystem::path target{path};
  // The suffix is appended to the full name, so history.bin goes through history.bin.part in the
  // same directory.
  const auto written = platform::replace_file(target, std::filesystem::path{target} += ".part", exported->file,
                                              platform::Survives::ProcessDeath);
  if (!written) return io_error(written.error().message());
  // Must follow the write, because sharing reads the target from disk.
  TVQ_TRY(shared, share_file(engine, target));
  return Json{{"manifest", shared["manifest"]},
              {"key", hex_encode(ByteView{key.data(), key.size()})},
              {"messages", exported->messages},
              {"size", exported->file.size()}};
}

Reply import(EngineHandle& engine, const Json& params) {
  TVQ_TRY(from, param_id<IdentityKey>(params, "from"));
  TVQ_TRY(key, param_id<Secret<32>>(params, "key"));
  TVQ_TRY(path, param_str(params, "path"));
  const auto file = platform::read_file(std::filesystem::path{path});
  if (!file) return io_error(file.error().message());
  TVQ_TRY(imported, engine.call([&](Client& client, Instant) { return client.import_history(from, *file, key); }));
  if (!imported) {
    if (const auto* refused = std::get_if<BackupError>(&imported.error())) return Refusal{backup_error(*refused)};
    // Any error that is not a BackupError ends up here, so a further kind of error would need its
    // own branch.
    return engine_error("NOT_OWN_DEVICE", "history only from your own linked devices");
  }
  // Done after a successful import alone; an index built earlier would not cover the messages just
  // added.
  forget_search_index(engine);
  return Json{{"chats", imported->chats}, {"messages", imported->messages}};
}

Reply request(EngineHandle& engine, const Json&) {
  return answer(engine,
                [](Client& client, Instant now) -> Json { return {{"asked", client.request_history(now, true)}}; });
}

constexpr Method methods[] = {
    {"history.import", import},
    {"history.offer", offer},
    {"history.request", request},
};

}  // namespace

MethodTable history_methods() { return methods; }

}  // namespace tvq::ffi
