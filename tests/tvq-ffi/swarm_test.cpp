// A live stream's segment swarm between real engines: a seed, a relay and a viewer who only watches.
#include <thread>

#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/page_socket.hpp"
#include "tvq-call/swarm/pieces.hpp"
#include "tvq/foundation/call_identity.hpp"

namespace tvq {
namespace {

using call::ChunkAssembler;
using call::SegmentId;
using test::befriend;
using test::EngineProcess;
using test::PageSocket;

// Size and bytes follow from the id alone, so the viewer's side can check a segment without a copy
// of what was sent. Sequence 2 in layer 1 has 2200 bytes and starts with 2 * 13 + 7 = 33; values
// wrap at 256.
Bytes content_of(SegmentId id) {
  Bytes layer(1500 + 700 * id.layer);
  for (std::size_t i = 0; i < layer.size(); ++i) layer[i] = static_cast<std::uint8_t>(id.seq * 13 + id.layer * 7 + i);
  return layer;
}

// The test plays the page at both ends: it feeds segments into the host's socket and reads them
// from the viewer's, while the three engines carry them between.
TEST(SwarmEngines, SeedToRelayToViewerPlaysAcrossAKeyChangeWithFlatMemory) {
  const Bytes seed(32, 6);
  const std::string meeting = "live-1";
  EngineProcess host;
  EngineProcess relay;
  EngineProcess viewer;
  befriend(host, relay);
  befriend(relay, viewer);

  const std::string key = std::string(64, 'd');
  const Json config{{"meetingId", meeting}, {"baseKey", key},    {"kid", 1},       {"epoch", 1},
                    {"uploadKbps", 8000},   {"downKbps", 20000}, {"desktop", true}};
  Json seed_open = config;
  seed_open["role"] = "seed";
  seed_open["callSeed"] = hex_encode(seed);
  const PageSocket source{host.call("live.swarm.open", seed_open)["port"].get<std::uint16_t>()};
  Json viewer_open = config;
  // Relay and viewer get just the public key that belongs to the host's `callSeed`.
  viewer_open["hostSigPub"] = CallIdentity::from_seed(seed).public_key().hex();
  relay.call("live.swarm.open", viewer_open);
  // Changed after the relay has opened, so the relay keeps its upload and the viewer alone offers
  // none.
  viewer_open["uploadKbps"] = 0;
  viewer_open["relaySetting"] = false;
  const PageSocket page{viewer.call("live.swarm.open", viewer_open)["port"].get<std::uint16_t>()};
  page.send(Bytes{0});

  const auto add = [&](EngineProcess& at, std::initializer_list<std::pair<EngineProcess*, Json>> peers) {
    Json list = Json::array();
    for (const auto& [engine, traits] : peers) {
      Json entry = traits;
      entry["id"] = engine->identity();
      entry["rttMs"] = 10;
      list.push_back(entry);
    }
    at.call("live.swarm.peers", {{"meetingId", meeting}, {"add", list}});
  };
  // Host and viewer are not told of each other, so the segments have to pass through the relay.
  add(host, {{&relay, {{"relays", true}}}});
  add(relay, {{&host, {{"seed", true}, {"relays", true}}}, {&viewer, Json::object()}});
  add(viewer, {{&relay, {{"relays", true}}}});

  ChunkAssembler assembler;
  std::map<SegmentId, Bytes> shown;
  std::size_t corrupt = 0;
  // Reads the viewer's socket for the given time, which also paces the stream. Each finished
  // segment is compared with `content_of` its id and either kept or counted as corrupt.
  const auto watch = [&](std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
      const auto chunk = page.receive(std::chrono::milliseconds{10});
      if (!chunk) continue;
      if (auto finished = assembler.add_chunk(*chunk)) {
        finished->layer == content_of(finished->id) ? void(shown[finished->id] = finished->layer) : void(++corrupt);
      }
    }
  };
  const auto held = [&] {
    return host.call("live.swarm.stats", {{"meetingId", meeting}})["heldBytes"].get<std::size_t>();
  };

  constexpr call::SegmentSeq segments = 24;
  std::size_t held_before = 0;
  std::size_t held_after = 0;
  for (call::SegmentSeq seq = 0; seq < segments; ++seq) {
    // Both readings come a second after the segment before, at the same point of the stream.
    if (seq == 16) held_before = held();
    // Sequence 16 and 23 both lie after the key change. The seven segments between them bring at
    // least 7 * 1500 bytes in layer 0 alone, so a seed that kept everything would grow far beyond
    // the 1000 bytes allowed below.
    if (seq == segments - 1) held_after = held();
    for (call::Layer layer = 0; layer < call::layer_count; ++layer) {
      for (const Bytes& chunk : call::view_chunks({seq, layer}, content_of({seq, layer}))) source.send(chunk);
    }
    if (seq == 11) {
      // The new key is given to the host alone. Relay and viewer must get it through the engines,
      // or no later segment would play.
      EXPECT_EQ(host.call("live.swarm.key",
                          {{"meetingId", meeting}, {"baseKey", std::string(64, 'e')}, {"kid", 2}, {"epoch", 2}}),
                Json({{"ok", true}}));
    }
    watch(std::chrono::milliseconds{1000});
  }
  // Gives the last segments time to pass the relay before anything is judged.
  watch(std::chrono::milliseconds{4500});

  EXPECT_LT(held_after, held_before + 1000) << "the seed keeps a window of the stream";
  EXPECT_GT(held_before, 0U);
  EXPECT_EQ(corrupt, 0U);
  // The first two segments and the last are not required; from 2 to 22, layer 0 may have no gap.
  for (call::SegmentSeq seq = 2; seq < segments - 1; ++seq) EXPECT_TRUE(shown.contains({seq, 0})) << seq;
  EXPECT_TRUE(shown.contains({segments - 3, call::layer_count - 1})) << "the top layer after the key change";
  const Json stats = viewer.call("live.swarm.stats", {{"meetingId", meeting}});
  // Nothing may be rejected, not even around the change of keys.
  EXPECT_EQ(stats["rejected"], 0) << stats;
  EXPECT_EQ(stats["piecesOut"], 0) << "a viewer who does not relay serves nobody";
  EXPECT_GT(stats["busyNs"], 0) << stats;

  // Names meant for the call methods are counted even when none of them serves it.
  for (const char* name : {"call.", "live.card", "live.edge.nothing", "callx"}) {
    EXPECT_EQ(viewer.error_of(name), std::string{"UNKNOWN_METHOD: "} + name);
  }
  // Four unknown names were sent and the count rises by three, so not every unknown name counts.
  EXPECT_EQ(viewer.call("live.swarm.stats", {{"meetingId", meeting}})["bridgeCalls"],
            stats["bridgeCalls"].get<std::uint64_t>() + 3);
}

}  // namespace
}  // namespace tvq
