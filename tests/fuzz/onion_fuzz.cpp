// Onion packets, reply blocks, sealed envelopes and node lists, from a stranger or from a hop that was changed. A
// genuine packet altered by the input gets past the outer checks; nothing that fails may crash, and a reply block
// answers once at most.
#include "support/fixtures.hpp"
#include "tvq-onion/surb.hpp"
#include "tvq/discovery/onion/node_list.hpp"
#include "tvq/discovery/onion/reassembly.hpp"

using namespace tvq;

namespace {

struct Genuine {
  Genuine() {
    const SphinxHop hop{.id = test::filled<OnionNodeId>(1), .key = crypto::x25519_public(secret)};
    packet = build_sphinx_packet(std::span{&hop, 1}, {}, bytes_of("a message"), random).value();
    envelope = seal_envelope(secret, crypto::x25519_public(secret), std::nullopt, bytes_of("inside"), random).value();
  }

  test::SeededRandom random;
  Secret<32> secret = test::filled<Secret<32>>(3);
  SphinxPacket packet;
  SealedEnvelope envelope;
};

void peel(const Genuine& genuine, ByteView packet) {
  ReplayFilter replays{4};
  const auto peeled = peel_sphinx_layer(genuine.secret, packet, replays);
  if (!peeled) return;
  if (peel_sphinx_layer(genuine.secret, packet, replays)) fatal("a packet was taken twice");
  if (const auto* reply = std::get_if<peeled::Reply>(&*peeled)) {
    std::map<ReplyId, SurbSecrets> issued;
    (void)open_surb_reply(issued, *reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Genuine genuine;
  const ByteView input{data, size};

  peel(genuine, input);
  peel(genuine, test::xored(genuine.packet, input.first(std::min(input.size(), SphinxPacket::size()))));
  if (const auto payload = sphinx::Payload::from(input)) (void)sphinx::unwrap_payload(*payload);

  (void)open_sealed_envelope(genuine.secret, input);
  (void)open_sealed_envelope(genuine.secret, test::xored(genuine.envelope, input));

  WireReader reader{input};
  (void)Surb::decode(reader);
  if (const auto list = onion::decode_node_list(input)) {
    if (onion::decode_node_list(onion::encode_node_list(*list)).value() != *list) fatal("node list");
  }

  onion::Reassembly reassembly;
  Instant now = test::start_time;
  for (ByteView rest = input; rest.size() >= 2; now += 7s) {
    const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
    (void)reassembly.add(now, {test::filled<DhPublicKey>(rest[1] & 3), to_bytes(rest.subspan(1, length)), {}});
    rest = rest.subspan(1 + length);
  }
  return 0;
}
