/*
 * Stores queued stream bytes and cuts them into frames for outgoing packets. Each frame written is
 * noted as a chunk, and the caller hands that chunk back once the packet's fate is known: an
 * acknowledgement releases its bytes, a loss puts it up for sending again. pending_bytes_ rises on
 * queueing and on loss and falls in write_chunk, through which both writers pass.
 */
#include "tvq/transport/conn/send_streams.hpp"

#include "tvq/session/session.hpp"

namespace tvq::conn {
namespace {

constexpr std::size_t frame_header_reserve = 24;

/// With less room than this, the bytes wait for the next packet.
constexpr std::size_t min_retransmission_room = 64;
constexpr std::size_t min_new_data_room = 32;

// The smaller value is subtracted, so a payload already past the capacity yields 0 instead of
// wrapping.
std::size_t room_in(const WireWriter& payload) {
  constexpr std::size_t capacity = Session::max_padded_size - frame_header_reserve;
  return capacity - std::min(payload.size(), capacity);
}

}  // namespace

void SendBuffer::append(ByteView data) {
  end_ += data.size();
  unreleased_ += data.size();
  while (!data.empty()) {
    // A page is added only when the last one is full, which lets for_each_piece find a page by
    // plain division.
    if (pages_.empty() || pages_.back().filled == page_size) pages_.emplace_back();
    Page& page = pages_.back();
    const std::size_t length = std::min(data.size(), page_size - page.filled);
    tvq::append(page.bytes, data.first(length));
    page.filled += length;
    data = data.subspan(length);
  }
}

template <class Visit>
void SendBuffer::for_each_piece(std::uint64_t offset, std::size_t length, Visit visit) const {
  // Positions count from the first page still held. With begin_ at 0, 1000 bytes from offset 16000
  // become 384 bytes at the end of page 0 and 616 at the start of page 1.
  for (std::uint64_t position = offset - begin_; length > 0;) {
    const std::size_t start = position % page_size;
    const std::size_t piece = std::min(length, page_size - start);
    visit(position / page_size, start, piece);
    position += piece;
    length -= piece;
  }
}

void SendBuffer::write_to(WireWriter& out, std::uint64_t offset, std::size_t length) const {
  for_each_piece(offset, length, [&](std::size_t index, std::size_t start, std::size_t piece) {
    out.raw(ByteView{pages_[index].bytes}.subspan(start, piece));
  });
}

void SendBuffer::release(std::uint64_t offset, std::size_t length) {
  unreleased_ -= length;
  for_each_piece(offset, length, [this](std::size_t index, std::size_t, std::size_t piece) {
    // Freed where it lies: a peer that withholds one acknowledgement must not pin all that was sent after it.
    Page& page = pages_[index];
    page.released += piece;
    if (page.released == page_size) page.bytes = Bytes{};
  });
  // Only pages at the front are removed, since dropping one in the middle would shift the indexes
  // behind it. A partly filled last page may go too: begin_ then equals end_, and the next append
  // opens a page there.
  while (!pages_.empty() && pages_.front().released == pages_.front().filled) {
    begin_ += pages_.front().filled;
    pages_.pop_front();
  }
}

void SendStreams::queue(StreamId id, ByteView data) {
  streams_[id].buffer.append(data);
  pending_bytes_ += data.size();
}

void SendStreams::write_chunk(WireWriter& out, const SendStream& stream, const StreamChunk& chunk) {
  ConnFrame::encode_stream_header(out, chunk.stream, chunk.offset, false, chunk.length);
  stream.buffer.write_to(out, chunk.offset, chunk.length);
  pending_bytes_ -= chunk.length;
}

void SendStreams::write_retransmissions(WireWriter& out, std::vector<StreamChunk>& chunks) {
  for (auto& [id, stream] : streams_) {
    while (!stream.retransmit.empty() && room_in(out) >= min_retransmission_room) {
      const auto [offset, lost] = *stream.retransmit.begin();
      stream.retransmit.erase(stream.retransmit.begin());
      // With 1000 lost bytes and room for 300, the first 300 go out now and the other 700 return
      // to the map under an offset 300 higher.
      const std::size_t length = std::min(lost, room_in(out));
      if (length < lost) stream.retransmit.emplace(offset + length, lost - length);
      write_chunk(out, stream, chunks.emplace_back(StreamChunk{id, offset, length}));
    }
  }
}

void SendStreams::write_new_data(WireWriter& out, std::vector<StreamChunk>& chunks) {
  // Streams take turns. With ids 1, 2 and 5 and next_turn_ at 3, the order is 5, 1, 2; the last
  // stream to send moves next_turn_ past itself, so a busy stream cannot starve the others.
  auto turn = streams_.lower_bound(next_turn_);
  for (std::size_t left = streams_.size(); left > 0 && room_in(out) >= min_new_data_room; --left, ++turn) {
    if (turn == streams_.end()) turn = streams_.begin();
    auto& [id, stream] = *turn;
    const std::size_t length = std::min(stream.buffer.end() - stream.next_offset, room_in(out));
    if (length == 0) continue;
    write_chunk(out, stream, chunks.emplace_back(StreamChunk{id, stream.next_offset, length}));
    stream.next_offset += length;
    next_turn_ = id + 1;
  }
}

void SendStreams::on_acked(const StreamChunk& chunk) {
  streams_[chunk.stream].buffer.release(chunk.offset, chunk.length);
}

void SendStreams::on_lost(const StreamChunk& chunk) {
  // The chunk keeps the offset and length it was sent with, so it may be split again if the next
  // packet has less room.
  streams_[chunk.stream].retransmit.emplace(chunk.offset, chunk.length);
  pending_bytes_ += chunk.length;
}

std::uint64_t SendStreams::unacked(StreamId id) const {
  const auto found = streams_.find(id);
  return found == streams_.end() ? 0 : found->second.buffer.unreleased();
}

}  // namespace tvq::conn
