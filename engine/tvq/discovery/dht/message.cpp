/*
 * Turns DHT messages into datagrams and back. A message is kind, txid, sender and body, then an
 * optional cookie that has no length of its own and so must come last. to_packet puts the node
 * packet header in front, while decode expects it already removed. The kind byte follows from the
 * body's place in the variant, which ties kinds to the order of Body.
 */
#include "tvq/discovery/dht/message.hpp"

#include "tvq/foundation/overloaded.hpp"

namespace tvq {
namespace {

using namespace dht;

// An answer's kind is its request's with answer_bit set: 0x01 gives 0x81 and 0x04 gives 0x84. Both
// finds share 0x82.
enum class Kind : std::uint8_t {
  Ping = 0x01,
  FindNode = 0x02,
  FindValue = 0x03,
  Store = 0x04,
  Pong = 0x81,
  Reply = 0x82,
  StoreAck = 0x84,
};

/// In the order of `DhtMessage::Body`.
constexpr std::array kinds{Kind::Ping, Kind::FindNode, Kind::FindValue, Kind::Store,
                           Kind::Pong, Kind::Reply,    Kind::StoreAck};
// Catches a missing entry but not a wrong order, which would send bodies under another kind.
static_assert(kinds.size() == std::variant_size_v<DhtMessage::Body>);

// An answer may be only a small multiple of its request, so a find pays in advance for the nodes that it wants.
constexpr std::size_t padded_find_size = 480;

void write_body(WireWriter& out, const DhtMessage::Body& body) {
  std::visit(Overloaded{
                 [](const Ping&) {},
                 [&](const FindNode& find) { out.raw(find.target); },
                 [&](const FindValue& find) { out.raw(find.target); },
                 [&](const Store& store) { store.record.write(out); },
                 [&](const Pong& pong) { out.socket_address(pong.observed).u8(pong.serving); },
                 [&](const Reply& reply) {
                   // The count takes one byte, and a reader refuses lists longer than
                   // Reply::max_nodes.
                   out.socket_address(reply.observed).u8(static_cast<std::uint8_t>(reply.nodes.size()));
                   for (const DhtNode& node : reply.nodes) node.write(out);
                   out.u8(reply.record.has_value());
                   if (reply.record) reply.record->write(out);
                   out.u8(reply.serving);
                 },
                 [&](const StoreAck& ack) { out.u8(ack.stored); },
             },
             body);
}

// A missing byte reads as false, so a message that ends before the flag still decodes. Bits other
// than the lowest are ignored.
bool read_serving_flag(WireReader& in) { return (in.u8().value_or(0) & 1) != 0; }

Decoded<DhtMessage::Body> read_reply(WireReader& in) {
  Reply reply;
  TVQ_ASSIGN(reply.observed, in.socket_address());
  TVQ_ASSIGN(reply.nodes, in.list(Reply::max_nodes, &DhtNode::read));
  TVQ_TRY(has_record, in.u8());
  // The byte is a strict yes or no; anything above 1 fails the whole message.
  if (has_record > 1) return std::unexpected(DecodeError::Malformed);
  if (has_record) TVQ_ASSIGN(reply.record, DhtRecord::read(in));
  reply.serving = read_serving_flag(in);
  return reply;
}

Decoded<DhtMessage::Body> read_body(WireReader& in, Kind kind) {
  switch (kind) {
    case Kind::Ping:
      return Ping{};
    case Kind::FindNode: {
      TVQ_TRY(target, in.fixed<DhtId>());
      return FindNode{target};
    }
    case Kind::FindValue: {
      TVQ_TRY(target, in.fixed<DhtId>());
      return FindValue{target};
    }
    case Kind::Store: {
      TVQ_TRY(record, DhtRecord::read(in));
      return Store{std::move(record)};
    }
    case Kind::Pong: {
      TVQ_TRY(observed, in.socket_address());
      return Pong{observed, read_serving_flag(in)};
    }
    case Kind::Reply:
      return read_reply(in);
    case Kind::StoreAck: {
      TVQ_TRY(stored, in.u8());
      return StoreAck{stored == 1};
    }
  }
  // Reached by kind bytes that match no case, as decode casts the byte to Kind unchecked.
  return std::unexpected(DecodeError::Malformed);
}

}  // namespace

void DhtNode::write(WireWriter& out) const { out.raw(id).socket_address(address); }

Decoded<DhtNode> DhtNode::read(WireReader& in) {
  TVQ_TRY(id, in.fixed<DhtId>());
  TVQ_TRY(address, in.socket_address());
  return DhtNode{id, address};
}

Bytes DhtMessage::to_packet() const {
  const Kind kind = kinds[body.index()];
  WireWriter out{padded_find_size};
  write_body(out.raw(packet_header).u8(std::to_underlying(kind)).u64(txid).raw(sender), body);
  // A cookie takes the place of padding: decode takes all the remaining bytes for the cookie.
  if (cookie) return out.raw(*cookie).take();

  Bytes packet = out.take();
  // A find is 2 + 1 + 8 + 32 + 32 = 75 bytes before it is filled up to 480.
  if (kind == Kind::FindNode || kind == Kind::FindValue) packet.resize(padded_find_size);
  return packet;
}

Decoded<DhtMessage> DhtMessage::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_TRY(kind_byte, in.u8());
  const Kind kind{kind_byte};
  DhtMessage message;
  TVQ_ASSIGN(message.txid, in.u64());
  TVQ_ASSIGN(message.sender, in.fixed<DhtId>());
  TVQ_ASSIGN(message.body, read_body(in, kind));
  // For these kinds the rest is the cookie. In a find it is padding, and for other kinds trailing
  // bytes are ignored.
  if (kind == Kind::Store || kind == Kind::Pong || kind == Kind::Reply) message.cookie = Cookie::from(in.rest());
  return message;
}

bool DhtMessage::is_answer() const { return (std::to_underlying(kinds[body.index()]) & answer_bit) != 0; }

}  // namespace tvq
