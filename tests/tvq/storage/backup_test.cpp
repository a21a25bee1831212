// The fixed bytes in this file come from a second implementation.
#include "tvq/storage/backup.hpp"

#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "support/memory_store.hpp"
#include "tvq/foundation/peer_message.hpp"
#include "tvq/storage/file_store.hpp"

namespace tvq::backup {
namespace {

using enum BackupError;
using test::filled;
using test::MemoryStore;
using test::unhex;
using testing::ElementsAre;
using testing::Field;

// The damage cases below show where the parts begin: magic at 0, version at 4, kind at 5, salt at
// 6, wrapped key at 22 and nonce prefix at 70.
constexpr std::size_t header_size = 77;
constexpr std::size_t chunk_size = 1'048'576;
constexpr std::size_t chunk_overhead = 20;

const BackupSecret recovery{BackupKind::Recovery, filled<Secret<32>>(7)};

Bytes sealed(ByteInput payload) { return seal(payload, recovery, os_random()).value(); }

Bytes flipped(Bytes bytes, std::size_t offset) {
  bytes.at(offset) ^= 1;
  return bytes;
}

// Each value names its key, so an entry restored under the wrong key shows up in a comparison.
MemoryStore store_with(std::initializer_list<std::string> keys) {
  MemoryStore store;
  for (const std::string& key : keys) store.put(key, "value of " + key);
  return store;
}

std::string log_key(std::uint8_t conv, std::string_view rest) {
  return "log/" + filled<ConvId>(conv).hex() + "/" + std::string{rest};
}

TEST(BackupFile, OpensAFixedFile) {
  const Bytes file = unhex(
      "5456424b020305050505050505050505050505050505b287a7361ef3c80210f0058df7032d07d52b05a893a36fb664b31045"
      "5d2a20a5d970c288ba9fbd9695e14259db7ab5180808080808080800000012da3fbd8ae4bf8f9a193e931afa47bf0dd2da");
  EXPECT_EQ(text_of(open(file, recovery).value()), "hi");
}

TEST(BackupFile, SealsInChunks) {
  test::SeededRandom random;
  // An empty payload still takes one chunk, so its file has 77 + 0 + 20 = 97 bytes. A payload of
  // exactly one chunk gets no empty chunk after it, and one byte more starts a second.
  for (const auto& [size, chunks] : {std::pair{0UZ, 1UZ}, {chunk_size, 1}, {chunk_size + 1, 2}}) {
    const Bytes payload = random.bytes(size);
    const Bytes file = sealed(payload);
    EXPECT_EQ(file.size(), header_size + size + chunks * chunk_overhead);
    EXPECT_TRUE(same_bytes(open(file, recovery).value(), payload));
  }
}

TEST(BackupFile, StretchesPasscodesAndPadsShortSalts) {
  EXPECT_EQ(hex_encode(passcode_kek("1234", "saltsalt").value()),
            "358854f478035518dc5838cbf4da4702bca0e967f5e2ef147c3534d8c2a6eccb");
  // The seven-byte salt is filled up with a fixed text, so it gives the same key as the salt that
  // spells this text out.
  EXPECT_TRUE(passcode_kek("1234", "saltsal").value() == passcode_kek("1234", "saltsaltavrin-passcode").value());
}

TEST(Restore, ADamagedFileOrWrongSecretGivesItsErrorAndChangesNothing) {
  MemoryStore source;
  // The value alone fills two chunks, and the blob's framing pushes the payload into a short third
  // one, which the cuts and the reordering below rely on.
  source.put("big", Bytes(2 * chunk_size));
  const Bytes file = sealed(export_store(source));
  const ByteView whole{file};
  constexpr std::size_t stride = chunk_size + chunk_overhead;
  // The two full chunks change places and the last stays put, so the length is right and nothing
  // but the order is wrong.
  const Bytes reordered = concat(whole.first(header_size), whole.subspan(header_size + stride, stride),
                                 whole.subspan(header_size, stride), whole.subspan(header_size + 2 * stride));

  // The error tells how far opening got. A bad magic, version or header length gives NotABackup,
  // and so does a payload that decrypts but does not parse. Whatever enters the unwrapping of the
  // file key gives WrongSecret, and damage that only shows at the chunks gives BackupTruncated.
  // The nonce prefix is of the last sort although it lies in the header. Rows that name no secret
  // use the right one.
  const struct {
    const char* what;
    Bytes file;
    BackupError error;
    BackupSecret secret = recovery;
  } cases[] = {
      {"short header", to_bytes(whole.first(header_size - 1)), NotABackup},
      {"magic", flipped(file, 0), NotABackup},
      {"version", flipped(file, 4), NotABackup},
      {"payload is no blob", sealed("TVKX"), NotABackup},
      {"entry cut short", sealed("TVKV\x01k\x02v"), NotABackup},
      {"key not UTF-8", sealed("TVKV\x01\xff\x01v"), NotABackup},
      {"key too long", sealed(WireWriter{}.raw("TVKV").bytes(std::string(4097, 'k')).bytes("v").view()), NotABackup},
      {"other secret", file, WrongSecret, {BackupKind::Recovery, filled<Secret<32>>(8)}},
      {"other kind of secret", file, WrongSecret, {BackupKind::Transfer, recovery.value}},
      {"kind", flipped(file, 5), WrongSecret},
      {"salt", flipped(file, 6), WrongSecret},
      {"wrapped key", flipped(file, 22), WrongSecret},
      {"nonce prefix", flipped(file, 70), BackupTruncated},
      {"no chunk", to_bytes(whole.first(header_size)), BackupTruncated},
      {"cut between chunks", to_bytes(whole.first(header_size + stride)), BackupTruncated},
      {"cut in a chunk", to_bytes(whole.first(file.size() - 1)), BackupTruncated},
      {"extended", concat(file, "x"), BackupTruncated},
      {"altered", flipped(file, file.size() / 2), BackupTruncated},
      {"reordered", reordered, BackupTruncated},
  };
  MemoryStore store = store_with({"identity"});
  for (const auto& bad : cases) {
    EXPECT_TRUE(stage_restore(store, bad.file, bad.secret) == std::unexpected<StageError>(bad.error)) << bad.what;
  }
  // False means that nothing was staged, so none of the failed attempts left a blob for the next
  // start.
  EXPECT_EQ(apply_pending_restore(store, {}), false);
  EXPECT_EQ(store.entries(), store_with({"identity"}).entries());
}

TEST(Restore, ReplacesAFileStoreAtItsNextStart) {
  const auto original = store_with({"identity", log_key(1, "a"), log_key(1, "b"), log_key(2, "a"), "log/short",
                                    "dlmeta/1", "rat/1", "ratpk/1", "dl/1", "hold/1", "mk/1", "dht_nodes", "port"});
  const test::TempDir dir;
  // Each call opens the same folder, key and counter and so stands for a restart. The store before
  // it has to be closed by then, which the inner block and the temporary in the first apply take
  // care of.
  const auto start = [&] { return FileStore::open(dir / "store", filled<Secret<32>>(1), dir / "store.ctr").value(); };
  {
    const auto store = start();
    store->put("identity", "another");
    store->put("lroutes", "this device's");
    // Four of the original's keys lie under log/, and three of these carry the id of one of two
    // conversations, which agrees with the 4 and the 2.
    EXPECT_EQ(stage_restore(*store, sealed(export_store(original)), recovery), (RestoreSummary{8, 2, 4}));
    // Staging leaves the live values alone until a start applies them.
    EXPECT_EQ(store->get("identity"), to_bytes("another"));
  }
  const auto rewrite = [](std::string_view key, Bytes& value) {
    if (key == "dlmeta/1") value = to_bytes("rewritten");
  };
  EXPECT_EQ(apply_pending_restore(*start(), rewrite), true);

  const auto store = start();
  EXPECT_EQ(apply_pending_restore(*store, rewrite), false);
  // The restore replaces and does not merge: lroutes, which only this device had, is gone. So are
  // the entries tied to the old device's running state, such as rat/1, mk/1 and port, though the
  // original held them.
  EXPECT_THAT(store->list_prefix(""), ElementsAre("dlmeta/1", "identity", log_key(1, "a"), log_key(1, "b"),
                                                  log_key(2, "a"), "log/short", "schema"));
  EXPECT_EQ(store->get("identity"), original.get("identity"));
  EXPECT_EQ(store->get("dlmeta/1"), to_bytes("rewritten"));
  EXPECT_FALSE(store->rollback_detected());
}

TEST(Restore, TakesNoTransientKeysAndDropsABlobThatDoesNotParse) {
  MemoryStore store;
  // A length byte stands before each key and value, for example 0x0f before the 15 letters of
  // restore/pending. That entry must not be taken over, or a blob could stage another one in its
  // own place.
  store.put("restore/pending", "TVKV\x04mk/1\x01v\x0frestore/pending\x01v\x01k\x01v");
  EXPECT_EQ(apply_pending_restore(store, {}), true);
  EXPECT_THAT(store.list_prefix(""), ElementsAre("k"));

  // The blob promises a key of one byte and ends. It is dropped without touching the entries
  // already there, so a bad blob cannot block every later start.
  store.put("restore/pending", "TVKV\x01");
  EXPECT_EQ(apply_pending_restore(store, {}), false);
  EXPECT_THAT(store.list_prefix(""), ElementsAre("k"));
}

TEST(Restore, StaysStagedUntilEveryEntryReadsBack) {
  const auto original = store_with({"a", "b", "c"});
  const Bytes file = sealed(export_store(original));
  MemoryStore store = store_with({"old"});
  store.fail_writes();
  EXPECT_EQ(std::get<std::error_code>(stage_restore(store, file, recovery).error()), std::errc::no_space_on_device);
  store.allow_writes();
  ASSERT_TRUE(stage_restore(store, file, recovery));

  // Two writes succeed and a later one fails, which stops the restore half way. The blob has to
  // stay staged so that a later start can begin again.
  store.fail_writes_after(2);
  EXPECT_EQ(apply_pending_restore(store, {}), io_failure(std::errc::no_space_on_device));
  store.allow_writes();

  // This store reports success and keeps nothing, which only reading the entries back can reveal.
  struct Forgetful : MemoryStore {
    IoResult<> put(std::string_view, ByteInput) override { return {}; }
  } forgetful;
  // Assigning to the base part hands over the entries with the staged blob, while the overriding
  // put stays in force.
  static_cast<MemoryStore&>(forgetful) = store;
  EXPECT_EQ(apply_pending_restore(forgetful, {}), io_failure(std::errc::io_error));

  EXPECT_EQ(apply_pending_restore(store, {}), true);
  EXPECT_EQ(store.entries(), original.entries());
}

TEST(History, HoldsRecentChatMessagesGroupNamesAndAppValues) {
  MemoryStore store = store_with({"identity", "gname/1", "meta/theme", "log/garbage"});
  // The limit passed below is 100 and counts as recent, so the message of 99 is left out and that
  // of 100 is kept. The file offer is no chat message and stays out too, as do the garbage entry
  // and the identity.
  store.put("log/old", concat(IdentityKey{}, PeerMessage{msg::Chat{.sent_ms = 99}}.encode()));
  store.put("log/recent", concat(IdentityKey{}, PeerMessage{msg::Chat{.sent_ms = 100}}.encode()));
  store.put("log/offer", concat(IdentityKey{}, PeerMessage{msg::FileOffer{}}.encode()));

  const BackupSecret transfer{BackupKind::Transfer, filled<Secret<32>>(9)};
  const auto history = export_history(store, 100, transfer.value, os_random()).value();
  EXPECT_EQ(history.messages, 1);
  EXPECT_THAT(parse_kv_blob(open(history.file, transfer).value()).value(),
              ElementsAre(KvEntry{"log/recent", *store.get("log/recent")}, Field(&KvEntry::key, "gname/1"),
                          Field(&KvEntry::key, "meta/theme")));
}

}  // namespace
}  // namespace tvq::backup
