#pragma once

#include <deque>
#include <map>

#include "tvq/transport/conn/frame.hpp"

namespace tvq::conn {

/// Stream bytes that one frame carried.
struct StreamChunk {
  StreamId stream;
  std::uint64_t offset;
  std::size_t length;
};

/// The bytes of one stream from when they are queued until they are acknowledged, in pages that never move.
class SendBuffer {
 public:
  void append(ByteView data);
  void write_to(WireWriter& out, std::uint64_t offset, std::size_t length) const;

  /// Each byte is released once.
  void release(std::uint64_t offset, std::size_t length);

  [[nodiscard]] std::uint64_t end() const { return end_; }
  [[nodiscard]] std::uint64_t unreleased() const { return unreleased_; }

 private:
  static constexpr std::size_t page_size = 16 << 10;

  struct Page {
    Bytes bytes;
    std::size_t filled = 0;
    std::size_t released = 0;
  };

  /// Calls `visit(page index, start within the page, length)` for each page that the bytes touch.
  template <class Visit>
  void for_each_piece(std::uint64_t offset, std::size_t length, Visit visit) const;

  std::deque<Page> pages_;  // All but the last are filled.
  std::uint64_t begin_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t unreleased_ = 0;
};

/// The sending halves of a connection's streams. Every byte is unsent, in one packet in flight, lost, or acknowledged.
class SendStreams {
 public:
  void queue(StreamId id, ByteView data);

  /// These two add `Stream` frames to a packet's plaintext while they fit, and note them in `chunks`.
  void write_retransmissions(WireWriter& out, std::vector<StreamChunk>& chunks);
  void write_new_data(WireWriter& out, std::vector<StreamChunk>& chunks);

  void on_acked(const StreamChunk& chunk);
  void on_lost(const StreamChunk& chunk);

  [[nodiscard]] bool has_pending() const { return pending_bytes_ > 0; }
  [[nodiscard]] std::uint64_t unacked(StreamId id) const;

 private:
  struct SendStream {
    SendBuffer buffer;
    std::uint64_t next_offset = 0;
    std::map<std::uint64_t, std::size_t> retransmit;  // Offset to length.
  };

  void write_chunk(WireWriter& out, const SendStream& stream, const StreamChunk& chunk);

  std::map<StreamId, SendStream> streams_;
  StreamId next_turn_ = 0;
  std::uint64_t pending_bytes_ = 0;  // Unsent or lost.
};

}  // namespace tvq::conn
