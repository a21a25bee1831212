// A forwarder and a viewer of a meeting among hostile peers. The input is a series of packets, each a byte that
// picks the sender, whether the packet is also the page's and what the plane is told first, and then its bytes
// behind a varint length.
#include "support/call/signing.hpp"
#include "support/fixtures.hpp"
#include "tvq-call/media/meet_plane.hpp"
#include "tvq/foundation/wire.hpp"

using namespace tvq;
using namespace tvq::call;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CallIdentity host = test::call_identity(1);
  const auto publisher = test::filled<IdentityKey>(1);
  std::size_t to_page = 0;
  MeetPlane plane{origin_of(test::filled<IdentityKey>(9)),
                  {.to_peers =
                       [](std::vector<IdentityKey>, Bytes packet) {
                         if (packet.size() < media_header_bytes) fatal("short copy");
                       },
                   .to_page =
                       [&](ByteView packet) {
                         if (packet.size() < media_header_bytes) fatal("short delivery");
                         ++to_page;
                       }}};
  MediaPeers peers;
  peers[publisher] = {};
  peers[test::filled<IdentityKey>(2)] = {.tiles = std::set<Origin>{}, .max_layer = 1, .audio = false};
  plane.set_peers(peers);
  const ReceiveKey key{.origin = origin_of(publisher), .base_key = test::base_key(1), .kid = sframe_kid(1, 0)};
  plane.set_receive_keys({&key, 1});
  plane.set_send_key(test::base_key(3), 7, host);

  static const edge_output::Stage stage = [] {
    edge_output::Stage staged{.content = test::stage_of(host, 1), .keys = {{0, {{1, test::base_key(1)}}}}};
    staged.content.publishers[0].sender_index = 1;
    return staged;
  }();

  WireReader in{{data, size}};
  while (true) {
    TVQ_TRY_OR(choice, 0, in.u8());
    TVQ_TRY_OR(packet, 0, in.bytes(size));
    if (choice & 0x80) (void)plane.send_local(packet);
    if (choice & 0x40) plane.set_card({{origin_of(publisher), {.sender_index = 1, .key = host.public_key()}}});
    // As an edge viewer: publishers by sender index, each bound to the first origin it signs for.
    if (choice & 0x20) plane.set_stage(stage);
    if (choice & 0x10) plane.restart_page();
    (void)check_card({{origin_of(publisher), {.sender_index = 1, .key = host.public_key()}}}, packet);
    if (check_card({{origin_of(publisher), {.sender_index = 1, .key = test::call_identity(2).public_key()}}}, packet) ==
        CardVerdict::Accepted) {
      fatal("forged signature");
    }
    (void)unsigned_view(packet);
    plane.on_packet(test::filled<IdentityKey>(choice % 3), packet, std::chrono::steady_clock::now());
  }
}
