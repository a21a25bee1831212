// A live stream's edge tree between real engines: a core, a relay and a viewer who only watches.
#include <gmock/gmock.h>

#include "support/call/signing.hpp"
#include "support/engine_process.hpp"
#include "support/page_socket.hpp"

namespace tvq {
namespace {

using test::await;
using test::befriend;
using test::EngineProcess;
using test::PageSocket;

// Four bytes of sequence number, highest first, two fixed bytes and 200 that depend on the number.
// A packet can thus be rebuilt from its number alone and compared in full.
Bytes video_packet(std::uint32_t seq) {
  Bytes packet{static_cast<std::uint8_t>(seq >> 24),
               static_cast<std::uint8_t>(seq >> 16),
               static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq),
               1,
               0};
  for (int i = 0; i < 200; ++i) packet.push_back(static_cast<std::uint8_t>(seq + i));
  return packet;
}

TEST(EdgeEngines, AViewerDecryptsAndReattachesWhenItsRelayDies) {
  const Bytes seed(32, 4);
  const CallIdentity host = CallIdentity::from_seed(seed);
  const std::string base_key(64, 'c');
  EngineProcess core;
  EngineProcess relay;
  EngineProcess viewer;
  befriend(core, relay);
  befriend(relay, viewer);
  // Viewer and core know each other too, since the viewer joins through the core and falls back on
  // it later.
  befriend(core, viewer);

  const Json open{{"meetingId", test::meeting}, {"inviteHostSigPub", host.public_key().hex()}, {"silentMs", 500}};
  std::vector<std::uint16_t> ports;
  // The ports keep this order: 0 is the core's and 2 the viewer's, as used for the two sockets
  // below.
  for (EngineProcess* engine : {&core, &relay, &viewer}) ports.push_back(engine->call("meet.media.open")["port"]);
  // The core signs with the host's own seed, and the others check against the host's public key in
  // their parameters.
  core.call("meet.media.key", {{"baseKey", base_key}, {"kid", 1}, {"sigSeed", hex_encode(seed)}});
  Json core_open = open;
  core_open["core"] = true;
  core_open["uploadKbps"] = 2200;  // room for one full child
  core.call("live.edge.open", core_open);
  const call::StageCard card = test::signed_card(host, test::stage_of(host, 1));
  core.call("live.edge.source", {{"card", {{"c", card.content}, {"s", card.signature}}},
                                 {"keys", Json::array({{{"e", 1}, {"k", Json::array({Json::array({0, base_key})})}}})},
                                 {"peers", Json::array()}});
  Json relay_open = open;
  relay_open["uploadKbps"] = 8000;
  relay.call("live.edge.open", relay_open);
  relay.call("live.edge.join", {{"entries", {core.identity()}}});
  // The relay must hold the core's only place before the viewer asks; otherwise the viewer could
  // take it and the tree would have another shape.
  await("the relay is welcomed", [&] { return relay.call("live.edge.stats")["parent"] == core.identity(); });
  viewer.call("live.edge.open", open);
  // The viewer names just the core as its entry and still ends up below the relay, because the
  // core is full.
  viewer.call("live.edge.join", {{"entries", {core.identity()}}});
  await("the viewer is welcomed below the relay",
        [&] { return viewer.call("live.edge.stats")["parent"] == relay.identity(); });

  const PageSocket source{ports[0]};
  const PageSocket page{ports[2]};
  // The page speaks first, with a single byte; the reloaded page at the end does the same before
  // it receives.
  page.send(Bytes{0});
  std::uint32_t seq = 0;
  const auto expect_stream = [&](std::string_view what) {
    Bytes received;
    await(what, [&] {
      // Sends a new packet at each try, so one that is lost while the path settles does no harm.
      source.send(video_packet(seq++));
      const auto packet = page.receive(std::chrono::milliseconds{50});
      if (packet) received = *packet;
      return packet.has_value();
    });
    // The origin, then the page's packet as it was sent: decrypted.
    ASSERT_GT(received.size(), 8U);
    // Reads the number from the packet itself, after the eight bytes of origin, as the one that
    // arrives need not be the one sent last.
    const std::uint32_t got = received[8] << 24 | received[9] << 16 | received[10] << 8 | received[11];
    EXPECT_EQ(Bytes(received.begin() + 8, received.end()), video_packet(got));
  };
  expect_stream("the viewer plays");
  EXPECT_EQ(viewer.call("meet.media.stats")["decryptFail"], 0);

  relay.kill();
  await("the viewer reattaches to the core",
        [&] { return viewer.call("live.edge.stats")["parent"] == core.identity(); });
  // Empties the socket of packets from before, so that the next one to arrive shows the new path
  // at work.
  while (page.receive(std::chrono::milliseconds{50})) {
  }
  expect_stream("the viewer plays again");
  const Json stats = viewer.call("meet.media.stats");
  EXPECT_EQ(stats["decryptFail"], 0) << stats;
  EXPECT_EQ(stats["cardBadSig"], 0) << stats;

  // Pages reload with the tree in place. Once the path holds, what they send is there at once.
  const auto arrives = [&](const PageSocket& at) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      source.send(video_packet(seq++));
      if (at.receive(std::chrono::milliseconds{200})) return true;
    }
    return false;
  };
  // Takes the numbers well past 0, so that the restart from 0 below looks like a jump back to old
  // packets.
  for (int i = 0; i < 50; ++i) source.send(video_packet(seq++));
  // Waits until 200 ms pass in silence, because arrives() takes whatever comes and would count a
  // leftover.
  while (page.receive(std::chrono::milliseconds{200})) {
  }
  core.call("meet.media.open");  // the core's page, which numbers its packets from 0 again
  seq = 0;
  EXPECT_TRUE(arrives(page)) << "the viewer takes the reloaded page's packets for new ones";
  // Closes the media plane alone. The viewer does not join the tree again, so the new plane has to
  // take its parent from the tree that is still standing.
  viewer.call("meet.media.close");
  // The port is read anew, as the reopened plane need not have the old one.
  const PageSocket reloaded{viewer.call("meet.media.open")["port"].get<std::uint16_t>()};
  reloaded.send(Bytes{0});
  EXPECT_TRUE(arrives(reloaded)) << "the viewer's plane, opened anew, knows its parent";
}

}  // namespace
}  // namespace tvq
