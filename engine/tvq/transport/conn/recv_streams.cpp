/*
 * Sorts incoming stream frames into bytes that are ready to read and segments that wait for a gap
 * to close. contiguous_end marks the border: a frame at or before it extends the readable bytes
 * and may release waiting segments, a frame beyond it is kept by offset. Taking the readable bytes
 * lowers what has_room counts, so a slow reader makes later frames bounce.
 */
#include "tvq/transport/conn/recv_streams.hpp"

#include "tvq/session/session.hpp"

namespace tvq::conn {
namespace {

/// Bytes that arrive early are kept only while all streams together hold less than this.
constexpr std::size_t reordering_budget = 16 << 20;
// Charged for each kept segment, so that many tiny ones cannot slip under the budget.
constexpr std::size_t segment_overhead = 64;
constexpr std::size_t max_segments = 4096;

constexpr std::uint64_t stream_window = 32 << 20;
constexpr std::size_t max_stream_bytes = stream_window + Session::max_padded_size;

}  // namespace

void RecvStreams::RecvStream::append_in_order(std::uint64_t offset, ByteView data) {
  // The offset must not exceed contiguous_end, or the subtraction below would wrap. With
  // contiguous_end at 100, 50 bytes from offset 80 lose their first 20 and move the end to 130.
  if (offset + data.size() <= contiguous_end) return;
  append(readable, data.subspan(contiguous_end - offset));
  contiguous_end = offset + data.size();
}

void RecvStreams::RecvStream::absorb_segments() {
  while (!out_of_order.empty() && out_of_order.begin()->first <= contiguous_end) {
    const auto segment = out_of_order.extract(out_of_order.begin());
    out_of_order_bytes -= segment.mapped().size();
    append_in_order(segment.key(), segment.mapped());
  }
}

bool RecvStreams::RecvStream::keep_for_later(std::uint64_t offset, ByteView data) {
  if (out_of_order.size() >= max_segments && !out_of_order.contains(offset)) return false;
  // A new entry starts empty. At an offset already held, only longer data replaces the old, and
  // only the difference is counted.
  if (Bytes& kept = out_of_order[offset]; data.size() > kept.size()) {
    out_of_order_bytes += data.size() - kept.size();
    kept = to_bytes(data);
  }
  return true;
}

bool RecvStreams::has_room(const RecvStream& stream, const Stream& frame) const {
  const std::size_t size = frame.data.size();
  if (frame.offset + size > stream.contiguous_end + stream_window) return false;
  if (stream.readable.size() + stream.out_of_order_bytes + size > max_stream_bytes) return false;
  // Bytes that continue the stream skip the shared budget: they may fill the very gap that holds
  // it occupied.
  if (frame.offset <= stream.contiguous_end) return true;

  std::size_t held = size + segment_overhead;
  for (const auto& [id, each] : streams_) {
    held += each.readable.size() + each.out_of_order_bytes + segment_overhead * each.out_of_order.size();
  }
  return held <= reordering_budget;
}

RecvStreams::Reception RecvStreams::receive(const Stream& frame) {
  if (streams_.size() >= max_streams && !streams_.contains(frame.id)) return {.too_many = true};
  RecvStream& stream = streams_[frame.id];
  if (!has_room(stream, frame)) return {.no_room = true};

  Reception reception;
  const std::uint64_t end = frame.offset + frame.data.size();
  if (frame.fin) stream.final_size = end;
  if (frame.offset > stream.contiguous_end) {
    reception.no_room = !stream.keep_for_later(frame.offset, frame.data);
  } else if (end > stream.contiguous_end) {
    stream.append_in_order(frame.offset, frame.data);
    stream.absorb_segments();
    reception.readable = true;
  }
  // The exchange runs only when the end is reached, so the finish is reported once, even if the
  // final frame came early or carried no bytes.
  reception.finished = stream.final_size == stream.contiguous_end && !std::exchange(stream.finish_reported, true);
  return reception;
}

Bytes RecvStreams::take(StreamId id) {
  const auto found = streams_.find(id);
  return found == streams_.end() ? Bytes{} : std::exchange(found->second.readable, {});
}

}  // namespace tvq::conn
