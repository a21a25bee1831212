/*
 * Starts and stops an engine on a real store folder and checks what it refuses, what it keeps
 * between runs and how failures come back to the caller. State passes from one run to the next
 * through that folder, so several tests end the engine, change files there and start again.
 * Requests go in by `call` and `error_of`, or as a function run on the engine's task through
 * `handle->call`. A full disk is played by a limit on file size, which holds for the whole process
 * while it lasts.
 */
#include <csignal>
#include <thread>

#include <gmock/gmock.h>
#include <sys/resource.h>

#include "support/local_engine.hpp"
#include "support/memory_store.hpp"
#include "tvq-ffi/config.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq/client/client.hpp"
#include "tvq/groups/group.hpp"
#include "tvq/storage/backup.hpp"

namespace tvq::ffi {
namespace {

using test::LocalEngine;
using testing::StartsWith;

// An empty text means that the engine started; it is dropped again on return, so the folder is
// free for the next try.
std::string start_error(const std::filesystem::path& dir, ByteView key, std::string_view config) {
  const auto engine = start_engine(dir, key, config, {});
  return engine ? "" : engine.error().text();
}

TEST(Start, RefusesWhatItCannotUse) {
  const test::TempDir folder;
  EXPECT_EQ(start_error(folder / "a", Bytes(31), ""), "invalid argument: device_key must be 32 bytes");
  for (const auto& [config, text] : {std::pair{"{", "not valid JSON"},
                                     {R"({"port":65536})", "port"},
                                     {R"({"relay":"relay.example:1"})", "relay.example:1"},
                                     {R"({"bootstrap":["10.0.0.1:1","10.0.0.2"]})", "10.0.0.2"}}) {
    EXPECT_EQ(start_error(folder / "a", LocalEngine::key, config), std::string{"invalid argument: "} + text);
  }
  // A plain file stands where the store folder should be.
  test::write_file(folder / "file", "no folder");
  EXPECT_THAT(start_error(folder / "file", LocalEngine::key, ""), StartsWith("io: "));
}

TEST(Start, KeysOfTheWrongTypeKeepTheirDefaults) {
  // Empty text and JSON that is no object count as no settings at all. A 0 is not read as false,
  // so `help_others` stays on, and "4000" in quotes is no port. The negative lock time and the
  // unknown mode "Off" also fall back to their defaults.
  for (const char* text : {"", "[1]", R"({"relay":"","bootstrap":"10.0.0.1:1","helpOthers":0,"lanAfterInternet":1,
                                          "linkLockS":-1,"port":"4000","ipHideDefault":"Off"})"}) {
    const EngineConfig config = EngineConfig::parse(text).value();
    EXPECT_TRUE(!config.client.relay && config.client.bootstrap.empty() && !config.port) << text;
    EXPECT_TRUE(config.client.node.help_others && !config.client.lan_after_internet) << text;
    EXPECT_EQ(config.client.link_lock, 24h);
    EXPECT_EQ(config.ip_hide_default, IpMode::Unverified);
  }

  // The entries 2 and null are no strings and are passed over; they do not spoil the address
  // beside them.
  const ClientConfig set = EngineConfig::parse(R"({"relay":"[::1]:2","bootstrap":["10.0.0.1:1",2,null],"linkLockS":5,
      "helpOthers":false,"invitePublicAddrs":false,"lanAfterInternet":true,"ipProtect":true,"acceptHelpers":true})")
                               .value()
                               .client;
  EXPECT_EQ(set.relay, test::address("[::1]:2"));
  EXPECT_THAT(set.bootstrap, testing::ElementsAre(test::address("10.0.0.1:1")));
  EXPECT_EQ(set.link_lock, 5s);
  EXPECT_FALSE(set.node.help_others || set.invite_public_addrs);
  EXPECT_TRUE(set.lan_after_internet && set.ip_protect && set.accept_helpers);
}

TEST(Start, KeepsItsPortFromRunToRun) {
  LocalEngine engine{R"({"port":65535})"};
  engine.restart();
  EXPECT_EQ(engine.call("info")["addrs"], Json::array({"10.77.0.2:65535"}));

  const auto port_file = engine.store_dir() / "port";
  // Space, plus sign and line end around the number are accepted when the port file is read.
  test::write_file(port_file, " +4001\n");
  engine.restart();
  EXPECT_EQ(engine.handle->udp_port(), 4001);
  test::write_file(port_file, "69537");  // 4001 again, if it were cut to 16 bits.
  engine.restart();
  EXPECT_NE(engine.handle->udp_port(), 4001);
  // The unusable number is replaced in the file by the port now in use, so the next run finds a
  // good one.
  EXPECT_EQ(text_of(test::read_file(port_file)), std::to_string(engine.handle->udp_port()));
}

// The configured default holds while no mode has been set. Once "off" is stored, the same default
// at the next start must not turn protection on again.
TEST(Start, AppliesTheDefaultProtectionOnlyUntilOneIsStored) {
  LocalEngine engine{R"({"ipHideDefault":"everyone"})"};
  EXPECT_EQ(engine.call("ip.mode")["mode"], "everyone");
  engine.call("ip.mode", {{"mode", "off"}});
  engine.restart(R"({"ipHideDefault":"everyone"})");
  EXPECT_EQ(engine.call("protect.get")["on"], false);
}

TEST(Start, NoticesAnOlderCopyOfItsFolder) {
  LocalEngine engine;
  // The engine has to be gone before its folder is copied, or the copy could catch a write
  // halfway.
  engine.handle.reset();
  std::filesystem::copy(engine.store_dir(), engine.folder / "copy");
  engine.restart();
  // This write comes after the copy was taken, so the copy is now behind the folder.
  engine.call("meta.put", {{"key", "a"}, {"value", "b"}});
  EXPECT_EQ(engine.call("net")["storageRollback"], false);
  engine.handle.reset();

  std::filesystem::remove_all(engine.store_dir());
  std::filesystem::rename(engine.folder / "copy", engine.store_dir());
  // Appending "" ends the path in a separator. The folder must be recognised under this spelling
  // too, or the older copy would go unnoticed.
  engine.handle = start_engine(engine.store_dir() / "", LocalEngine::key, "", {}).value();
  EXPECT_EQ(engine.call("net")["storageRollback"], true);
}

/// While it lives, no file can grow beyond that size.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t size) {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the engine can report. The destructor puts back the limit
    // but not the signal's handling.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &usual_);
    // Only the soft limit is lowered. With the hard limit kept, the destructor may raise the soft
    // one again without privileges.
    const rlimit limit{size, usual_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &usual_); }

 private:
  rlimit usual_{};
};

// A backup is staged under `restore/pending` in a running engine and applied by the next start.
// The first start fails for lack of space, and the one after it must still find the staged backup
// and apply all of it.
TEST(Start, AppliesAStagedRestoreWholeAndMovesGroupGenerationsOn) {
  test::SeededRandom random;
  const auto identity = crypto::SigningKey::from_seed(random.bytes32());
  const Group group = Group::create({}, identity, GroupSuite::Hybrid, random);
  const std::string group_key = "group/" + ConvId{}.hex();
  const std::string large(100'000, 'x');
  test::MemoryStore backed_up;
  backed_up.entries() = {{"identity", to_bytes(identity.seed())},
                         {group_key, to_bytes(group.encode_state())},
                         {"meta/large", to_bytes(large)}};

  LocalEngine engine;
  engine.call("meta.put", {{"key", "replaced"}, {"value", "x"}});
  ASSERT_TRUE(engine.handle->call(
      [&](Client& client, Instant) { client.context.store->put("restore/pending", backup::export_store(backed_up)); }));
  engine.handle.reset();
  {
    // The value of 100,000 bytes does not fit under 50,000, so the start fails while it applies
    // the backup.
    const FileSizeLimit full_disk{50'000};
    EXPECT_THAT(start_error(engine.store_dir(), LocalEngine::key, ""), StartsWith("io: "));
  }

  engine.restart();
  EXPECT_EQ(engine.call("info")["identity"], identity.public_key().hex());
  // The key `replaced` is gone: a restore takes the place of the old entries and does not merge
  // with them. EXPECT_TRUE keeps the 100,000 characters out of a failure's output.
  EXPECT_TRUE(engine.call("meta.all") == Json({{"large", large}}));
  const auto restored =
      engine.handle->call([&](Client& client, Instant) { return client.context.store->get(group_key); });
  // The backup may be older than the last message sent. Going on from its position could use the
  // same generations twice, so the restore moves far ahead.
  EXPECT_GT(Group::decode_state(restored->value())->send_position().generation, 10'000);
}

TEST(Start, AValueThatCannotBeStoredIsNotReportedAsStored) {
  const LocalEngine engine;
  // Set after the engine has started, so the limit meets the write of 60,000 bytes and not the
  // start.
  const FileSizeLimit full_disk{50'000};
  EXPECT_THAT(engine.error_of("meta.put", {{"key", "a"}, {"value", std::string(60'000, 'x')}}), StartsWith("io: "));
}

// Three threads store values under keys of their own until a request fails. As no key repeats, the
// number of entries after the restart must equal the number of successes, neither more nor less.
TEST(Stop, FailsLaterRequestsAndKeepsWhatEarlierOnesStored) {
  LocalEngine engine;
  std::atomic<std::size_t> stored = 0;
  {
    std::vector<std::jthread> writers;
    for (const std::string name : {"a", "b", "c"}) {
      writers.emplace_back([&, name] {
        std::string error;
        for (int i = 0; error.empty(); ++i) {
          error = engine.error_of("meta.put", {{"key", name + std::to_string(i)}, {"value", "x"}});
          stored += error.empty() ? 1 : 0;
        }
        EXPECT_EQ(error, "ENGINE_STOPPED: engine task stopped");
      });
    }
    while (stored < 50) std::this_thread::yield();
    // The writers are still sending here. Their requests have to fail and not wait for ever, since
    // the threads are joined at the end of this block.
    stop_engine(*engine.handle);
  }
  // Stopping an engine that has already stopped is allowed.
  stop_engine(*engine.handle);
  engine.restart();
  EXPECT_EQ(engine.call("meta.all").size(), stored);
}

TEST(Stop, AnEngineTaskThatFailsDoesNotEndTheHost) {
  LocalEngine engine;
  // The exception is thrown on the engine's task. The caller gets the stopped error as a value,
  // and the process goes on.
  const auto failed = engine.handle->call([](Client&, Instant) -> int { throw std::bad_alloc{}; });
  EXPECT_EQ(failed, engine_stopped());
  EXPECT_THAT(engine.error_of("info"), StartsWith("ENGINE_STOPPED: "));
  engine.restart();
  EXPECT_EQ(engine.error_of("info"), "");
}

}  // namespace
}  // namespace tvq::ffi
