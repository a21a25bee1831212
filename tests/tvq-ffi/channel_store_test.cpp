// What becomes of a channel when the store refuses its records.
#include <gmock/gmock.h>

#include "support/memory_store.hpp"
#include "tvq-ffi/engine.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::ffi {
namespace {

/// An engine on a store in memory, so that the test can fill the disk at will.
class ChannelStore : public testing::Test {
 protected:
  ChannelStore() { start(); }
  ~ChannelStore() override { stop_engine(*engine); }

  void start() {
    if (engine) stop_engine(*engine);
    engine = EngineHandle::start(Client::open(store.share(), {}, os_random()).value(), {}).value();
  }

  /// The result, or the text of the error.
  std::string call(std::string_view method, const Json& params = Json::object()) {
    const auto result = request(*engine, method, params.dump());
    return result ? *result : result.error().text();
  }

  test::MemoryStore store;
  std::shared_ptr<EngineHandle> engine;
};

TEST_F(ChannelStore, ARecordThatCannotBeStoredFailsTheRequest) {
  store.fail_writes("meta/chan.");
  EXPECT_THAT(call("channel.create", {{"name", "Lost"}}), testing::StartsWith("io: "));
  EXPECT_EQ(call("channel.list"), "[]");

  store.allow_writes();
  const Json made = Json::parse(call("channel.create", {{"name", "Kept"}}));
  const std::string id = made["id"];
  store.fail_writes("meta/chanpost.");
  EXPECT_THAT(call("channel.publish", {{"id", id}, {"body", "unsaved"}}), testing::StartsWith("io: "));
  store.fail_writes("meta/chan." + id);
  const std::string peer(64, '3');
  EXPECT_THAT(call("channel.neighbours", {{"id", id}, {"peers", {peer}}}), testing::StartsWith("io: "));
  EXPECT_EQ(Json::parse(call("channel.list"))[0]["subscribersKnown"], 0);

  store.allow_writes();
  EXPECT_EQ(call("channel.neighbours", {{"id", id}, {"peers", {peer}}}), R"({"peers":1})");
  call("channel.publish", {{"id", id}, {"body", "saved"}});
  // Joining again leaves the record with its admins and neighbours as it was.
  EXPECT_EQ(Json::parse(call("channel.join", {{"invite", made["invite"]}}))["id"], id);

  start();
  const Json listed = Json::parse(call("channel.list"));
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]["invite"], made["invite"]);
  EXPECT_EQ(listed[0]["subscribersKnown"], 1);
  EXPECT_EQ(listed[0]["admins"].size(), 1U);
  const Json posts = Json::parse(call("channel.posts", {{"id", id}}));
  ASSERT_EQ(posts.size(), 1U) << posts;
  EXPECT_EQ(posts[0]["body"], "saved");
}

}  // namespace
}  // namespace tvq::ffi
