// A seed and a viewer among hostile peers. The input is a series of packets, each a byte that picks the sender and
// a pause, and then its bytes behind a varint length. Every packet is also read as a page's chunk and as SFrame.
#include "support/call/signing.hpp"
#include "support/fixtures.hpp"
#include "tvq-call/swarm/member.hpp"
#include "tvq/foundation/wire.hpp"

using namespace tvq;
using namespace tvq::call;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CallIdentity host = test::call_identity(1);
  static const SFrameKey frame_key = sframe_derive_keys(test::base_key(2), 1);
  const SwarmConfig config{.upload_kbps = 2000};
  Instant now = test::start_time;
  SwarmMember seed{{.meeting_id = test::meeting, .host = host, .base_key = test::base_key(1), .config = config}, now};
  SwarmMember viewer{{.meeting_id = test::meeting, .host_key = host.public_key(), .config = config}, now};
  const std::array neighbours{SwarmPeer{IdentityKey{}, {.relays = true}}};
  for (SwarmMember* member : {&seed, &viewer}) member->set_swarm_peers(neighbours, {});

  WireReader in{{data, size}};
  while (true) {
    TVQ_TRY_OR(choice, 0, in.u8());
    TVQ_TRY_OR(packet, 0, in.bytes(size));
    now += 100ms * (choice / 2);

    if (const auto message = swarmwire::decode(packet); message && !same_bytes(swarmwire::encode(*message), packet)) {
      fatal("round trip");
    }
    if (sframe_open(frame_key, packet)) fatal("forged frame");
    seed.on_page_datagram(now, packet);
    for (SwarmMember* member : {&seed, &viewer}) {
      member->on_message(now, test::filled<IdentityKey>(choice % 2), packet);
      member->tick(now);
      (void)member->release_pieces(now, [](const IdentityKey&) { return 0; });
    }
    if (viewer.stats().verified > 0) fatal("forged segment");
  }
}
