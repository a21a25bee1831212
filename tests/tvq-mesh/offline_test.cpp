// Real engines, each a process of its own, that reach each other over the local mesh alone.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"

namespace tvq {
namespace {

using test::await;
using test::EngineProcess;

// Alice and Bob are contacts before a test body runs, while the carrier is befriended with nobody.
// No mesh runs yet: each test starts the meshes it needs and makes its own links, so that it
// decides who can reach whom.
class Offline : public testing::Test {
 protected:
  // Asks for port 0 and reads the port to dial from the reply, so that engines running side by
  // side need no agreed port numbers.
  static std::uint64_t start(EngineProcess& engine) {
    return engine.call("offline.start", {{"relay", true}, {"port", 0}})["meshPort"].get<std::uint64_t>();
  }

  // Dials only; the other engine must have started its mesh first, as its port comes from there.
  // The returned id names this one link, so a later comparison can tell a lasting link from a new
  // one.
  static std::uint64_t link(EngineProcess& from, std::string_view host, std::uint64_t port) {
    return from.call("offline.connect", {{"addr", std::string{host} + ":" + std::to_string(port)}})["link"];
  }

  static std::uint64_t held(EngineProcess& engine) { return engine.call("offline.status")["held"]; }

  // Sends from Alice to Bob, whether or not they are linked. The returned id is what Bob's
  // mesh.message event and Alice's mesh.receipt are matched by.
  std::string send(const std::string& body) {
    return alice.call("offline.send", {{"conv", conv}, {"peer", bob.identity()}, {"body", body}})["id"];
  }

  EngineProcess alice;
  EngineProcess bob;
  EngineProcess carrier;
  // Must stay below alice and bob: members are initialised in the order of their declaration, and
  // this initialiser already talks to both.
  std::string conv = test::befriend(alice, bob);
};

TEST_F(Offline, ACarrierBringsAMessageToOneWhomTheSenderNeverMeets) {
  const std::uint64_t carrier_port = start(carrier);
  start(alice);
  start(bob);
  link(alice, "127.0.0.1", carrier_port);
  const std::string id = send("hello over the mesh");
  // Bob is linked only after this, so the message must have been stored by the carrier and cannot
  // merely have passed through it.
  await("the carrier holds it", [&] { return held(carrier) == 1; });

  link(bob, "127.0.0.1", carrier_port);
  const Json message = bob.await_event("mesh.message", {{"id", id}});
  EXPECT_EQ(message["from"], alice.identity());
  EXPECT_EQ(message["body"], "hello over the mesh");
  EXPECT_EQ(message["conv"], conv);
  await("the carrier drops it", [&] { return held(carrier) == 0; });
  EXPECT_EQ(bob.call("offline.status")["links"].size(), 1) << "the carrier alone";
  // One hop from Alice to the carrier and a second from the carrier to Bob.
  EXPECT_EQ(message["hops"], 2);

  // The receipt has to come back by way of the carrier too, since Alice has no link to Bob. Only
  // with it may she give up her own copy.
  alice.await_event("mesh.receipt", {{"id", id}});
  await("the sender drops it", [&] { return held(alice) == 0; });
}

TEST_F(Offline, ARestartedSenderLeavesItsOwnBundleToTheRecipient) {
  const std::uint64_t carrier_port = start(carrier);
  start(alice);
  link(alice, "127.0.0.1", carrier_port);
  const std::string id = send("sent before a restart");
  await("the carrier holds it", [&] { return held(carrier) == 1; });

  alice.stop();
  alice.start();
  // The restart brings back the process but not its mesh, which has to be started and linked
  // again.
  start(alice);
  link(alice, "127.0.0.1", carrier_port);
  // An event that must not come cannot be awaited, so the test gives it a fixed time to appear.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(alice.take_events("mesh.message").empty());
  // Had Alice taken her own bundle as delivered, the carrier would have dropped it and the count
  // would be 0, with nothing left for Bob.
  EXPECT_EQ(held(carrier), 1) << "the sender acknowledged its own bundle";
  // With Alice off the mesh, the carrier is the only one who can hand the message to Bob.
  alice.call("offline.stop");

  start(bob);
  link(bob, "127.0.0.1", carrier_port);
  bob.await_event("mesh.message", {{"id", id}});
  await("the carrier drops it", [&] { return held(carrier) == 0; });
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(bob.take_events("mesh.message").empty()) << "only once";
}

TEST_F(Offline, ALargeBacklogCrossesOneLinkWithoutACut) {
  start(alice);
  const std::uint64_t bobs_port = start(bob);
  // 220 × 48,000 is 10,560,000 bytes, just above the 10,485,760 of 10 MiB. Each body stays below
  // the limit of 49,152 for one message.
  constexpr int count = 220;  // 48,000 bytes each: more than 10 MiB
  const std::string body(48'000, 'x');
  // All are queued before there is a link, so that the whole backlog meets the new link at once.
  for (int i = 0; i < count; ++i) send(body);

  const std::uint64_t first = link(alice, "127.0.0.1", bobs_port);
  await("all have crossed", [&] { return bob.call("offline.status")["stats"]["delivered"] == count; });
  await("all are acknowledged", [&] { return held(alice) == 0; });
  const Json links = alice.call("offline.status")["links"];
  ASSERT_EQ(links.size(), 1);
  // Counting links would not be enough, as a link that was cut and dialled again also counts as
  // one. The id shows that it is still the first.
  EXPECT_EQ(links[0]["id"], first) << "the link was never cut";
}

TEST_F(Offline, AKeyRefreshFollowsANewContactAndIpProtectionKeepsStrangersOut) {
  EngineProcess carol;
  start(carol);
  const std::uint64_t port = start(alice);
  // Befriended after the start, without a refresh of its own.
  const std::string conv_with_carol = test::befriend(alice, carol);
  // An empty error text means that the request succeeded. Both directions are tried, as each side
  // needs the key for the new chat.
  EXPECT_EQ(carol.error_of("offline.send", {{"conv", conv_with_carol}, {"peer", alice.identity()}, {"body", "hi"}}),
            "");
  EXPECT_EQ(alice.error_of("offline.send", {{"conv", conv_with_carol}, {"peer", carol.identity()}, {"body", "hi"}}),
            "");

  // A removed contact reads no more of what is sent afterwards.
  alice.call("contact.delete", {{"identity", carol.identity()}});
  EXPECT_THAT(alice.error_of("offline.send", {{"conv", conv_with_carol}, {"peer", carol.identity()}, {"body", "hi"}}),
              testing::StartsWith("NO_KEY"));

  // Switched on while Alice's mesh is already listening, so protection has to apply to a running
  // mesh.
  alice.call("protect.set", {{"on", true}});
  EngineProcess stranger;
  start(stranger);
  // The namespace's own address, which is no loopback address.
  const std::string own_address = "10.77.0.2";
  // The outcome of the dial is ignored, for it may fail at once or be closed later. What counts is
  // that Alice ends up with no link.
  std::ignore = stranger.try_call("offline.connect", {{"addr", own_address + ":" + std::to_string(port)}});
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(alice.call("offline.status")["links"].empty());
}

TEST_F(Offline, ABlockedContactIsHeardOnTheMeshNoMoreUntilItIsUnblocked) {
  start(alice);
  link(alice, "127.0.0.1", start(bob));
  bob.call("contact.block", {{"identity", alice.identity()}, {"on", true}});
  send("while blocked");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(bob.take_events("mesh.message").empty());

  bob.call("contact.block", {{"identity", alice.identity()}, {"on", false}});
  // A new message is sent and awaited by its id, so the one sent during the block cannot satisfy
  // the check.
  const std::string id = send("after the unblock");
  EXPECT_EQ(bob.await_event("mesh.message", {{"id", id}})["body"], "after the unblock");
}

TEST_F(Offline, EverybodyWhoJoinedAnEventRoomReadsItsMessages) {
  const Json room = alice.call("event.room.create", {{"name", "Fair"}});
  bob.call("event.room.join", {{"qr", room["qr"]}});
  start(alice);
  const std::uint64_t bobs_port = start(bob);
  link(alice, "127.0.0.1", bobs_port);
  // No peer is named: a room message is addressed by the room's id alone.
  const std::string id = alice.call("offline.send", {{"conv", room["id"]}, {"body", "at the gate"}})["id"];
  const Json message = bob.await_event("mesh.message", {{"id", id}});
  EXPECT_EQ(message["conv"], room["id"]);
  EXPECT_EQ(message["body"], "at the gate");
  // The same request is refused for two reasons in turn: first because the mesh is off, then, once
  // it runs, because the carrier never joined the room and has no key.
  EXPECT_THAT(carrier.error_of("offline.send", {{"conv", room["id"]}, {"body", "x"}}),
              testing::StartsWith("OFFLINE_OFF"));
  start(carrier);
  EXPECT_THAT(carrier.error_of("offline.send", {{"conv", room["id"]}, {"body", "x"}}), testing::StartsWith("NO_KEY"));
}

TEST_F(Offline, UnderIpProtectionARefreshKeepsTheLinkToANearbyContactUntilItsConsentEnds) {
  bob.call("protect.set", {{"on", false}});
  alice.call("protect.set", {{"on", true}});
  alice.call("protect.consent", {{"identity", bob.identity()}, {"nearby", true}, {"grant", true}});
  start(alice);
  start(bob);
  // Bob's beacon, as though heard from the namespace's own address, which is no loopback address.
  const std::string beacon = bob.call("offline.beaconBytes")["hex"];
  // Handing over the beacon with a chosen address replaces real discovery. Alice dials that
  // address herself, so the link arises under her protection and rests on the consent given above.
  alice.call("offline.beacon", {{"hex", beacon}, {"ip", "10.77.0.2"}});
  await("a link to bob", [&] { return alice.call("offline.status")["links"].size() == 1; });
  ASSERT_EQ(alice.call("offline.status")["nearbyContacts"].size(), 1);

  alice.call("offline.refresh");
  EXPECT_EQ(alice.call("offline.status")["links"].size(), 1) << "bob was heard a moment ago";

  // Withdrawn consent takes bob out of the nearby contacts, and the link with him.
  alice.call("protect.consent", {{"identity", bob.identity()}, {"nearby", true}, {"grant", false}});
  // Read once, without waiting: contact and link must both be gone by the time the consent call
  // has returned.
  const Json status = alice.call("offline.status");
  EXPECT_TRUE(status["nearbyContacts"].empty());
  EXPECT_TRUE(status["links"].empty());
}

TEST_F(Offline, RequestsAnswerWithTheirTrueReason) {
  start(alice);
  // Hides the fixture's send: this one takes a size and returns the error text, which is empty on
  // success.
  const auto send = [&](std::size_t size) {
    return alice.error_of("offline.send", {{"conv", conv}, {"peer", bob.identity()}, {"body", std::string(size, 'x')}});
  };
  EXPECT_EQ(send(49'152), "");
  EXPECT_EQ(send(49'153), "TOO_LARGE: message too long for the offline mesh");
  // Sixty-four hex digits have the form of an identity, so the request gets as far as the search
  // for a key and fails there.
  EXPECT_EQ(alice.error_of("offline.send", {{"conv", conv}, {"peer", std::string(64, 'a')}, {"body", "x"}}),
            "NO_KEY: no offline key for this chat (refresh)");
}

TEST_F(Offline, BeaconsCauseOneDialForEachAddressAndNoMoreThanTheLinkLimit) {
  for (EngineProcess* engine : {&alice, &carrier}) engine->call("protect.set", {{"on", false}});
  start(alice);
  start(carrier);
  const std::string beacon = carrier.call("offline.beaconBytes")["hex"];
  for (int i = 0; i < 50; ++i) alice.call("offline.beacon", {{"hex", beacon}, {"ip", "127.0.0.1"}});
  await("a link", [&] { return carrier.call("offline.status")["links"].size() == 1; });
  for (int i = 2; i < 60; ++i) alice.call("offline.beacon", {{"hex", beacon}, {"ip", "127.0.0." + std::to_string(i)}});
  // Waits for at least 32, then lets half a second pass, so that a link beyond the limit would
  // show in the exact check.
  await("links to many addresses", [&] { return alice.call("offline.status")["links"].size() >= 32; });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(alice.call("offline.status")["links"].size(), 32) << "the limit on links";

  // Local data crosses to the neighbours alone.
  EXPECT_EQ(alice.call("offline.drop.send", {{"hex", "0102"}})["links"], 32);
  EXPECT_EQ(carrier.await_event("mesh.drop")["hex"], "0102");
  // Two hex digits make a byte, so this is 40,961 bytes, one more than 40 × 1024. It goes out on
  // none of the 32 links.
  EXPECT_EQ(alice.call("offline.drop.send", {{"hex", std::string(2 * 40'961, 'a')}})["links"], 0);
}

}  // namespace
}  // namespace tvq
