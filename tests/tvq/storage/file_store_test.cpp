/*
 * Takes a file store through restarts, swapped folders, damaged files, a full disk and killed
 * processes, and compares what it returns with what was written. The fixture keeps one store open
 * on a temporary folder. Each key has a sealed file that a put writes at once, while the index
 * .gens and the counter file beside the folder follow at a flush or on closing. Many cases work in
 * the gap between the two, or change files under the store and then reopen it.
 */
#include "tvq/storage/file_store.hpp"

#include <atomic>
#include <csignal>
#include <thread>

#include <gmock/gmock.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.hpp"
#include "support/memory_store.hpp"

namespace tvq {
namespace {

namespace fs = std::filesystem;
using test::unhex;
using testing::ElementsAre;
using Contents = std::map<std::string, std::string>;

const auto store_key = test::filled<Secret<32>>(7);

/// What a store lists and gives back, less its layout number.
Contents contents_of(const KvStore& store) {
  Contents contents;
  for (const std::string& key : store.list_prefix("")) {
    // A key that is listed but cannot be read gets a marker instead of being skipped, so comparing
    // the contents fails on it.
    if (key != "schema") contents[key] = text_of(store.get(key).value_or(to_bytes("(unreadable)")));
  }
  return contents;
}

class FileStoreTest : public testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    // Without this reset the new store would be opened while the old one still lives, and the old
    // one would then write on closing over what the new one had read.
    store.reset();
    store = FileStore::open(folder, store_key, counter_file).value();
  }

  void copy_folder(const fs::path& from, const fs::path& to) {
    // The target goes first, or files that the source no longer has would survive in it.
    fs::remove_all(to);
    fs::copy(from, to);
  }

  /// Opens what a process that died now would have left.
  void crash_and_reopen() {
    // The order matters: folder and counter are saved while the store is still open, because
    // closing it flushes. What closing wrote is then replaced by the saved state.
    copy_folder(folder, dir / "crashed");
    const Bytes counter = platform::read_file(counter_file).value_or(Bytes{});
    store.reset();
    copy_folder(dir / "crashed", folder);
    test::write_file(counter_file, counter);
    reopen();
  }

  fs::path file_of(std::string_view key) const { return folder / store->file_name(key); }

  static void write_sealed(const fs::path& path, std::string_view label, ByteInput plaintext) {
    test::write_file(path, crypto::seal_counter_prefixed(store_key, label, plaintext, os_random()));
  }

  static Bytes read_sealed(const fs::path& path, std::string_view label) {
    return crypto::open_counter_prefixed(store_key, label, test::read_file(path)).value_or(Bytes{});
  }

  // Declared first and so destroyed last: the store closes before its folder is removed.
  test::TempDir dir;
  fs::path folder = dir / "profile/store";
  fs::path counter_file = dir / "profile/store.ctr";
  std::unique_ptr<FileStore> store;
};

TEST_F(FileStoreTest, KeepsAndListsValuesAcrossRestarts) {
  // The keys gname and gname0 sort directly around the prefix gname/, since the character 0
  // follows the slash, and must not be listed with it.
  for (const auto* key : {"gname/b", "gname/\u00e9", "gname/a", "gname", "gname0", "gname/gone"}) store->put(key, key);
  store->put("gname/b", "");
  store->erase("gname/gone");
  EXPECT_FALSE(store->put("\xff", "not UTF-8"));
  // One byte more than the two-byte key length in a file can express, which ends at 65,535.
  EXPECT_FALSE(store->put(std::string(65'536, 'k'), "too long"));
  reopen();

  EXPECT_THAT(store->list_prefix("gname/"), ElementsAre("gname/a", "gname/b", "gname/\u00e9"));
  // Five keys are left after the erasure, and the store's own schema entry makes six.
  EXPECT_EQ(store->list_prefix("").size(), 6);
  EXPECT_EQ(store->get("gname/a"), to_bytes("gname/a"));
  EXPECT_EQ(store->get("gname/b"), Bytes{});
  EXPECT_EQ(store->get("gname/gone"), std::nullopt);
  EXPECT_FALSE(store->rollback_detected());
  EXPECT_FALSE(FileStore::open(file_of("gname") / "below a file", store_key, dir / "other.ctr"));
}

TEST_F(FileStoreTest, FilesHaveAFixedForm) {
  store->erase("a");
  ASSERT_TRUE(store->flush());
  // A value's file holds its eight-byte number, here 2, then the length of the key, the key and
  // the value.
  EXPECT_EQ(read_sealed(folder / "n3cedb18244cb0e96b4e63c151b9d73eea320a43c", "tvq/v3/store"),
            concat(unhex("0000000000000002 0006"), "schema", unhex("00000002")));
  // The index begins with its own number, 3, and lists a number for each key. All ones mark a
  // tombstone, which a holds although it was never written; schema has the 2 that its file
  // carries. The counter file repeats the 3.
  EXPECT_EQ(read_sealed(folder / ".gens", "tvq/v3/gens"),
            concat(unhex("0000000000000003 0001 61 ffffffffffffffff 0006"), "schema", unhex("0000000000000002")));
  EXPECT_EQ(read_sealed(counter_file, "tvq/v3/counter"), unhex("0000000000000003"));
}

TEST_F(FileStoreTest, NoKeyOrValueIsReadableOnDisk) {
  store->put("contact/confidant", "private words");
  ASSERT_TRUE(store->flush());
  for (const auto& entry : fs::recursive_directory_iterator{dir.path()}) {
    if (!entry.is_regular_file()) continue;
    // The file's name is searched along with its bytes, and for the hex form too, since a name can
    // give away a key as well.
    const Bytes seen = concat(entry.path().filename().native(), test::read_file(entry));
    for (const std::string_view secret : {"confidant", "private words"}) {
      EXPECT_FALSE(text_of(seen).contains(secret) || text_of(seen).contains(hex_encode(secret))) << entry;
    }
  }
}

TEST_F(FileStoreTest, RefusesStaleDeletedMisplacedAndAlteredFiles) {
  const std::vector<std::string> keys{"stale", "deleted", "misplaced", "altered"};
  std::map<std::string, Bytes> planted;
  for (const std::string& key : keys) {
    store->put(key, "old");
    // Keeps a genuine sealed file of each key's first value, so stale and deleted are later
    // refused for their age alone and not for a broken seal.
    planted[key] = test::read_file(file_of(key));
  }
  store->put("stale", "new");
  store->erase("deleted");
  store->put("other", "kept");
  // This file is whole and current but belongs to another key, so only the key stored inside it
  // can tell that it lies in the wrong place.
  planted["misplaced"] = test::read_file(file_of("other"));
  planted["altered"][20] ^= 1;
  for (const auto& [key, bytes] : planted) test::write_file(file_of(key), bytes);

  for (const std::string& key : keys) EXPECT_EQ(store->get(key), std::nullopt) << key;
  reopen();
  for (const std::string& key : keys) EXPECT_EQ(store->get(key), std::nullopt) << key;
  EXPECT_EQ(contents_of(*store), (Contents{{"other", "kept"}}));
}

TEST_F(FileStoreTest, AnOlderCopyOfTheFolderIsARollback) {
  // A deletion has to move the counter just as a write does, or an older folder could bring the
  // erased key back unnoticed.
  const std::vector<std::function<void()>> changes{[&] { store->put("a", "1"); }, [&] { store->erase("a"); }};
  for (const auto& change : changes) {
    ASSERT_TRUE(store->flush());
    copy_folder(folder, dir / "older");
    change();
    store.reset();
    copy_folder(folder, dir / "newer");

    // Only the folder goes back. The counter file outside it keeps its later number, and that
    // gives the older copy away.
    copy_folder(dir / "older", folder);
    reopen();
    EXPECT_TRUE(store->rollback_detected());
    copy_folder(dir / "newer", folder);
    reopen();
    EXPECT_FALSE(store->rollback_detected());
  }
}

TEST_F(FileStoreTest, ALostIndexIsARollbackButALaggingOrLostCounterIsNot) {
  ASSERT_TRUE(store->flush());
  const Bytes lagging = test::read_file(counter_file);
  store->put("a", "1");
  store.reset();
  // Here the index is ahead of the counter, which is accepted; only an index behind the counter,
  // or none at all, is a rollback.
  test::write_file(counter_file, lagging);
  reopen();
  EXPECT_FALSE(store->rollback_detected());

  fs::remove(folder / ".gens");
  reopen();
  EXPECT_TRUE(store->rollback_detected());
  // The value stays readable without an index, because its file carries key and number itself.
  EXPECT_EQ(store->get("a"), to_bytes("1"));

  store.reset();
  fs::remove(counter_file);
  reopen();
  EXPECT_FALSE(store->rollback_detected());
}

TEST_F(FileStoreTest, AValueWrittenAfterTheIndexOverrulesItsTombstone) {
  store->put("a", "old");
  store->erase("a");
  ASSERT_TRUE(store->flush());
  store->put("a", "new");
  // On disk the index still has the tombstone, and only the value's own file knows of the new
  // write. Its number has to win over the older index.
  crash_and_reopen();
  EXPECT_EQ(contents_of(*store), (Contents{{"a", "new"}}));

  // Also once the index has caught up with the file.
  store->put("b", "later");
  reopen();
  EXPECT_EQ(store->get("a"), to_bytes("new"));
}

TEST_F(FileStoreTest, ATombstoneGoesOnceNothingOlderCanComeBack) {
  const auto indexed = [&] {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : store::Index::decode(read_sealed(folder / ".gens", "tvq/v3/gens")).entries) {
      if (key != "schema") keys.push_back(key);
    }
    return keys;
  };
  // Keys that come and go in numbers, one whose file cannot be removed, and a flush that fails.
  for (int i = 0; i < 200; ++i) store->put("held/" + std::to_string(i), "piece");
  store->put("stuck", "old");
  const Bytes left_over = test::read_file(file_of("stuck"));
  ASSERT_TRUE(store->flush());
  fs::remove(file_of("stuck"));
  // A directory that is not empty stands where the file was, so the store's attempt to remove the
  // file fails.
  fs::create_directories(file_of("stuck") / "in the way");
  for (int i = 0; i < 200; ++i) store->erase("held/" + std::to_string(i));
  store->erase("stuck");
  store->put("kept", "1");
  // A directory under the name of the temporary index makes the flush fail. That flush must not
  // count as having written the tombstones.
  fs::create_directory(folder / ".gens.tmp");
  EXPECT_FALSE(store->flush());
  fs::remove(folder / ".gens.tmp");

  ASSERT_TRUE(store->flush());
  // 200 tombstones of held/, the one of stuck, and the value kept.
  EXPECT_EQ(indexed().size(), 202U) << "a tombstone is written at least once";
  ASSERT_TRUE(store->flush());
  // The second good flush drops the 200 whose files are gone. The tombstone of stuck stays, since
  // its file could not be removed and might turn up again.
  EXPECT_THAT(indexed(), ElementsAre("kept", "stuck"));

  // The file that stayed is still refused, and once it is gone at an opening, so is its tombstone.
  fs::remove_all(file_of("stuck"));
  test::write_file(file_of("stuck"), left_over);
  reopen();
  EXPECT_EQ(store->get("stuck"), std::nullopt);
  EXPECT_EQ(contents_of(*store), (Contents{{"kept", "1"}}));
  fs::remove(file_of("stuck"));
  reopen();
  ASSERT_TRUE(store->flush());
  EXPECT_THAT(indexed(), ElementsAre("kept"));
  EXPECT_FALSE(store->rollback_detected());
}

TEST_F(FileStoreTest, ATombstoneStaysForAFileThatCouldNotGoWhileAFlushWasUnderWay) {
  store->put("k", "old");
  store->erase("k");
  // A flush starts that will have seen the first file go.
  Instant now = test::start_time;
  // The first call only returns when the flush is due. The second, made at that time, starts it,
  // and its result shows that work is still left.
  now = store->flush_if_due(now).value();
  ASSERT_NE(store->flush_if_due(now), std::nullopt);

  store->put("k", "new");
  const Bytes left_over = test::read_file(file_of("k"));
  fs::remove(file_of("k"));
  fs::create_directories(file_of("k") / "in the way");
  // The flush under way knows that the file of the first deletion is gone. That says nothing about
  // this second deletion, whose file stays, so its tombstone must outlive both flushes below.
  store->erase("k");
  ASSERT_TRUE(store->flush());
  ASSERT_TRUE(store->flush());

  // The file that could not be removed comes back: it is still refused.
  fs::remove_all(file_of("k"));
  test::write_file(file_of("k"), left_over);
  EXPECT_EQ(store->get("k"), std::nullopt);
  reopen();
  EXPECT_EQ(store->get("k"), std::nullopt);
  EXPECT_EQ(contents_of(*store), Contents{});
}

TEST_F(FileStoreTest, ReadsAndConvertsOlderLayouts) {
  // Asked for now because the name comes from the open store, which is closed on the next line.
  const fs::path second_form = file_of("second");
  store.reset();
  fs::remove_all(dir / "profile");
  fs::create_directories(folder);
  // In the oldest form the file's name is the key in hex and the key is also the label. The second
  // form has today's names and holds the key before the value, but no number.
  write_sealed(folder / hex_encode("schema"), "schema", unhex("00000001"));
  write_sealed(folder / hex_encode("out/1"), "out/1", "queued");
  write_sealed(folder / hex_encode("first"), "first", "oldest");
  write_sealed(folder / hex_encode("foreign"), "another key", "?");
  write_sealed(second_form, "tvq/v2/store", concat(unhex("0006"), "second", "older"));
  test::write_file(folder / "port", "4001");
  reopen();

  // The out/ key has moved to outbox/, and the unsealed port file is not taken over as a value.
  EXPECT_EQ(contents_of(*store), (Contents{{"first", "oldest"}, {"outbox/1", "queued"}, {"second", "older"}}));
  EXPECT_EQ(store->get("schema"), unhex("00000002"));
  EXPECT_FALSE(fs::exists(folder / hex_encode("first")));
  // A file that does not open under its own name is left where it is and not deleted.
  EXPECT_TRUE(fs::exists(folder / hex_encode("foreign")));

  store->put("first", "newer");
  // An old-form file that turns up again after the conversion must not replace the newer value.
  write_sealed(folder / hex_encode("first"), "first", "oldest");
  reopen();
  EXPECT_EQ(store->get("first"), to_bytes("newer"));
}

TEST(Migration, LosesNothingToAFailedWrite) {
  test::MemoryStore store;
  store.put("out/1", "queued");
  // Writing the new key fails, so the old out/1 has to be still there for the second attempt to
  // move.
  store.fail_writes("outbox/");
  EXPECT_FALSE(store::migrate(store));
  store.allow_writes();
  EXPECT_TRUE(store::migrate(store));
  EXPECT_EQ(contents_of(store), (Contents{{"outbox/1", "queued"}}));
}

TEST_F(FileStoreTest, GathersChangesIntoOneFlushAndRepeatsAFailedOne) {
  ASSERT_TRUE(store->flush());
  const Bytes before = read_sealed(counter_file, "tvq/v3/counter");
  Instant now = test::start_time;
  EXPECT_EQ(store->flush_if_due(now), std::nullopt);

  store->put("a", "1");
  const Deadline due = store->flush_if_due(now);
  // An empty deadline compares less than any time, so this also stops the test before the deadline
  // is dereferenced.
  ASSERT_GT(due, now);
  store->put("b", "2");
  // The second put does not push the deadline back, and a microsecond before it nothing has been
  // written yet.
  EXPECT_EQ(store->flush_if_due(*due - 1us), due);
  EXPECT_EQ(read_sealed(counter_file, "tvq/v3/counter"), before);

  fs::create_directory(folder / ".gens.tmp");
  EXPECT_FALSE(store->flush());
  fs::remove(folder / ".gens.tmp");
  while (const Deadline next = store->flush_if_due(now)) now = *next;
  // Both puts, the failed flush and its repetition end at 4, directly after the 3 that
  // FilesHaveAFixedForm finds after one flush.
  EXPECT_EQ(read_sealed(counter_file, "tvq/v3/counter"), unhex("0000000000000004"));
}

TEST_F(FileStoreTest, OpensALargeUnflushedStoreWhole) {
  Contents written;
  // The batch is never ended and nothing is flushed, so opening has to find all 1000 values
  // without an index that lists them.
  store->begin_batch();
  for (int i = 0; i < 1000; ++i) written.emplace("mk/" + std::to_string(i), std::to_string(i));
  for (const auto& [key, value] : written) ASSERT_TRUE(store->put(key, value));
  crash_and_reopen();
  EXPECT_EQ(contents_of(*store), written);
}

/// A small file system of its own, in a mount namespace that only this process sees.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path place) : place_(std::move(place)) {
    // The root is made private before the mount so that the mount does not spread out of the new
    // namespace. The chain stops at the first failure, so mounted_ is true only if the file system
    // is really there to be unmounted.
    mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", place_.c_str(), "tmpfs", 0, "size=128k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(place_.c_str(), MNT_DETACH);
  }

  [[nodiscard]] bool mounted() const { return mounted_; }

  void fill() const {
    auto ballast = platform::File::open(place_ / "ballast", platform::File::Mode::Overwrite);
    // 256 KiB cannot fit into 128 KiB, so the write is meant to fail, having used up the space on
    // the way.
    EXPECT_FALSE(ballast.value().write_at(0, Bytes(256 * 1024)));
  }
  void free() const { fs::remove(place_ / "ballast"); }

 private:
  fs::path place_;
  bool mounted_ = false;
};

TEST_F(FileStoreTest, AFullDiskLeavesEachKeyItsOldValue) {
  // Closed before the mount, which hides the folder beneath it; the reopen afterwards starts an
  // empty store on the small disk.
  store.reset();
  const SmallDisk disk{dir / "profile"};
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount here; run under scripts/isolated";
  reopen();
  const Contents old{{"identity", "old"}, {"mk/1", "old"}};
  for (const auto& [key, value] : old) ASSERT_TRUE(store->put(key, value));

  disk.fill();
  for (const auto* key : {"identity", "mk/1", "fresh"}) {
    EXPECT_EQ(store->put(key, "new").error(), std::errc::no_space_on_device);
  }
  EXPECT_FALSE(store->flush());
  // A failed put must leave the old value both in the open store and on disk, and the key fresh
  // must not appear at all.
  EXPECT_EQ(contents_of(*store), old);
  reopen();
  EXPECT_EQ(contents_of(*store), old);

  disk.free();
  EXPECT_TRUE(store->put("identity", "new"));
  reopen();
  EXPECT_EQ(store->get("identity"), to_bytes("new"));
  EXPECT_FALSE(store->rollback_detected());
  // The disk is a local and would be unmounted before the fixture's store is closed, so the store
  // is closed here while its folder still exists.
  store.reset();
}

/// One step of an endless run of writes and deletions over a few keys.
void apply_step(KvStore& store, std::uint64_t step) {
  // The step number is the seed, so the same step makes the same change in the child's file store
  // and in the parent's model.
  test::SeededRandom random{step};
  const std::string key = (random.below(4) == 0 ? "mk/" : "key/") + std::to_string(random.below(4));
  if (random.below(4) == 0) {
    store.erase(key);
  } else if (!store.put(key, std::to_string(step) + std::string(random.below(20'000), '.'))) {
    // Ends the child with a signal other than SIGKILL, so the parent notices a failed write.
    std::abort();
  }
  if (random.below(8) == 0) store.flush();
  store.flush_if_due(test::start_time + 400ms * step);
}

TEST_F(FileStoreTest, BeingKilledAtAnyPointLosesNoFinishedWrite) {
  using Counter = std::atomic<std::uint64_t>;
  // Shared memory lets the parent see the child's count, also after the child was killed.
  void* const shared = ::mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  Counter& finished = *new (shared) Counter{0};
  test::SeededRandom random;
  test::MemoryStore model;

  for (std::uint64_t round = 0, modelled = 0; round < 60; ++round) {
    // Closed before the fork so that the child does not inherit an open store and is the only one
    // to write to the folder.
    store.reset();
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The count rises only after a step has returned, so it never includes an unfinished one.
      // The loop has no end; the child leaves it only by dying.
      for (reopen();; ++finished) apply_step(*store, finished);
    }
    int status = 0;
    while (finished == modelled) ASSERT_EQ(::waitpid(writer, &status, WNOHANG), 0);
    // At least one step is done by now, and a random wait of less than 5 ms lets the kill fall
    // anywhere in a later one.
    std::this_thread::sleep_for(Micros{random.below(5000)});
    ::kill(writer, SIGKILL);
    ::waitpid(writer, &status, 0);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);

    reopen();
    ASSERT_FALSE(store->rollback_detected());
    while (modelled < finished) apply_step(model, modelled++);
    // If the child dies with a count of 10, steps 0 to 9 are done and step 10 may be. The store
    // must then match the model after step 9 or after step 10, and nothing in between.
    if (contents_of(*store) != contents_of(model)) {
      // The step that was under way may have happened as well, but only as a whole.
      apply_step(model, modelled++);
      // The step turned out to be done, so the next child has to start after it.
      finished = modelled;
    }
    ASSERT_TRUE(contents_of(*store) == contents_of(model)) << "after step " << modelled;
  }
  ::munmap(shared, sizeof(Counter));
}

}  // namespace
}  // namespace tvq
