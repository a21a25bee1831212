/*
 * Cuts a datagram into frames and joins them again on the receiving side. A short one travels
 * whole behind a marker byte; a longer one becomes chunks that each carry the sequence number,
 * their index and the count, so they may arrive in any order. The assembler keeps unfinished
 * datagrams between calls, keyed by sequence number.
 */
#include "tvq-call/media/relay_frames.hpp"

namespace tvq::call {
namespace {

constexpr std::uint8_t whole_frame = 0x00;
constexpr std::uint8_t chunk_frame = 0x01;
constexpr std::size_t chunk_header_size = 4;

constexpr std::size_t max_whole_datagram = 1173;
constexpr std::size_t chunk_size = 1100;
// 4400 / 1100 = 4, so index and count each fit in half a byte. Keep the division exact: rounded
// down, it would make the receiver refuse the longest datagrams.
constexpr std::size_t max_chunks = max_relayed_datagram / chunk_size;
constexpr std::size_t max_partial_datagrams = 64;

}  // namespace

std::vector<Bytes> split_datagram(std::uint16_t seq, ByteView datagram) {
  std::vector<Bytes> frames;
  if (datagram.empty() || datagram.size() > max_relayed_datagram) return frames;
  if (datagram.size() <= max_whole_datagram) {
    frames.push_back(concat(std::array{whole_frame}, datagram));
    return frames;
  }
  // Rounds up: 1174 bytes make chunks of 1100 and 74, with place bytes 0x02 and 0x12.
  const std::size_t count = (datagram.size() + chunk_size - 1) / chunk_size;
  for (std::size_t index = 0; index < count; ++index) {
    const ByteView rest = datagram.subspan(index * chunk_size);
    const auto place = static_cast<std::uint8_t>(index << 4 | count);
    frames.push_back(concat(std::array{chunk_frame}, big_endian(seq), std::array{place},
                            rest.first(std::min(rest.size(), chunk_size))));
  }
  return frames;
}

std::optional<Bytes> DatagramAssembler::reassemble(ByteView frame) {
  if (!frame.empty() && frame[0] == whole_frame) return to_bytes(frame.subspan(1));
  if (frame.size() < chunk_header_size || frame[0] != chunk_frame) return std::nullopt;

  const auto seq = load_big_endian<std::uint16_t>(frame.subspan(1));
  const std::size_t index = frame[3] >> 4;
  const std::size_t count = frame[3] & 0x0f;
  // Refuses a count of zero too, as no index is below it, which keeps `chunks[index]` in range.
  if (count > max_chunks || index >= count) return std::nullopt;

  // What has waited this long has lost a chunk for good. Numbers come round again, so a datagram left that far
  // behind is dropped before its number is taken by a new one, whose chunks it would otherwise join.
  if (!partial_.contains(seq)) {
    // The distance is taken both ways modulo 65536, so 65535 and 2 count as 3 apart.
    std::erase_if(partial_, [seq](const auto& entry) {
      return static_cast<std::uint16_t>(seq - entry.first) > max_partial_datagrams &&
             static_cast<std::uint16_t>(entry.first - seq) > max_partial_datagrams;
    });
    if (partial_.size() > max_partial_datagrams) partial_.clear();
  }
  auto& chunks = partial_[seq];
  // A chunk that disagrees on the count discards those gathered under this number.
  if (chunks.size() != count) chunks.assign(count, std::nullopt);
  chunks[index] = to_bytes(frame.subspan(chunk_header_size));

  Bytes datagram;
  for (const auto& chunk : chunks) {
    if (!chunk) return std::nullopt;
    append(datagram, *chunk);
  }
  partial_.erase(seq);
  return datagram;
}

}  // namespace tvq::call
