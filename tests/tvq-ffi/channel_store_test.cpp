// What becomes of a channel when the store refuses its records.
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "support/memory_store.hpp"
#include "tvq-ffi/engine.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/groups/channel.hpp"

namespace tvq::ffi {
namespace {

/// An engine on a store in memory, so that the test can fill the disk at will.
struct Device {
  // A new device starts with an engine running on an empty store.
  Device() { start(); }
  ~Device() { stop_engine(*engine); }

  // Serves as a restart as well: the old engine is stopped before a new client opens the same
  // store. Whatever the new engine knows, it has read from the records, which is how the tests
  // tell stored state from state in memory.
  void start() {
    if (engine) stop_engine(*engine);
    engine = EngineHandle::start(Client::open(store.share(), {}, os_random()).value(), {}).value();
  }

  /// The result, or the text of the error.
  std::string call(std::string_view method, const Json& params = Json::object()) {
    const auto result = request(*engine, method, params.dump());
    return result ? *result : result.error().text();
  }

  // Looks at the records themselves, past the engine, to catch posts that stay on disk after the
  // engine has let them go.
  [[nodiscard]] std::size_t stored_posts() const {
    return std::ranges::count_if(store.entries(),
                                 [](const auto& entry) { return entry.first.starts_with("meta/chanpost."); });
  }

  // Outlives each engine that start() replaces, and being declared first it is destroyed after the
  // last one.
  test::MemoryStore store;
  std::shared_ptr<EngineHandle> engine;
};

// The test is itself a device, so its body uses call(), start() and store directly; further Device
// objects play the followers.
class ChannelStore : public testing::Test, protected Device {};

TEST_F(ChannelStore, ARecordThatCannotBeStoredFailsTheRequest) {
  // The dot matters: this prefix covers channel records but not posts, which begin with
  // "meta/chanpost.".
  store.fail_writes("meta/chan.");
  EXPECT_THAT(call("channel.create", {{"name", "Lost"}}), testing::StartsWith("io: "));
  // The channel must not live on in memory when its record was refused.
  EXPECT_EQ(call("channel.list"), "[]");

  store.allow_writes();
  const Json made = Json::parse(call("channel.create", {{"name", "Kept"}}));
  const std::string id = made["id"];
  store.fail_writes("meta/chanpost.");
  EXPECT_THAT(call("channel.publish", {{"id", id}, {"body", "unsaved"}}), testing::StartsWith("io: "));
  // Now the record of this one channel is refused, which is where its neighbours are kept.
  store.fail_writes("meta/chan." + id);
  const std::string peer(64, '3');
  EXPECT_THAT(call("channel.neighbours", {{"id", id}, {"peers", {peer}}}), testing::StartsWith("io: "));
  // The refused neighbour must not be counted in memory either.
  EXPECT_EQ(Json::parse(call("channel.list"))[0]["subscribersKnown"], 0);

  store.allow_writes();
  EXPECT_EQ(call("channel.neighbours", {{"id", id}, {"peers", {peer}}}), R"({"peers":1})");
  call("channel.publish", {{"id", id}, {"body", "saved"}});
  // Joining again leaves the record with its admins and neighbours as it was.
  EXPECT_EQ(Json::parse(call("channel.join", {{"invite", made["invite"]}}))["id"], id);

  // From here on the answers come from the store: the channel, its neighbour, its admin and one
  // post.
  start();
  const Json listed = Json::parse(call("channel.list"));
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]["invite"], made["invite"]);
  EXPECT_EQ(listed[0]["subscribersKnown"], 1);
  EXPECT_EQ(listed[0]["admins"].size(), 1U);
  const Json posts = Json::parse(call("channel.posts", {{"id", id}}));
  // The publish that failed has left no record, so only the saved post comes back.
  ASSERT_EQ(posts.size(), 1U) << posts;
  EXPECT_EQ(posts[0]["body"], "saved");
}

TEST_F(ChannelStore, AnAdminListThatCannotBeStoredIsTakenBack) {
  const Json made = Json::parse(call("channel.create", {{"name", "Staff"}}));
  const std::string id = made["id"];
  Device follower;
  EXPECT_EQ(Json::parse(follower.call("channel.join", {{"invite", made["invite"]}}))["id"], id);
  // Reads the first channel in the list, which is enough as each device here has just one.
  const auto admins_of = [&](Device& device) { return Json::parse(device.call("channel.list"))[0]["admins"]; };
  const Json before = admins_of(*this);

  const std::string peer(64, '3');
  store.fail_writes("meta/chan." + id);
  EXPECT_THAT(call("channel.admins", {{"id", id}, {"admins", {peer}}}), testing::StartsWith("io: "));
  // The engine must go back to the old list, or it would act on admins that a restart forgets.
  EXPECT_EQ(admins_of(*this), before);
  store.allow_writes();
  // The reply is the signed list in the form that followers take, and is passed on below as it is.
  const Json signed_list = Json::parse(call("channel.admins", {{"id", id}, {"admins", {peer}}}));
  const Json after = admins_of(*this);
  EXPECT_NE(after, before);

  follower.store.fail_writes("meta/chan." + id);
  EXPECT_THAT(follower.call("channel.adminsUpdate", signed_list), testing::StartsWith("io: "));
  follower.store.allow_writes();
  // The same list must still count as news. Had the failed attempt left it in memory, the repeat
  // would find nothing to apply.
  EXPECT_EQ(follower.call("channel.adminsUpdate", signed_list), R"({"applied":true})");

  // After a restart both devices must have the new list from their stores, the same as the author
  // had in memory.
  for (Device* device : {static_cast<Device*>(this), &follower}) {
    device->start();
    EXPECT_EQ(admins_of(*device), after);
  }
}

TEST_F(ChannelStore, APostThatCannotBeStoredIsNotKeptEither) {
  const Json made = Json::parse(call("channel.create", {{"name", "News"}}));
  const std::string id = made["id"];
  store.fail_writes("meta/chanpost.");
  EXPECT_THAT(call("channel.publish", {{"id", id}, {"body", "unsaved"}}), testing::StartsWith("io: "));
  store.allow_writes();
  const Json published = Json::parse(call("channel.publish", {{"id", id}, {"body", "saved"}}));
  const Json posts = Json::parse(call("channel.posts", {{"id", id}}));
  // There was no restart, so this shows that the failed post was dropped from memory too.
  ASSERT_EQ(posts.size(), 1U) << posts;
  EXPECT_EQ(posts[0]["body"], "saved");

  // A follower whose disk is full takes the post when it comes again.
  Device follower;
  EXPECT_EQ(Json::parse(follower.call("channel.join", {{"invite", made["invite"]}}))["id"], id);
  const Json brought{{"post", published["post"]}, {"from", std::string(64, '3')}};
  follower.store.fail_writes("meta/chanpost.");
  EXPECT_THAT(follower.call("channel.receive", brought), testing::StartsWith("io: "));
  follower.store.allow_writes();
  // "new" and not "duplicate": a post that could not be stored must not be remembered as seen, or
  // the follower would never get it.
  EXPECT_EQ(Json::parse(follower.call("channel.receive", brought))["status"], "new");
  EXPECT_EQ(Json::parse(follower.call("channel.receive", brought))["status"], "duplicate");
  follower.start();
  // One record, although the post was brought three times.
  EXPECT_EQ(Json::parse(follower.call("channel.posts", {{"id", id}})).size(), 1U);
}

TEST_F(ChannelStore, TheStoreKeepsOnlyWhatTheRingDoes) {
  const std::string id = Json::parse(call("channel.create", {{"name", "Busy"}}))["id"];
  const auto publish = [&](int n) {
    return Json::parse(call("channel.publish", {{"id", id}, {"body", std::to_string(n)}}));
  };
  // Keeps the first three posts in the form that travels, to put them back into the store and to
  // offer them again later.
  std::vector<Json> first;
  for (int n = 0; n < 3; ++n) first.push_back(publish(n)["post"]);
  // Fetched while all three are still in the ring. Index i here and in first must mean the same
  // post, as the loop that restores the records pairs them.
  const Json first_ids = Json::parse(call("channel.posts", {{"id", id}}));
  // Later posts are stamped later than these.
  std::this_thread::sleep_for(std::chrono::milliseconds{5});
  constexpr int ring = ChannelState::max_kept_posts;
  for (int n = 3; n < ring + 3; ++n) publish(n);
  // ring + 3 posts were published, so the records of 0, 1 and 2 must have been deleted as the ring
  // let them go.
  EXPECT_EQ(stored_posts(), std::size_t{ring});

  // What an earlier start left behind goes at the next one.
  for (std::size_t i = 0; i < first.size(); ++i) {
    // Writes the records of the three dropped posts back by hand, so that the store holds three
    // more than the ring has room for.
    store.entries().insert_or_assign("meta/chanpost." + id + "." + first_ids[i]["id"].get<std::string>(),
                                     to_bytes(first[i].get<std::string>()));
  }
  // The first start finds the three surplus records and clears them; the second finds a store that
  // is already in order.
  for (int restarts = 0; restarts < 2; ++restarts) {
    start();
    std::set<int> bodies;
    for (const Json& post : Json::parse(call("channel.posts", {{"id", id}})))
      bodies.insert(std::stoi(post["body"].get<std::string>()));
    // Bodies are compared as numbers in a set, so the size, the lowest and the highest together
    // prove that exactly 3 to ring + 2 are there.
    ASSERT_EQ(bodies.size(), std::size_t{ring});
    EXPECT_EQ(*bodies.begin(), 3);
    EXPECT_EQ(*bodies.rbegin(), ring + 2);
    // The surplus must go from the store as well, not just be passed over while reading.
    EXPECT_EQ(stored_posts(), std::size_t{ring});
    // A post that the ring let go is not taken again, whether its record was read at this start or not.
    EXPECT_EQ(Json::parse(call("channel.receive", {{"post", first[0]}, {"from", std::string(64, '3')}}))["status"],
              "duplicate")
        << restarts;
  }
}

}  // namespace
}  // namespace tvq::ffi
