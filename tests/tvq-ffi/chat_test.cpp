// Real engines, each a process of its own, driven by nothing but requests.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/isolation.hpp"

namespace tvq {
namespace {

using test::await;
using test::EngineProcess;
using testing::ElementsAre;

// Returns once a message has arrived in each direction. b answers only after it has the first one,
// so the bodies always end up as "there?" and then "here".
void exchange_messages(EngineProcess& a, EngineProcess& b, const std::string& conv) {
  b.await_event("message", {{"id", a.send(conv, "there?")}});
  a.await_event("message", {{"id", b.send(conv, "here")}});
}

// Two engines for each test, with no contact between them until a test makes it. Tests may stop,
// kill and start them again.
class Chat : public testing::Test {
 protected:
  EngineProcess ann;
  EngineProcess bob;
};

TEST_F(Chat, FromALinkToReadReceipts) {
  ann.call("setName", {{"name", "Ann"}});
  const Json redeemed = bob.call("invite.redeem", {{"link", ann.call("invite.create")["link"]}});
  EXPECT_EQ(redeemed["inviter"], ann.identity());
  const std::string conv = redeemed["chatId"];
  ann.await_event("contact", {{"identity", bob.identity()}});
  // Ann set her name before the link was redeemed and Bob sets his after it; both names have to
  // reach the other side.
  bob.await_event("profile", {{"identity", ann.identity()}, {"name", "Ann"}});
  bob.call("setName", {{"name", "Bob"}});
  ann.await_event("profile", {{"name", "Bob"}});

  await("the hellos are through", [&] { return ann.contact(bob)["safetyCode"] == bob.contact(ann)["safetyCode"]; });
  const Json entry = ann.contact(bob);
  EXPECT_TRUE(test::has_members(entry, {{"name", "Bob"},
                                        {"chatId", conv},
                                        {"account", bob.call("info")["account"]},
                                        {"devices", 1},
                                        {"online", true},
                                        {"lastRoute", "lan"},
                                        {"request", true},
                                        {"protection", "off"}}))
      << entry;

  const std::string id = ann.call("send", {{"conv", conv}, {"body", "héllo"}, {"peer", bob.identity()}})["id"];
  // Sending the first message is what turns the request into an ordinary contact.
  EXPECT_EQ(ann.contact(bob)["request"], false);
  bob.await_event("message", {{"conv", conv}, {"from", ann.identity()}, {"id", id}, {"body", "héllo"}});
  // Delivered is reported without Bob having read anything; the read state must wait for his own
  // request below.
  ann.await_event("status", {{"id", id}, {"to", bob.identity()}, {"state", "delivered"}});
  EXPECT_EQ(bob.call("unread")["total"], 1);
  EXPECT_EQ(bob.call("chats.activeSince"), Json::array({conv}));

  bob.call("read", {{"conv", conv}, {"id", id}});
  ann.await_event("status", {{"id", id}, {"state", "read"}});
  // The receipt changes the stored message too, not just the event.
  EXPECT_EQ(ann.call("messages", {{"conv", conv}})[0]["state"], "read");
  EXPECT_EQ(bob.call("unread", {{"conv", conv}})["count"], 0);

  EXPECT_EQ(bob.call("typing", {{"conv", conv}})["sent"], 1);
  ann.await_event("typing", {{"identity", bob.identity()}, {"conv", conv}, {"on", true}, {"state", "typing"}});
}

TEST_F(Chat, AContactIsVerifiedByItsCodeAndToldSo) {
  test::befriend(ann, bob);
  await("the hellos are through",
        [&] { return !ann.contact(bob)["account"].is_null() && !bob.contact(ann)["account"].is_null(); });
  // A wrong code is an answer, not an error: the contact stays unverified and the mismatch is
  // reported.
  Json params{{"identity", bob.identity()}, {"code", "12345"}, {"attest", true}};
  EXPECT_EQ(ann.call("contact.verify", params), Json({{"verified", false}, {"mismatch", true}}));
  // Bob's code for Ann serves as Ann's code for Bob, since both sides derive the same one.
  params["code"] = bob.contact(ann)["safetyCode"];
  EXPECT_EQ(ann.call("contact.verify", params), Json({{"verified", true}, {"attestSent", true}}));

  bob.await_event("verifyAttested", {{"identity", ann.identity()}});
  // Ann's word alone does not verify her for Bob; he has to accept it.
  EXPECT_EQ(bob.call("contact.acceptAttest", {{"identity", ann.identity()}})["verified"], true);
  EXPECT_EQ(bob.call("ip.mode")["contacts"][0]["verified"], true);

  // The mark for IP protection can be taken back alone.
  EXPECT_EQ(bob.call("ip.verified", {{"identity", ann.identity()}, {"on", false}}), Json::object());
  // A mode that is a number does not fail the request: the report comes back all the same, here
  // with the mark taken back.
  const Json report = bob.call("ip.mode", {{"mode", 7}});
  EXPECT_EQ(report["contacts"][0]["verified"], false) << report;
  EXPECT_EQ(report["contacts"][0]["identity"], ann.identity()) << report;
  EXPECT_EQ(bob.call("ip.mode", {{"mode", "everyone"}})["mode"], "everyone");
}

TEST_F(Chat, ConsentToShowTheAddressIsKeptUnlessGivenForThisRunOnly) {
  test::befriend(ann, bob);
  const auto consent = [&] { return ann.contact(bob)["consent"]; };
  for (const bool once : {false, true}) {
    // Withdraws the consent first, as the first pass leaves one that outlives the restart and
    // would hide a failure in the second.
    ann.call("protect.consent", {{"identity", bob.identity()}, {"grant", false}});
    ASSERT_EQ(consent(), false);
    Json choice{{"identity", bob.identity()}, {"grant", true}};
    // Without the member "once" the consent is meant to last, so the first pass leaves it out.
    if (once) choice["once"] = true;
    ann.call("protect.consent", choice);
    EXPECT_EQ(consent(), true);
    ann.stop();
    ann.start();
    // The lasting consent is read back after the restart, while the one for this run is gone.
    EXPECT_EQ(consent(), !once) << "once: " << once;
  }
}

TEST_F(Chat, ALinkWorksOnceAlsoAcrossARestart) {
  const Json link{{"link", ann.call("invite.create")["link"]}};
  bob.call("invite.redeem", link);
  // Ann must have taken Bob in before anyone else tries, or a latecomer could be the first to use
  // the link.
  ann.await_event("contact");

  for (const bool restarted : {false, true}) {
    if (restarted) {
      // Killed, not stopped, so the use must have been stored when it happened and not on the way
      // out.
      ann.kill();
      ann.start();
    }
    // A new engine for each pass, as one that was already turned away would prove less.
    EngineProcess latecomer;
    latecomer.call("invite.redeem", link);
    latecomer.await_event("inviteStatus", {{"reason", "used_up"}});
    EXPECT_EQ(latecomer.call("contacts").size(), 0);
    EXPECT_EQ(ann.call("contacts").size(), 1);
  }
}

TEST_F(Chat, AGroupLinkBringsAContactInAndAStrangerOnceAdmitted) {
  test::befriend(ann, bob);
  const std::string group = ann.call("group.create", {{"name", "Trip"}})["id"];
  // Makes a new link at each call and appends the group's id to it, so the two guests do not share
  // a link.
  const auto group_link = [&](bool approval) {
    const Json params{{"kind", "group"}, {"chatId", group}, {"maxUses", 0}, {"approval", approval}};
    return ann.call("invite.create", params)["link"].get<std::string>() + "?g=" + group;
  };

  // Bob is a contact already and the link asks for no approval, so he joins without Ann doing
  // anything.
  bob.call("invite.redeem", {{"link", group_link(false)}});
  bob.await_event("groupJoined", {{"conv", group}});

  EngineProcess cal;
  cal.call("invite.redeem", {{"link", group_link(true)}});
  ann.await_event("joinRequest", {{"identity", cal.identity()}});
  // The stranger is not in the group before Ann approves, although the link has been redeemed.
  EXPECT_TRUE(cal.call("groups").empty());
  ann.call("invite.approve", {{"identity", cal.identity()}});
  cal.await_event("groupJoined", {{"conv", group}});
  // Polls all three, because each engine learns of the new member in its own time.
  await("everyone sees three members", [&] {
    return std::ranges::all_of(std::array{&ann, &bob, &cal}, [&](EngineProcess* member) {
      const Json groups = member->call("groups");
      return groups.size() == 1 && groups[0]["members"].size() == 3;
    });
  });
}

TEST_F(Chat, EveryAcceptedMessageArrivesOnceAndInOrderWhoeverIsKilled) {
  const std::string conv = test::befriend(ann, bob);
  const std::string regretted = ann.send(conv, "regretted");
  bob.await_event("message", {{"id", regretted}});
  ann.await_event("status", {{"id", regretted}, {"state", "delivered"}});
  // Both sides forget the message before the kills begin. If a restart brought it back, its body
  // would add an 'r' to the map that is compared at the end.
  for (EngineProcess* engine : {&ann, &bob}) engine->call("message.forget", {{"conv", conv}, {"id", regretted}});

  std::map<char, std::vector<std::string>> accepted;
  // Numbers the bodies for each author, a0, a1 and so on, and notes each one down in the order it
  // was sent.
  const auto write = [&](EngineProcess& author, char initial) {
    std::vector<std::string>& own = accepted[initial];
    author.send(conv, own.emplace_back(initial + std::to_string(own.size())));
  };
  // Each engine is killed twice, Ann two times running, and nobody waits for deliveries first, so
  // messages may still be on their way.
  for (EngineProcess* victim : {&bob, &ann, &ann, &bob}) {
    for (int i = 0; i < 15; ++i) {
      write(ann, 'a');
      write(bob, 'b');
    }
    victim->kill();
    // The survivor writes while the other is down; that message has to wait for the restart.
    victim == &ann ? write(bob, 'b') : write(ann, 'a');
    victim->start();
  }

  const std::size_t total = accepted['a'].size() + accepted['b'].size();
  // Four rounds of 15 and two messages written alone make 62 for each author, 124 in all. Waiting
  // for at least that many lets a duplicate through to the comparison below, instead of hanging
  // here.
  await("both have everything", [&] { return ann.bodies(conv).size() >= total && bob.bodies(conv).size() >= total; });
  std::map<char, std::vector<std::string>> arrived;
  // Split by author, because the test knows the order within each author's messages but not how
  // the two interleave. For that it only demands that both engines agree.
  for (const std::string& body : ann.bodies(conv)) arrived[body.front()].push_back(body);
  EXPECT_EQ(arrived, accepted);
  EXPECT_EQ(bob.bodies(conv), ann.bodies(conv));
}

TEST_F(Chat, GoesOnAcrossAChangeOfNetwork) {
  const std::string conv = test::befriend(ann, bob);
  ann.call("netChanged", {{"handle", "1"}});
  exchange_messages(ann, bob, conv);
  ann.call("netChanged", {{"handle", "2"}});
  // The network lost is the one left behind, which must not disturb the traffic on the newer one.
  ann.call("netChanged", {{"handle", "1"}, {"kind", "lost"}});
  exchange_messages(ann, bob, conv);
  // The notice is also accepted without saying which network changed.
  bob.call("netChanged");
  exchange_messages(ann, bob, conv);
}

TEST(RunLoop, AdvertisesTheSocketThatReplacedABrokenOne) {
  // The kernel then refuses packets to this range with an error at once, so that sends fail
  // instead of vanishing.
  test::configure_network("ip route replace unreachable 198.51.100.0/24");
  Json unreachable;
  for (int i = 1; i <= 8; ++i) unreachable.push_back("198.51.100." + std::to_string(i) + ":9");
  EngineProcess ann{{.config = {{"port", 4000}, {"bootstrap", unreachable}}}};
  // The address to advertise must follow the new socket; one that still named port 4000 would lead
  // others nowhere.
  await("it has another port", [&] { return ann.call("info")["addrs"] != Json::array({"10.77.0.2:4000"}); });

  // Bob starts only now, so he can know Ann by the new address alone.
  EngineProcess bob;
  exchange_messages(ann, bob, test::befriend(ann, bob));
}

TEST(RunLoop, FallsBackToTcpWhereUdpIsBlocked) {
  // UDP by its number: a system without /etc/protocols has no names for protocols.
  test::configure_network("ip rule add pref 1 ipproto 17 dport 4000-4001 prohibit && ip rule add pref 2 lookup local");
  // Rule 0, the lookup of local addresses, comes before all others and would let the blocked
  // packets through. It goes only after rule 2 has taken over its work, so local addresses stay
  // reachable.
  test::configure_network("ip rule del pref 0");
  // The ports are fixed because the rule blocks UDP to 4000 and 4001 only.
  EngineProcess ann{{.config = {{"port", 4000}}}};
  EngineProcess bob{{.config = {{"port", 4001}}}};
  const std::string conv = test::befriend(ann, bob);
  exchange_messages(ann, bob, conv);
  EXPECT_THAT(bob.bodies(conv), ElementsAre("there?", "here"));
  // Puts rule 0 back before removing the other two, again so that there is a local lookup
  // throughout.
  test::configure_network("ip rule add pref 0 lookup local && ip rule del pref 1 && ip rule del pref 2");
}

}  // namespace
}  // namespace tvq
