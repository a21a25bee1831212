/*
 * Turns swarm messages into bytes and back. Encoding picks the write overload for the variant's
 * alternative, and each of these starts with the version and type bytes from begin. Decoding
 * checks the version, dispatches on the type and reads the fields in the order in which the
 * matching write put them, so the two sides have to change together.
 */
#include "tvq-call/swarm/wire.hpp"

#include <algorithm>
#include <utility>

#include "tvq/foundation/wire.hpp"

namespace tvq::call::swarmwire {
namespace {

enum class Type : std::uint8_t { Have = 1, Want = 2, Refuse = 3, Piece = 4, KeyFrame = 5 };

// What precedes the payload: 2 bytes of version and type, 5 of id, 4 of index and count, 4 of
// total, and 96 for hash and signature together. A new header field changes this sum.
constexpr std::size_t piece_header_bytes = 111;

WireWriter begin(Type type, std::size_t expected_size = 0) {
  WireWriter out{expected_size};
  out.u8(swarm_version).u8(std::to_underlying(type));
  return out;
}

void write_id(WireWriter& out, SegmentId id) { out.u32(static_cast<std::uint32_t>(id.seq)).u8(id.layer); }

// Clamping comes before the narrowing cast, which would otherwise wrap: 70000 goes out as 65535
// and not as 4464, and a negative time as 0.
std::uint16_t wire_time(Millis time) {
  return static_cast<std::uint16_t>(std::clamp(time, Millis::zero(), max_wire_wait).count());
}

Bytes write(const SwarmHave& have) {
  // The first 32 entries go out and later ones are left off, which matches the limit that
  // read_have sets.
  const auto entries = std::span{have.entries}.first(std::min(have.entries.size(), SwarmHave::max_entries));
  WireWriter out = begin(Type::Have);
  out.u8(static_cast<std::uint8_t>(entries.size()));
  for (const SwarmHave::Entry& entry : entries) out.u32(static_cast<std::uint32_t>(entry.seq)).u8(entry.layers);
  return out.u16(wire_time(have.busy)).take();
}

Bytes write(const SwarmWant& want) {
  WireWriter out = begin(Type::Want);
  write_id(out, want.id);
  return out.take();
}

Bytes write(const SwarmRefuse& refuse) {
  WireWriter out = begin(Type::Refuse);
  write_id(out, refuse.id);
  return out.u8(std::to_underlying(refuse.reason)).u16(wire_time(refuse.wait)).take();
}

Bytes write(const SwarmPiece& piece) {
  WireWriter out = begin(Type::Piece, piece_header_bytes + piece.payload.size());
  write_id(out, piece.header.id);
  out.u16(piece.index).u16(piece.count).u32(piece.total).raw(piece.header.hash).raw(piece.header.signature);
  return out.raw(piece.payload).take();
}

Bytes write(const KeyFrame& frame) {
  return begin(Type::KeyFrame).u32(frame.epoch).u64(frame.kid).raw(frame.key).raw(frame.signature).take();
}

std::optional<SegmentId> read_id(WireReader& in) {
  TVQ_TRY(seq, in.u32());
  TVQ_TRY(layer, in.u8());
  // Only layers 0 to 3 exist. A larger number must not get further, since layer_bit(8) is cut to
  // an empty mask and tier_kbps.at would throw.
  if (layer >= layer_count) return std::nullopt;
  return SegmentId{seq, layer};
}

Decoded<SwarmHave::Entry> read_have_entry(WireReader& in) {
  TVQ_TRY(seq, in.u32());
  TVQ_TRY(layers, in.u8());
  return SwarmHave::Entry{seq, layers};
}

std::optional<SwarmHave> read_have(WireReader& in) {
  TVQ_TRY(entries, in.list(SwarmHave::max_entries, read_have_entry));
  TVQ_TRY(busy, in.u16());
  return SwarmHave{std::move(entries), Millis{busy}};
}

std::optional<SwarmWant> read_want(WireReader& in) {
  TVQ_TRY(id, read_id(in));
  return SwarmWant{id};
}

std::optional<SwarmRefuse> read_refuse(WireReader& in) {
  TVQ_TRY(id, read_id(in));
  TVQ_TRY(reason, in.u8());
  TVQ_TRY(wait, in.u16());
  // NotHeld is the highest reason, so this keeps unnamed values out of the enum. A reason added
  // after it has to take its place here.
  if (reason > std::to_underlying(RefuseReason::NotHeld)) return std::nullopt;
  return SwarmRefuse{id, RefuseReason{reason}, Millis{wait}};
}

std::optional<SwarmPiece> read_piece(WireReader& in) {
  SwarmPiece piece;
  TVQ_ASSIGN(piece.header.id, read_id(in));
  TVQ_ASSIGN(piece.index, in.u16());
  TVQ_ASSIGN(piece.count, in.u16());
  TVQ_ASSIGN(piece.total, in.u32());
  TVQ_ASSIGN(piece.header.hash, in.fixed<Hash>());
  TVQ_ASSIGN(piece.header.signature, in.fixed<Signature>());
  // The payload has no length field: it is whatever follows the header, so it must stay the last
  // field read.
  piece.payload = in.rest();
  // A count of 0 is refused too, since no index lies below it.
  if (piece.index >= piece.count || piece.total > max_segment_bytes || piece.payload.size() > max_piece_bytes) {
    return std::nullopt;
  }
  return piece;
}

std::optional<KeyFrame> read_key_frame(WireReader& in) {
  KeyFrame frame;
  TVQ_ASSIGN(frame.epoch, in.u32());
  TVQ_ASSIGN(frame.kid, in.u64());
  TVQ_ASSIGN(frame.key, in.fixed<Secret<32>>());
  TVQ_ASSIGN(frame.signature, in.fixed<Signature>());
  return frame;
}

std::optional<SwarmMessage> read_body(Type type, WireReader& in) {
  switch (type) {
    case Type::Have:
      return read_have(in);
    case Type::Want:
      return read_want(in);
    case Type::Refuse:
      return read_refuse(in);
    case Type::Piece:
      return read_piece(in);
    case Type::KeyFrame:
      return read_key_frame(in);
  }
  // Reached for a type byte outside 1 to 5, which the cast in decode lets through because the enum
  // has a fixed underlying type.
  return std::nullopt;
}

}  // namespace

Bytes encode(const SwarmMessage& message) {
  return std::visit([](const auto& kind) { return write(kind); }, message);
}

std::optional<SwarmMessage> decode(ByteView message) {
  WireReader in{message};
  TVQ_CHECK(in.expect_u8(swarm_version));
  TVQ_TRY(type, in.u8());
  auto body = read_body(Type{type}, in);
  // Bytes left over after a complete body spoil the whole message, so each message has to fill its
  // buffer exactly.
  if (!in.at_end()) return std::nullopt;
  return body;
}

}  // namespace tvq::call::swarmwire
