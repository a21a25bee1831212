// DHT messages and bencode: what is accepted must survive being written again, and no answers, however wrong, may
// keep a lookup from ending.
#include "support/fixtures.hpp"
#include "tvq/discovery/bencode.hpp"
#include "tvq/discovery/dht.hpp"

using namespace tvq;

namespace {

void check_round_trips(ByteView input) {
  if (const auto message = DhtMessage::decode(input)) {
    const Bytes packet = message->to_packet();
    // Compares two written forms and not the input, which may encode the same message differently.
    // The first two bytes of a packet are not part of what decode takes.
    if (DhtMessage::decode(ByteView{packet}.subspan(2)).value().to_packet() != packet) fatal("message");
  }
  if (const auto decoded = mainline::bencode_decode(input)) {
    if (mainline::bencode_decode(bencode_encode(decoded->value)).value().value != decoded->value) fatal("bencode");
  }
}

/// Each request is met with the next piece of the input, given the transaction id and the sender that it awaits.
void answer_requests(Dht& dht, Instant now, WireReader& in) {
  while (const auto request = dht.poll_transmit()) {
    const auto kind = in.u8();
    const auto body = in.bytes(1400);
    // When the input runs out, the remaining requests stay unanswered and are left to their
    // deadlines.
    if (!kind || !body) return;
    // An empty target and no limit list all known nodes, to find the id that belongs to the
    // address.
    const auto known = dht.closest_nodes({}, SIZE_MAX);
    const auto addressee = std::ranges::find(known, request->to, &DhtNode::address);
    const DhtId sender = addressee == known.end() ? DhtId{{request->to.ip.bytes().back()}} : addressee->id;
    // The transaction id follows two leading bytes and one byte for the kind, so it starts at
    // offset 3 and is 8 bytes long.
    const ByteView txid = ByteView{request->bytes}.subspan(3, 8);
    dht.handle_message(now, request->to, concat(big_endian(*kind), txid, sender, *body));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input{data, size};
  check_round_trips(input);

  static const auto record = DhtRecord::new_signed(crypto::SigningKey::from_seed(Secret<32>{}), {}, 1, {}, {});
  const Instant now = test::start_time;
  test::SeededRandom random;
  Dht dht{DhtId{}, random};
  // Three peers answer a ping with its own transaction id, so the lookups have nodes to ask.
  for (std::uint8_t n = 1; n <= 3; ++n) {
    const SocketAddress peer{IpAddress::v4(44, 0, n, n), 7000};
    dht.ping(now, peer);
    const Bytes ping = dht.poll_transmit()->bytes;
    const Bytes pong =
        DhtMessage{load_big_endian<std::uint64_t>(ByteView{ping}.subspan(3)), DhtId{{n}}, dht::Pong{}}.to_packet();
    dht.handle_message(now, peer, ByteView{pong}.subspan(2));
  }
  dht.start_lookup(now, record.key(), LookupMode::FindValue);
  // Publishing starts a lookup of its own, the second that has to end.
  dht.publish(now, record);

  WireReader in{input};
  answer_requests(dht, now, in);
  dht.handle_message(now, test::address("44.1.1.1:7000"), input);
  dht.import_nodes(now, input);
  while (const Deadline next = dht.next_deadline()) dht.tick(*next);

  // Time has jumped from deadline to deadline until none was left, so both lookups must be over.
  // Each reports its end with one event; observed addresses are not counted.
  int ended = 0;
  while (const auto event = dht.pop_event()) ended += !std::holds_alternative<dht::Observed>(*event);
  if (ended != 2) fatal("a lookup was lost");
  return 0;
}
