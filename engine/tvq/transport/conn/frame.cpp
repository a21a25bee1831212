#include "tvq/transport/conn/frame.hpp"

#include "tvq/foundation/overloaded.hpp"

namespace tvq {
namespace {

using namespace conn;

enum FrameType : std::uint8_t {
  PaddingType = 0,
  PingType = 1,
  AckType = 2,
  StreamType = 3,
  DatagramType = 4,
  PathChallengeType = 5,
  PathResponseType = 6,
  CloseType = 7,
};

constexpr std::uint64_t skippable_bit = 0x80;
constexpr std::uint64_t max_ack_ranges = 64;
constexpr std::uint64_t max_frame_bytes = 1400;

// The first range gives its high end; each later one gives the distance from the low end before it. Then the length.
void encode_ack(WireWriter& out, const Ack& ack) {
  out.u8(AckType).varint(to_micros(ack.delay)).varint(ack.ranges.size());
  const AckRange* previous = nullptr;
  for (const AckRange& range : ack.ranges) {
    out.varint(previous != nullptr ? previous->low - range.high : range.high).varint(range.high - range.low);
    previous = &range;
  }
}

Decoded<ConnFrame> decode_ack(WireReader& in) {
  TVQ_TRY(delay, in.varint());
  TVQ_TRY(count, in.varint());
  if (count == 0 || count > max_ack_ranges) return std::unexpected(DecodeError::Malformed);

  Ack ack{from_micros(delay), {}};
  ack.ranges.reserve(count);
  while (ack.ranges.size() < count) {
    TVQ_TRY(high, in.varint());
    TVQ_TRY(length, in.varint());
    if (!ack.ranges.empty()) {
      const std::uint64_t gap = high;
      if (gap == 0 || gap > ack.ranges.back().low) return std::unexpected(DecodeError::Malformed);
      high = ack.ranges.back().low - gap;
    }
    if (length > high) return std::unexpected(DecodeError::Malformed);
    ack.ranges.push_back({high, high - length});
  }
  return ack;
}

// Offsets are varints, so an offset plus a length cannot overflow.
Decoded<ConnFrame> decode_stream(WireReader& in) {
  TVQ_TRY(id, in.varint());
  TVQ_TRY(offset, in.varint());
  TVQ_TRY(fin, in.u8());
  if (fin > 1) return std::unexpected(DecodeError::Malformed);
  TVQ_TRY(data, in.bytes(max_frame_bytes));
  return Stream{id, offset, fin == 1, data};
}

Decoded<ConnFrame> decode_frame(std::uint64_t type, WireReader& in) {
  switch (type) {
    case PingType:
      return Ping{};
    case AckType:
      return decode_ack(in);
    case StreamType:
      return decode_stream(in);
    case DatagramType: {
      TVQ_TRY(channel, in.varint());
      TVQ_TRY(data, in.bytes(max_frame_bytes));
      return Datagram{channel, data};
    }
    case PathChallengeType: {
      TVQ_TRY(token, in.fixed<PathToken>());
      return PathChallenge{token};
    }
    case PathResponseType: {
      TVQ_TRY(token, in.fixed<PathToken>());
      return PathResponse{token};
    }
    case CloseType: {
      TVQ_TRY(code, in.varint());
      return Close{code};
    }
    default:
      return std::unexpected(DecodeError::Malformed);
  }
}

}  // namespace

void ConnFrame::encode(WireWriter& out) const {
  std::visit(Overloaded{
                 [&](const Ping&) { out.u8(PingType); },
                 [&](const Ack& ack) { encode_ack(out, ack); },
                 [&](const Stream& stream) {
                   encode_stream_header(out, stream.id, stream.offset, stream.fin, stream.data.size());
                   out.raw(stream.data);
                 },
                 [&](const Datagram& datagram) { out.u8(DatagramType).varint(datagram.channel).bytes(datagram.data); },
                 [&](const PathChallenge& challenge) { out.u8(PathChallengeType).raw(challenge.token); },
                 [&](const PathResponse& response) { out.u8(PathResponseType).raw(response.token); },
                 [&](const Close& close) { out.u8(CloseType).varint(close.code); },
             },
             *this);
}

void ConnFrame::encode_stream_header(WireWriter& out, StreamId id, std::uint64_t offset, bool fin, std::size_t length) {
  out.u8(StreamType).varint(id).varint(offset).u8(fin ? 1 : 0).varint(length);
}

Decoded<std::vector<ConnFrame>> ConnFrame::decode_all(ByteView plaintext) {
  std::vector<ConnFrame> frames;
  for (WireReader in{plaintext}; !in.at_end();) {
    TVQ_TRY(type, in.varint());
    if (type == PaddingType) break;
    if ((type & skippable_bit) != 0) {
      TVQ_CHECK(in.bytes(max_frame_bytes));
    } else {
      TVQ_TRY(frame, decode_frame(type, in));
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

}  // namespace tvq
