/*
 * Starts the shell's engine on a profile folder and checks what becomes of its key, lock file,
 * marks and backups. Most tests go through the fixture's app, either with whole commands or with
 * requests made directly to its engine; a second App over the same folders plays another copy of
 * the program. The tests about closing run start on a thread of its own and hold it inside a
 * keychain double, so that close arrives while the start is under way. The last test needs no
 * engine and checks which saved window bounds are used again.
 */
#include <future>

#include <sched.h>
#include <sys/mount.h>

#include "fixture.hpp"
#include "shell/core/store_key.hpp"
#include "shell/core/window_state.hpp"
#include "tvq-ffi/rkwords.hpp"

namespace shell {
namespace {

TEST_F(Shell, ALegacyKeyFileGoesOnlyOnceTheKeychainHoldsIt) {
  const Path profile = folders.profile_dir();
  ASSERT_TRUE(make_private_folder(profile));
  // The blank, the newline and the capitals are all tolerated: 64 digits 'A' read as 32 bytes of
  // 0xAA, and the keychain later receives them in lower case.
  tvq::test::write_file(profile / "key", " " + std::string(64, 'A') + "\n");
  const auto expected = tvq::test::filled<tvq::Secret<32>>(0xAA);

  // While the keychain refuses the write, the file is the only copy of the key, so it has to stay,
  // yet the key is still returned.
  keychain.read_only = true;
  EXPECT_TRUE(store_key(profile, keychain) == expected);
  EXPECT_TRUE(is_file(profile / "key"));

  keychain.read_only = false;
  EXPECT_TRUE(store_key(profile, keychain) == expected);
  EXPECT_EQ(keychain.secret, std::string(64, 'a'));
  EXPECT_FALSE(is_file(profile / "key"));
}

TEST_F(Shell, AKeyThatCannotBeSavedStartsNothing) {
  keychain.read_only = true;
  // The part after the colon is the message that MemoryKeychain gives with its refusal.
  EXPECT_EQ(run("engine_start"), error("KEYSTORE_LOCKED: read-only"));
  keychain.read_only = false;
  // The failed start must leave nothing behind that blocks another one on the same App.
  EXPECT_TRUE(run("engine_start").is_string());
}

TEST_F(Shell, AProfileInUseIsNeitherOpenedNorRemovedByAnotherCopy) {
  ASSERT_TRUE(app.engine.start());
  // Both Apps share the folders and the keychain, so only the lock on the profile can keep them
  // apart.
  App second{folders, keychain, desktop, {}};
  EXPECT_THAT(second.engine.start().error(), testing::StartsWith("STORE_BUSY: "));
  EXPECT_THAT(second.engine.remove_profile().error(), testing::StartsWith("STORE_BUSY: "));

  ASSERT_TRUE(app.engine.remove_profile());
  // Looking at the parent shows that the profile folder itself is gone, lock file included, and
  // not merely emptied.
  EXPECT_TRUE(std::filesystem::is_empty(folders.profile_dir().parent_path()));
  EXPECT_FALSE(keychain.secret);
}

TEST_F(Shell, TheRecoveryKeyIsShownOnlyToItsOwnerAndReadsBackInEitherLanguage) {
  namespace rkwords = tvq::ffi::rkwords;
  ASSERT_TRUE(run("engine_start").is_string());
  desktop.owner = false;
  EXPECT_EQ(run("recovery_show", {{"lang", "id"}}), error("AUTH_FAILED"));
  desktop.owner = true;

  std::optional<rkwords::RootKey> key;
  for (const auto* lang : {"id-ID", "en"}) {
    const Json shown = run("recovery_show", {{"lang", lang}});
    ASSERT_EQ(shown["words"].size(), 24U) << shown;
    const auto parsed = rkwords::parse_recovery_words(shown["qr"].get<std::string>());
    ASSERT_TRUE(std::holds_alternative<rkwords::Parsed>(parsed));
    EXPECT_EQ(std::get<rkwords::Parsed>(parsed).language, rkwords::lang_words(lang));
    // From the second pass on, the key is compared with that of the pass before: the words differ
    // by language, the key behind them does not.
    if (key) EXPECT_TRUE(std::get<rkwords::Parsed>(parsed).key == *key);
    key = std::get<rkwords::Parsed>(parsed).key;

    std::string typed;
    for (const Json& word : shown["words"]) typed += word.get<std::string>() + "  ";
    EXPECT_EQ(app.engine.request("recovery.valid", {{"key", typed}}), R"({"ok":true})");
    // Cutting four letters spoils the first word: one of four letters vanishes and leaves 23
    // words, while "abang" would leave just "g".
    EXPECT_EQ(app.engine.request("recovery.valid", {{"key", typed.substr(4)}}), R"({"ok":false})");
  }
  EXPECT_EQ(app.engine.request("recovery.suggest", {{"prefix", "zodia"}}), R"({"words":["zodiac","zodiak"]})");
}

TEST_F(Shell, ARecoveryKeyTypedBackRestoresTheAccountOnce) {
  ASSERT_TRUE(run("engine_start").is_string());
  const auto words = tvq::ffi::rkwords::key_to_words(tvq::test::filled<tvq::Secret<32>>(7), 1);
  std::string typed;
  // A newline and a blank after each word imitate a key typed over several lines.
  for (const auto word : words) typed += std::string{word} + "\n ";
  const Json shown(std::vector<std::string>(words.begin(), words.end()));
  EXPECT_EQ(run("recovery_restore", {{"words", typed}, {"name", " Ann "}}), nullptr);
  // The words shown now are those of the restored key, so the key made by the first start has been
  // replaced.
  EXPECT_EQ(run("recovery_show", {{"lang", "en"}})["words"], shown);

  // Once an account has been restored, a well-formed key of another one is refused with a
  // different code than text that is no key at all. Neither attempt may change the key in use,
  // which the last line checks.
  const auto other = tvq::ffi::rkwords::key_to_words(tvq::test::filled<tvq::Secret<32>>(8), 1);
  EXPECT_THAT(app.engine.request("restore", {{"key", tvq::ffi::rkwords::key_text(other)}}).error(),
              testing::StartsWith("OTHER_ACCOUNT: "));
  EXPECT_THAT(app.engine.request("restore", {{"key", "not the words"}}).error(), testing::StartsWith("BAD_KEY"));
  EXPECT_EQ(run("recovery_show", {{"lang", "en"}})["words"], shown);
}

TEST_F(Shell, AChosenProtectionIsMarkedSoThatStartsLeaveItAlone) {
  ASSERT_TRUE(run("engine_start").is_string());
  const Path mark = folders.profile_dir() / "ipmode.chosen";
  // A refused mode must not leave the mark, or later starts would respect a choice that was never
  // applied.
  EXPECT_FALSE(app.engine.request("ip.mode", {{"mode", "sideways"}}));
  EXPECT_FALSE(is_file(mark));
  EXPECT_TRUE(app.engine.request("protect.set", {{"on", true}}));
  EXPECT_TRUE(is_file(mark));
}

TEST_F(Shell, TheReloadAfterStagingABackupRestoresIt) {
  ASSERT_TRUE(run("engine_start").is_string());
  // With a value this stores the note and reads it back; without one it only reads. A failed read
  // gives "failed".
  const auto meta = [&](const char* value = nullptr) {
    if (value) EXPECT_TRUE(app.engine.request("meta.put", {{"key", "note"}, {"value", value}}));
    return app.engine.request("meta.get", {{"key", "note"}}).value_or("failed");
  };
  const std::string before = meta("before");
  const std::string backup = home / "tavrin.backup";
  ASSERT_TRUE(app.engine.request("backup.export", {{"path", backup}}));
  const std::string after = meta("after");
  // This also catches two failed reads, which would both be "failed" and make the later
  // comparisons meaningless.
  ASSERT_NE(after, before);

  const auto stage = [&](const std::string& words) {
    const auto staged = app.engine.request("backup.stage", {{"path", backup}, {"recoveryKey", words}});
    // Only the code before the colon is kept. Without a colon, find gives npos and substr returns
    // the whole text.
    return staged ? std::string{"staged"} : staged.error().substr(0, staged.error().find(':'));
  };
  const std::string key = run("recovery_show", {{"lang", "id"}})["qr"];
  auto other_words = tvq::ffi::rkwords::key_to_words(tvq::test::filled<tvq::Secret<32>>(7), 0);
  const std::string other = tvq::ffi::rkwords::key_text(other_words);
  // These words form a proper key, only not the one the backup was made with, so the code differs
  // from that for text that cannot be parsed.
  EXPECT_EQ(stage(other), "WRONG_SECRET");
  EXPECT_EQ(stage("not the words"), "BAD_KEY");
  EXPECT_EQ(stage(key), "staged");
  // Staging alone changes nothing: the running engine still answers with the newer note until the
  // next start.
  EXPECT_EQ(meta(), after);
  // The page reloads and starts the engine again, which must not be the same one.
  ASSERT_TRUE(run("engine_start").is_string());
  EXPECT_EQ(meta(), before);

  // The fourth wrong key in a row sets a lock-out of 2000 ms, so even the right key is refused
  // straight after. The wrong key tried before the restart no longer counts: if it did, the third
  // try here would be the fourth and the last would already be limited.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(stage(other), "WRONG_SECRET");
  EXPECT_EQ(stage(key), "RATE_LIMITED");
}

TEST_F(Shell, AnAppliedRequestIsNeverFailedForItsMark) {
  ASSERT_TRUE(run("engine_start").is_string());
  // A folder where the mark goes: it cannot be written.
  std::filesystem::create_directories(folders.profile_dir() / "ipmode.chosen" / "in the way");
  // The request has to succeed although its mark cannot be written, because the setting itself has
  // been applied, as the next line shows.
  EXPECT_TRUE(app.engine.request("protect.set", {{"on", true}}));
  EXPECT_EQ(app.engine.request("protect.get", {}).value_or(""), R"({"on":true})");

  ASSERT_TRUE(app.engine.request("meta.put", {{"key", "note"}, {"value", "before"}}));
  const std::string backup = home / "tavrin.backup";
  ASSERT_TRUE(app.engine.request("backup.export", {{"path", backup}}));
  ASSERT_TRUE(app.engine.request("meta.put", {{"key", "note"}, {"value", "after"}}));
  const std::string key = run("recovery_show", {{"lang", "en"}})["qr"];
  EXPECT_TRUE(app.engine.request("backup.stage", {{"path", backup}, {"recoveryKey", key}}));
  // The staged restore is applied by the very next start, not by one days later.
  ASSERT_TRUE(run("engine_start").is_string());
  EXPECT_EQ(app.engine.request("meta.get", {{"key", "note"}}).value_or(""), R"({"value":"before"})");
}

/// Holds every read until it is let go, as a keychain that asks the user does.
struct SlowKeychain final : Keychain {
  std::expected<std::optional<std::string>, KeychainError> read() override {
    std::unique_lock lock{mutex};
    // Tells the test that start has got as far as the keychain. The wait below gives up the mutex,
    // so the test can take it to set let_go.
    reading = true;
    changed.notify_all();
    // The condition is checked before sleeping, so a read that comes after let_go was set returns
    // at once.
    changed.wait(lock, [&] { return let_go; });
    return secret;
  }

  std::expected<void, KeychainError> write(std::string_view text) override {
    const std::scoped_lock lock{mutex};
    secret = text;
    return {};
  }

  void erase() override {}

  // Guards the fields below. One condition variable serves both directions, so whoever changes a
  // flag wakes all waiters, and each checks its own condition.
  std::mutex mutex;
  std::condition_variable changed;
  bool reading = false;
  bool let_go = false;
  std::optional<std::string> secret;
};

TEST_F(Shell, ClosingWhileTheEngineStartsEndsThatEngine) {
  SlowKeychain slow;
  App starting{folders, slow, desktop, {}};
  std::optional<Outcome<std::string>> started;
  std::thread page{[&] { started = starting.engine.start(); }};
  {
    std::unique_lock lock{slow.mutex};
    // Without this wait, close could run before start had begun, and the test would not cover a
    // start that is cut short.
    slow.changed.wait(lock, [&] { return slow.reading; });
  }
  // Closing has a thread of its own so that this one stays free to release the keychain, even if
  // close waits for the start.
  std::thread closing{[&] { starting.engine.close(); }};
  {
    const std::scoped_lock lock{slow.mutex};
    slow.let_go = true;
    slow.changed.notify_all();
  }
  // The page thread writes started, so it may be read only after this join.
  page.join();
  closing.join();
  const auto refusal = [](const auto& outcome) { return outcome ? std::string{"answered"} : outcome.error(); };
  EXPECT_EQ(refusal(*started), "the program is closing");
  EXPECT_EQ(refusal(starting.engine.request("info", {})), "engine not started");
  // Closing is final: a later start on the same engine is refused as well.
  EXPECT_EQ(refusal(starting.engine.start()), "the program is closing");
}

/// Does its work on the window's thread, as the system's keychain does, whose prompt the user may leave open. The
/// test plays that thread.
struct WindowThreadKeychain final : Keychain {
  std::expected<std::optional<std::string>, KeychainError> read() override {
    std::promise<std::optional<std::string>> answer;
    // The future is taken before the job is queued, because from then on another thread may fulfil
    // the promise.
    auto answered = answer.get_future();
    {
      const std::scoped_lock lock{mutex};
      jobs.emplace_back([&] { answer.set_value(secret); });
      changed.notify_all();
    }
    // Blocks until run_jobs has run the job. The job refers to the local promise, so read must not
    // return earlier.
    return answered.get();
  }

  std::expected<void, KeychainError> write(std::string_view) override {
    return std::unexpected(KeychainError{KeychainError::Kind::Locked, "not here"});
  }

  void erase() override {}

  void await_job() {
    std::unique_lock lock{mutex};
    changed.wait(lock, [&] { return !jobs.empty(); });
  }

  void run_jobs() {
    std::unique_lock lock{mutex};
    // The jobs are moved out first, so each runs once. The mutex stays held while they run, so a
    // job must not lock it or call read.
    for (auto waiting = std::exchange(jobs, {}); auto& job : waiting) job();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::function<void()>> jobs;
  std::optional<std::string> secret = std::string(64, 'a');
};

TEST_F(Shell, QuittingWhileTheKeychainAsksTheUserEndsAtOnce) {
  WindowThreadKeychain windowed;
  App starting{folders, windowed, desktop, {}};
  std::optional<Outcome<std::string>> started;
  std::thread page{[&] { started = starting.engine.start(); }};
  // Makes sure that start is already waiting for the keychain when the close comes.
  windowed.await_job();

  // The window's thread leaves its event loop and closes, with the keychain's question still unanswered.
  const auto quitting = std::chrono::steady_clock::now();
  // This thread plays the window's, the only one that runs jobs. If close waited here for the
  // keychain's answer, it would wait for ever, as that answer comes only from run_jobs below.
  starting.engine.close();
  EXPECT_LT(std::chrono::steady_clock::now() - quitting, std::chrono::seconds{5});

  // An answer that came after all starts nothing.
  windowed.run_jobs();
  page.join();
  const auto refusal = [](const auto& outcome) { return outcome ? std::string{"answered"} : outcome.error(); };
  EXPECT_EQ(refusal(*started), "the program is closing");
  EXPECT_EQ(refusal(starting.engine.request("info", {})), "engine not started");
  std::vector<Path> kept;
  // Only the lock file may be left in the profile: the late answer must not have led to a store
  // being created.
  for (const auto& entry : std::filesystem::directory_iterator{folders.profile_dir()}) kept.push_back(entry.path());
  EXPECT_THAT(kept, testing::ElementsAre(folders.profile_dir() / lock_file_name));
}

/// A folder with a file system of its own, in a mount namespace of this thread's. It cannot be removed.
class MountPoint {
 public:
  explicit MountPoint(Path place) : place_(std::move(place)) {
    std::filesystem::create_directories(place_);
    // The steps depend on each other: the thread first gets its own mount namespace, then all
    // mounts in it are made private so that the new one does not spread to the rest of the system,
    // and only then is the tmpfs mounted. If one step fails, as unshare does without the needed
    // privilege, mounted_ stays false and the test is skipped.
    mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", place_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~MountPoint() {
    // Detaches at once even if something still uses the mount. As a local of the test, this object
    // goes before the fixture removes its temporary folder.
    if (mounted_) ::umount2(place_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same place a second time.
  MountPoint(const MountPoint&) = delete;
  MountPoint& operator=(const MountPoint&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }

 private:
  Path place_;
  bool mounted_ = false;
};

TEST_F(Shell, AFailedRemovalKeepsTheProfileLocked) {
  ASSERT_TRUE(app.engine.start());
  const MountPoint stuck{folders.profile_dir() / "stuck"};
  if (!stuck.mounted()) GTEST_SKIP() << "cannot mount here; run under scripts/isolated";
  const auto refusal = [](const auto& outcome) { return outcome ? std::string{"done"} : outcome.error(); };
  // A mount point cannot be removed while it is mounted, so the removal fails with the system's
  // busy error.
  EXPECT_EQ(refusal(app.engine.remove_profile()), std::make_error_code(std::errc::device_or_resource_busy).message());
  EXPECT_EQ(refusal(app.engine.request("info", {})), "engine not started");
  App second{folders, keychain, desktop, {}};
  // The first App's engine has stopped but still holds the lock, so no other copy can open a
  // profile that is only half removed.
  EXPECT_THAT(refusal(second.engine.start()), testing::StartsWith("STORE_BUSY: "));
}

TEST_F(Shell, BoundsAreRestoredOnlyWhereTheWindowCanBeReached) {
  const Bounds monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1000, 800}};
  // The second monitor ends at x 2920 and y 800. A window at x 2819 shows 101 columns and is
  // restored, at 2820 it shows 100 and is not; y 750 leaves 50 rows, which is enough, and 751
  // leaves 49. Size counts too: 480 by 360 is accepted, a width of 479 or a height of 10'001 is
  // refused.
  const std::pair<Bounds, bool> cases[] = {
      {{-99, 0, 480, 360}, true},     {{2819, 750, 900, 600}, true}, {{2820, 0, 900, 600}, false},
      {{2000, 751, 900, 600}, false}, {{0, 0, 479, 600}, false},     {{0, 0, 900, 10'001}, false},
  };
  for (const auto& [bounds, restored] : cases) {
    save_window_state(folders, {bounds});
    EXPECT_EQ(load_window_state(folders, monitors).has_value(), restored) << bounds.x << " " << bounds.y;
  }

  const Bounds normal{10, 20, 900, 600};
  save_window_state(folders, {normal});
  // Saving the maximised state must not overwrite the normal bounds saved before it, or the window
  // would have no smaller size to return to.
  save_window_state(folders, {monitors[0], true});
  const WindowState state = load_window_state(folders, monitors).value();
  EXPECT_EQ(state.bounds, normal);
  EXPECT_TRUE(state.maximised);
}

}  // namespace
}  // namespace shell
