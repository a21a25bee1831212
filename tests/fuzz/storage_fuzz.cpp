// Backup files, the blobs in them, and the store's index.
#include "support/fixtures.hpp"
#include "support/memory_store.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/storage/backup.hpp"
#include "tvq/storage/store_files.hpp"

using namespace tvq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input{data, size};
  const BackupSecret secret{BackupKind::Recovery, {}};
  test::SeededRandom random;

  const Bytes index = store::Index::decode(input).encode();
  if (store::Index::decode(index).counter != load_big_endian<std::uint64_t>(index)) fatal("index");

  // The input as a whole file, as the chunks behind a true header, and as the entries of a true file.
  constexpr std::size_t header_size = 77;
  const Bytes blob = concat("TVKV", input);
  const Bytes file = backup::seal(blob, secret, random).value();
  (void)backup::open(input, secret);
  if (backup::open(concat(ByteView{file}.first(header_size), input), secret)) fatal("forged chunk");

  test::MemoryStore store;
  const bool staged = backup::stage_restore(store, file, secret).has_value();
  if (backup::apply_pending_restore(store, {}) != staged) fatal("restore");
  if (!backup::parse_kv_blob(backup::export_store(store))) fatal("export");
  if (!backup::export_history(store, 0, secret.value, random)) fatal("history");
  return 0;
}
