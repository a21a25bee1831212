// A group between real engines, each a process of its own, driven by nothing but requests.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"

namespace tvq {
namespace {

using test::await;
using test::EngineProcess;
using testing::ElementsAre;

/// The state of one of the engine's own messages.
std::string state_of(EngineProcess& engine, const std::string& group, const std::string& id) {
  // The request carries a limit of 200, so a message that falls outside the list it returns looks
  // the same here as one that does not exist.
  for (const Json& message : engine.call("messages", {{"conv", group}, {"limit", 200}})) {
    if (message["id"] == id) return message["state"];
  }
  // An id that is not listed yields an empty string, which equals no awaited state, so a caller
  // that polls simply asks again.
  return "";
}

void await_delivered(EngineProcess& engine, const std::string& group, const std::string& id) {
  await("delivered", [&] { return state_of(engine, group, id) == "delivered"; });
}

TEST(GroupEngines, FormByInviteAndLobbyTalkThroughEachOtherAndHoldToThePolicy) {
  EngineProcess ann;
  EngineProcess bob;
  EngineProcess cat;
  const std::string group = ann.call("group.create", {{"name", "Walkers"}})["id"];

  // Bob comes by a group invite, Cat by one that waits for Ann in the lobby. Neither knows the other.
  bob.call("invite.redeem", {{"link", ann.call("invite.create", {{"kind", "group"}, {"target", group}})["link"]}});
  EXPECT_EQ(bob.await_event("groupJoined", {{"conv", group}})["name"], "Walkers");
  const Json lobby_link = ann.call("invite.create", {{"kind", "group"}, {"target", group}, {"approval", true}})["link"];
  cat.call("invite.redeem", {{"link", lobby_link}});
  // Ann has to hold the request before she can approve it, and it comes from another process in
  // its own time. Approving without this wait would race with its arrival.
  ann.await_event("joinRequest", {{"identity", cat.identity()}});
  EXPECT_EQ(ann.call("invite.approve", {{"identity", cat.identity()}}), Json({{"ok", true}}));
  cat.await_event("groupJoined", {{"conv", group}});
  // Each engine answers from its own view of the group, so all three are asked. A message sent
  // before they agree on the members could miss one of them.
  for (EngineProcess* engine : {&ann, &bob, &cat}) {
    await("three members", [&] { return engine->call("group.members", {{"conv", group}})["total"] == 3; });
  }

  const std::string hello = bob.send(group, "hello");
  await_delivered(bob, group, hello);
  await("Cat reads Bob", [&] { return cat.bodies(group) == std::vector<std::string>{"hello"}; });
  const std::string answer = cat.send(group, "hi Bob");
  await_delivered(cat, group, answer);
  await("Bob reads Cat", [&] { return bob.bodies(group).size() == 2; });
  EXPECT_THAT(bob.bodies(group), ElementsAre("hello", "hi Bob"));

  // Announce-only: the others may only react.
  EXPECT_NE(bob.error_of("group.setPolicy", {{"conv", group}, {"admins", Json::array()}, {"annAdmins", true}}), "");
  // The same change that was just refused to Bob goes through for Ann, who created the group.
  EXPECT_EQ(ann.call("group.setPolicy", {{"conv", group}, {"admins", Json::array()}, {"annAdmins", true}}),
            Json({{"ok", true}}));
  // Ann's call returns before the others have the new policy. Until Cat's own engine knows it, the
  // send below could still be accepted.
  for (EngineProcess* engine : {&bob, &cat}) {
    await("the policy", [&] { return engine->call("group.policy", {{"conv", group}})["annAdmins"] == true; });
  }
  EXPECT_NE(cat.error_of("send", {{"conv", group}, {"body", "may I?"}}), "");
  // A reaction is an ordinary send whose JSON body marks it as one. It passes the policy that has
  // just stopped plain text from the same member.
  const std::string reaction = cat.send(group, R"({"t":"feed","o":"rx"})");
  const std::string news = ann.send(group, "news");
  await_delivered(cat, group, reaction);
  await_delivered(ann, group, news);
  // The four are "hello", "hi Bob", the reaction and "news". Only the number is awaited, since the
  // last two come from different senders and may arrive in either order.
  await("Bob has both", [&] { return bob.bodies(group).size() == 4; });

  // A removed member reads nothing new.
  EXPECT_EQ(ann.call("group.remove", {{"conv", group}, {"member", cat.identity()}}), Json({{"ok", true}}));
  // To the removed member the group has no members at all, not the two who remain.
  await("Cat is out", [&] { return cat.call("group.members", {{"conv", group}})["total"] == 0; });
  EXPECT_EQ(cat.call("groups").at(0)["left"], true);
  // Bob must have taken in the removal too before the next message is sent and its absence at Cat
  // means anything.
  await("two members", [&] { return bob.call("group.members", {{"conv", group}})["total"] == 2; });
  const std::string secret = ann.send(group, "without Cat");
  await_delivered(ann, group, secret);
  await("Bob reads it", [&] { return bob.bodies(group).back() == "without Cat"; });
  // Still the four from before the removal. The check comes after Bob has read the new message, so
  // it is known to have been sent out.
  EXPECT_EQ(cat.bodies(group).size(), 4U);
  EXPECT_NE(cat.error_of("send", {{"conv", group}, {"body", "still here?"}}), "");
}

TEST(GroupEngines, AMemberWhoLeavesIsTakenOutAndNothingWaitsForItAnyMore) {
  EngineProcess ann;
  EngineProcess bob;
  EngineProcess cat;
  const std::string group = ann.call("group.create", {{"name", "Walkers"}})["id"];
  // Each joiner redeems an invite of its own, and the wait for the event lets Bob finish joining
  // before Cat begins.
  for (EngineProcess* joiner : {&bob, &cat}) {
    joiner->call("invite.redeem",
                 {{"link", ann.call("invite.create", {{"kind", "group"}, {"target", group}})["link"]}});
    joiner->await_event("groupJoined", {{"conv", group}});
  }
  for (EngineProcess* engine : {&ann, &bob, &cat}) {
    await("three members", [&] { return engine->call("group.members", {{"conv", group}})["total"] == 3; });
  }

  EXPECT_EQ(cat.call("group.leave", {{"conv", group}}), Json({{"ok", true}}));
  EXPECT_EQ(cat.call("groups").at(0)["left"], true);
  // Sent while Cat may still be a member to Bob: it ends delivered all the same.
  const std::string question = bob.send(group, "anyone there?");
  for (EngineProcess* engine : {&ann, &bob}) {
    await("two members", [&] { return engine->call("group.members", {{"conv", group}})["total"] == 2; });
    // The departure shows up in the conversation as a message with this exact body, and it may
    // come later than the change in the member list.
    await("the notice", [&] {
      const std::vector<std::string> bodies = engine->bodies(group);
      return std::ranges::find(bodies, R"({"t":"left"})") != bodies.end();
    });
  }
  await_delivered(bob, group, question);
  const std::string after = ann.send(group, "just us");
  await_delivered(ann, group, after);
  EXPECT_EQ(std::ranges::count(cat.bodies(group), "just us"), 0);
}

}  // namespace
}  // namespace tvq
