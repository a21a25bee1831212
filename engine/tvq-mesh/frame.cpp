/*
 * Translates between mesh frames and the bytes of a link. Encoding writes a length, a kind byte
 * and a body, and cuts long lists to their limits. In the other direction, split_frames gathers
 * what a link receives, cuts it at the length fields and hands each complete piece to
 * MeshFrame::decode. A frame that does not decode costs only itself, because its length still
 * tells where the next one starts. A bad length ends the whole stream.
 */
#include "tvq-mesh/frame.hpp"

#include <ranges>

#include "tvq/foundation/overloaded.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::mesh {
namespace {

// The values must follow the order of MeshFrame's alternatives, because the encoder writes the
// variant's index plus one and never names a Kind. Flood, for example, has index 3 and kind 4.
enum class Kind : std::uint8_t { Summary = 1, Bundle, Ack, Flood, Ping, Pong, Local };

constexpr std::size_t length_size = sizeof(std::uint32_t);

void write(WireWriter& out, ByteView id) { out.raw(id); }
void write(WireWriter& out, const frame::Ack& ack) { out.raw(ack.bundle).raw(ack.token); }

template <class T>
void write_list(WireWriter& out, const std::vector<T>& entries, std::size_t limit) {
  // The count is cut to the same limit as the entries below, or the reader would take the bytes of
  // the next list for entries of this one.
  out.u16(static_cast<std::uint16_t>(std::min(entries.size(), limit)));
  for (const T& entry : entries | std::views::take(limit)) write(out, entry);
}

template <class Read>
auto read_list(WireReader& in, std::size_t limit, Read read) -> decltype(in.repeat(0, read)) {
  TVQ_TRY(count, in.u16());
  // Reads as many entries as the sender announced, even beyond the limit, so that the reader
  // stands at the start of the next list. The surplus is dropped only afterwards.
  TVQ_TRY(entries, in.repeat(count, read));
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}

Decoded<frame::Ack> read_ack(WireReader& in) {
  TVQ_TRY(bundle, in.fixed<BundleId>());
  TVQ_TRY(token, in.fixed<AckToken>());
  return frame::Ack{bundle, token};
}

std::optional<MeshFrame> read_summary(WireReader& in) {
  frame::Summary summary;
  TVQ_ASSIGN(summary.node, in.fixed<NodeId>());
  TVQ_ASSIGN(summary.wanted, read_list(in, frame::Summary::max_wanted, &WireReader::fixed<DestinationTag>));
  TVQ_ASSIGN(summary.held, read_list(in, frame::Summary::max_held, &WireReader::fixed<ContentId>));
  TVQ_ASSIGN(summary.acks, read_list(in, frame::Summary::max_acks, read_ack));
  return summary;
}

}  // namespace

std::optional<MeshFrame> MeshFrame::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_TRY(kind, in.u8());
  // The byte may hold any value. One without a case falls through to the end and yields nothing.
  switch (Kind{kind}) {
    case Kind::Summary:
      return read_summary(in);
    case Kind::Bundle:
      return frame::Bundle{to_bytes(in.rest())};
    case Kind::Ack: {
      TVQ_TRY(ack, read_ack(in));
      return ack;
    }
    case Kind::Flood: {
      TVQ_TRY(ttl, in.u8());
      return frame::Flood{ttl, to_bytes(in.rest())};
    }
    case Kind::Ping: {
      TVQ_TRY(value, in.u64());
      return frame::Ping{value};
    }
    case Kind::Pong: {
      TVQ_TRY(value, in.u64());
      return frame::Pong{value};
    }
    case Kind::Local:
      if (in.remaining() > frame::Local::max_size) return std::nullopt;
      return frame::Local{to_bytes(in.rest())};
  }
  return std::nullopt;
}

Bytes encode_mesh_frame(const MeshFrame& frame) {
  WireWriter out;
  // The zero holds the place of the length, which is known only once the body is written.
  out.u32(0).u8(static_cast<std::uint8_t>(frame.index() + 1));
  std::visit(Overloaded{[&](const frame::Summary& summary) {
                          out.raw(summary.node);
                          write_list(out, summary.wanted, frame::Summary::max_wanted);
                          write_list(out, summary.held, frame::Summary::max_held);
                          write_list(out, summary.acks, frame::Summary::max_acks);
                        },
                        [&](const frame::Bundle& bundle) { out.raw(bundle.encoded); },
                        [&](const frame::Ack& ack) { write(out, ack); },
                        [&](const frame::Flood& flood) { out.u8(flood.ttl).raw(flood.data); },
                        [&](const frame::Ping& ping) { out.u64(ping.value); },
                        [&](const frame::Pong& pong) { out.u64(pong.value); },
                        [&](const frame::Local& local) { out.raw(local.data); }},
             frame);
  Bytes encoded = out.take();
  // The length leaves itself out but counts the kind byte. A Ping takes 4 + 1 + 8 = 13 bytes and
  // says 9.
  std::ranges::copy(big_endian(static_cast<std::uint32_t>(encoded.size() - length_size)), encoded.begin());
  return encoded;
}

std::optional<std::vector<MeshFrame>> split_frames(Bytes& buffer, ByteView received) {
  append(buffer, received);
  std::vector<MeshFrame> frames;
  ByteView rest = buffer;
  while (rest.size() >= length_size) {
    const std::size_t length = load_big_endian<std::uint32_t>(rest);
    // After a wrong length there is no telling where the next frame starts, so the stream cannot
    // be picked up again.
    if (length == 0 || length > max_frame_length) return std::nullopt;
    if (rest.size() < length_size + length) break;
    if (auto frame = MeshFrame::decode(rest.subspan(length_size, length))) frames.push_back(std::move(*frame));
    rest = rest.subspan(length_size + length);
  }
  // Keeps only the unfinished tail: of 20 bytes that begin with a Ping of 13, the last 7 stay for
  // the next call. This has to wait until the loop is done, because `rest` is a view into the
  // buffer. The frames hold copies and outlive the erasure.
  buffer.erase(buffer.begin(), buffer.end() - std::ssize(rest));
  return frames;
}

}  // namespace tvq::mesh
