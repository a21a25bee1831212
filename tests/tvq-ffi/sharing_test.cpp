// Files and own devices between real engines, each a process of its own, driven by nothing but requests.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/isolation.hpp"
#include "tvq/foundation/file_meta.hpp"

namespace tvq {
namespace {

using test::await;
using test::EngineProcess;

// Each test gets two fresh engines and a folder of its own. They start as strangers, so a test
// calls `befriend` before the two exchange anything.
class Sharing : public testing::Test {
 protected:
  EngineProcess ann;
  EngineProcess bob;
  test::TempDir folder;
};

// The download order is given once, before the kill. What completes the file after the restart has
// to come from what the receiver kept on disk.
TEST_F(Sharing, AFileArrivesIdenticalThoughTheReceiverIsKilledMidway) {
  test::befriend(ann, bob);
  // The size must leave work to do after the wait for `have` below, or the kill would hit a
  // download that is already finished.
  Bytes contents(299 * files::chunk_size + 1234);
  test::SeededRandom{3}.fill(contents);
  test::write_file(folder / "original", contents);
  const Json shared = ann.call("file.share", {{"path", (folder / "original").string()}});
  EXPECT_EQ(shared["size"], contents.size());
  const std::string file = shared["file"];

  const Json order{{"manifest", shared["manifest"]},
                   {"dest", (folder / "copy").string()},
                   {"from", Json::array({ann.identity()})},
                   {"maxSize", contents.size()}};
  // A `maxSize` of 1 is less than the shared file's size, so this order is refused; the real order
  // allows exactly that size.
  EXPECT_NE(bob.error_of("file.download", {{"manifest", shared["manifest"]}, {"dest", "x"}, {"maxSize", 1}}), "");
  // Both ends name the file alike: the receiver's answer equals the id that `file.share` gave the
  // sender.
  EXPECT_EQ(bob.call("file.download", order)["file"], file);
  await("a part has come", [&] { return bob.call("file.progress", {{"file", file}})["have"].get<int>() >= 30; });
  bob.kill();
  bob.start();
  // No second `file.download` is sent: the restarted engine takes the transfer up by itself.
  bob.await_event("fileComplete", {{"file", file}}, 120s);
  EXPECT_EQ(test::read_file(folder / "copy"), contents);
  // A finished transfer has no `have` any more; the answer is just that it is not active.
  EXPECT_EQ(bob.call("file.progress", {{"file", file}}), Json({{"active", false}}));
}

TEST_F(Sharing, ASecondDeviceIsApprovedAndThenRevoked) {
  EngineProcess laptop;
  test::befriend(ann, bob);
  const Json link = ann.call("invite.create", {{"kind", "link"}})["link"];
  laptop.call("invite.redeem", {{"link", link}, {"asDevice", true}});
  ann.await_event("linkPending", {{"device", laptop.identity()}});
  // Bob is a contact who never redeemed a link with `asDevice`, so there is no pending link of his
  // to approve.
  EXPECT_NE(ann.error_of("device.approve", {{"device", bob.identity()}}), "");
  EXPECT_EQ(ann.call("device.approve", {{"device", laptop.identity()}}), Json({{"ok", true}}));
  laptop.await_event("account");
  // The event alone does not show which account the laptop joined, so both engines are asked until
  // they name the same one.
  await("the laptop is in", [&] { return laptop.call("info")["account"] == ann.call("info")["account"]; });
  EXPECT_EQ(ann.call("devices").size(), 2U);
  bob.await_event("devicesChanged");

  // The second device cannot revoke the first, while the reverse works in the next step.
  EXPECT_NE(laptop.error_of("device.revoke", {{"device", ann.identity()}}), "");
  EXPECT_EQ(ann.call("device.revoke", {{"device", laptop.identity()}}), Json::object());
  laptop.await_event("selfRevoked");
  EXPECT_EQ(laptop.call("info")["revoked"], true);
}

// The laptop first gets both messages when it joins, then loses one on purpose, so that a later
// import by hand has exactly one message to bring back.
TEST_F(Sharing, TheHistoryIsOfferedAsAFileThatTheOtherDeviceImports) {
  EngineProcess laptop;
  const std::string conv = test::befriend(ann, bob);
  const std::string first = ann.send(conv, R"({"t":"text","text":"one"})");
  // Each message is awaited at its receiver, so ann holds both before the laptop is approved and
  // the sync can count two.
  bob.await_event("message", {{"id", first}});
  ann.await_event("message", {{"id", bob.send(conv, R"({"t":"text","text":"two"})")}});
  laptop.call("invite.redeem", {{"link", ann.call("invite.create", {{"kind", "link"}})["link"]}, {"asDevice", true}});
  ann.await_event("linkPending", {{"device", laptop.identity()}});
  ann.call("device.approve", {{"device", laptop.identity()}});
  laptop.await_event("historySync", {{"done", true}, {"failed", false}, {"messages", 2}});
  EXPECT_EQ(laptop.bodies(conv), ann.bodies(conv));
  EXPECT_EQ(laptop.call("message.forget", {{"conv", conv}, {"id", first}}), Json({{"deleted", true}}));

  // Each offer is sealed under a key of its own; an offer since now holds nothing.
  const std::string blob = folder / "history";
  const Json offered = ann.call("history.offer", {{"path", blob}, {"sinceMs", 0}});
  EXPECT_TRUE(test::has_members(offered, {{"messages", 2}, {"size", std::filesystem::file_size(blob)}})) << offered;
  EXPECT_NE(ann.call("history.offer", {{"path", folder / "again"}})["key"], offered["key"]);
  const auto later = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours{1});
  // A start one hour ahead of the clock is later than any message here, so the offer is made but
  // counts none.
  EXPECT_EQ(ann.call("history.offer", {{"path", folder / "none"}, {"sinceMs", later.count()}})["messages"], 0);

  const Json order{
      {"manifest", offered["manifest"]}, {"dest", folder / "downloaded"}, {"from", Json::array({ann.identity()})}};
  const std::string file = laptop.call("file.download", order)["file"];
  laptop.await_event("fileComplete", {{"file", file}});
  const Json import{{"from", ann.identity()}, {"key", offered["key"]}, {"path", folder / "downloaded"}};
  // The same import under another key fails, and the failed try does not use up the file: the
  // right key works on it next.
  Json wrong = import;
  wrong["key"] = std::string(64, '0');
  EXPECT_THAT(laptop.error_of("history.import", wrong), testing::StartsWith("WRONG_SECRET: "));
  // Only the forgotten message is missing on the laptop, so one of the two offered counts as
  // imported.
  EXPECT_EQ(laptop.call("history.import", import), Json({{"chats", 1}, {"messages", 1}}));
  // Importing twice adds nothing: messages already held are not counted again.
  EXPECT_EQ(laptop.call("history.import", import), Json({{"chats", 0}, {"messages", 0}}));
  EXPECT_EQ(laptop.bodies(conv), ann.bodies(conv));
  EXPECT_EQ(laptop.call("history.request"), Json({{"asked", 1}}));
}

TEST_F(Sharing, ARefusedDeviceNeverJoins) {
  EngineProcess laptop;
  laptop.call("invite.redeem", {{"link", ann.call("invite.create", {{"kind", "link"}})["link"]}, {"asDevice", true}});
  ann.await_event("linkPending", {{"device", laptop.identity()}});
  EXPECT_EQ(ann.call("device.approve", {{"device", laptop.identity()}, {"approve", false}}), Json({{"ok", true}}));
  // No event tells that a device did not join, so the test leaves three seconds in which a wrong
  // join could still happen.
  std::this_thread::sleep_for(std::chrono::seconds{3});
  EXPECT_EQ(ann.call("devices").size(), 1U);
  EXPECT_NE(laptop.call("info")["account"], ann.call("info")["account"]);
  // The refusal ended the pending link; a later approval finds nothing to approve and fails.
  EXPECT_NE(ann.error_of("device.approve", {{"device", laptop.identity()}}), "");
}

// The device withdraws while its link is pending, and the approval comes afterwards. It has to
// keep the account it had before.
TEST_F(Sharing, ALinkGivenUpBeforeTheApprovalLeavesTheDeviceItsOwn) {
  EngineProcess laptop;
  const Json before = laptop.call("info");
  laptop.call("invite.redeem", {{"link", ann.call("invite.create", {{"kind", "link"}})["link"]}, {"asDevice", true}});
  ann.await_event("linkPending", {{"device", laptop.identity()}});
  EXPECT_EQ(laptop.call("device.cancelLink"), Json::object());
  ann.call("device.approve", {{"device", laptop.identity()}});
  // The phone's new list still comes, as a contact's.
  laptop.await_event("devicesChanged", {{"account", ann.call("info")["account"]}});
  // Read only after the approval's effect has reached the laptop, since an earlier look could not
  // show that it changed nothing.
  const Json after = laptop.call("info");
  EXPECT_EQ(after["account"], before["account"]);
  EXPECT_EQ(after["holdsRoot"], true);
}

}  // namespace
}  // namespace tvq
