// Mainline messages and items: whatever is read must be written back to the same meaning, and nothing may crash.
#include "support/fixtures.hpp"
#include "tvq/discovery/krpc.hpp"
#include "tvq/discovery/mainline_node.hpp"
#include "tvq/foundation/result.hpp"

using namespace tvq;
using namespace tvq::mainline;

namespace {

/// A node with a get and a put under way, every query of which is answered with the input under its own "t"; the
/// input also comes in as a query. Both lookups must end.
void drive_node(ByteView input) {
  static const auto signer = crypto::SigningKey::from_seed(Secret<32>{});
  static const auto item = MainlineItem::new_signed(signer, bytes_of("s"), 1, bytes_of("v"));
  test::SeededRandom random;
  MainlineNode node{random};
  Instant now = test::start_time;
  for (std::uint8_t n = 1; n <= 3; ++n) node.note_node(NodeId{{n}}, {IpAddress::v4(44, 0, n, n), 6881}, now);
  node.get(now, signer.public_key(), bytes_of("s"));
  node.put(now, item);
  const auto decoded = bencode_decode(input);
  for (int round = 0; round < 64; ++round) {
    while (auto out = node.poll_transmit()) {
      const auto sent = KrpcMessage::decode(out->bytes);
      if (!sent || sent->kind != 'q' || !decoded || !std::holds_alternative<BencodeDict>(decoded->value.value))
        continue;
      BencodeValue answer = decoded->value;
      std::get<BencodeDict>(answer.value).insert_or_assign("t", BencodeValue{*sent->transaction()});
      node.handle_datagram(now, out->to, bencode_encode(answer));
    }
    node.handle_datagram(now, {IpAddress::v4(44, 9, 9, 9), 6881}, input);
    const Deadline next = node.next_deadline();
    if (!next) break;
    now = std::max(now, *next);
    node.tick(now);
  }
  int ended = 0;
  while (node.pop_result()) ++ended;
  if (ended != 2) fatal("a lookup was lost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  drive_node(ByteView{data, size});
  const auto message = KrpcMessage::decode(ByteView{data, size});
  if (!message) return 0;
  if (KrpcMessage::decode(bencode_encode(message->message)).value().message != message->message) fatal("message");

  (void)message->transaction_id();
  (void)message->method();
  (void)message->sender_id();
  (void)message->error();
  if (const auto seen = message->reported_address()) {
    if (read_compact_address(compact_address(*seen)) != seen) fatal("address");
  }
  for (const CompactNode& node : message->nodes()) {
    if (node.address.ip.is_v4() && read_compact_nodes(compact_nodes(std::array{node}), false) != std::vector{node}) {
      fatal("node");
    }
  }
  if (const BencodeValue* body = message->body()) {
    for (auto item :
         {MainlineItem::from_put_query(*body), MainlineItem::from_get_answer(*body, IdentityKey{}, bytes_of("salt"))}) {
      if (!item) continue;
      (void)item->verify();
      BencodeDict written;
      item->write_into(written, true);
      if (MainlineItem::from_put_query(BencodeValue{written}) != item) fatal("item");
    }
  }
  return 0;
}
