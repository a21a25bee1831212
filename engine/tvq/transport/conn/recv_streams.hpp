#pragma once

#include <map>

#include "tvq/transport/conn/frame.hpp"

namespace tvq::conn {

/// The receiving halves of a connection's streams: puts bytes back in order, within a bounded memory.
class RecvStreams {
 public:
  /// Streams never end, so a stream beyond these could never be taken.
  static constexpr std::size_t max_streams = 8;

  struct Reception {
    bool no_room = false;   ///< Dropped for now; the sender must try again.
    bool too_many = false;  ///< Dropped for good: one stream more than a peer may open.
    bool readable = false;  ///< More bytes are in order.
    bool finished = false;  ///< The last byte has just come into order.
  };

  [[nodiscard]] Reception receive(const Stream& frame);

  /// Hands over all the bytes that are in order.
  [[nodiscard]] Bytes take(StreamId id);

 private:
  struct RecvStream {
    Bytes readable;
    std::uint64_t contiguous_end = 0;
    std::map<std::uint64_t, Bytes> out_of_order;
    std::size_t out_of_order_bytes = 0;
    std::optional<std::uint64_t> final_size;
    bool finish_reported = false;

    void append_in_order(std::uint64_t offset, ByteView data);
    void absorb_segments();
    [[nodiscard]] bool keep_for_later(std::uint64_t offset, ByteView data);
  };

  [[nodiscard]] bool has_room(const RecvStream& stream, const Stream& frame) const;

  std::map<StreamId, RecvStream> streams_;
};

}  // namespace tvq::conn
