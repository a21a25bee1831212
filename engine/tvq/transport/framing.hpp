#pragma once

#include "tvq/foundation/wire.hpp"

// Messages on a connection's byte stream: a big-endian u32 length, then the body.
namespace tvq::messaging {

constexpr std::size_t max_frame_size = 1 << 20;

/// The body must not exceed `max_frame_size`, or the peer will close the connection.
[[nodiscard]] Bytes encode_frame(ByteInput body);

/// Cuts one stream back into messages.
class FrameReader {
 public:
  /// The bodies that `data` completes. After `TooLong` the stream cannot be trusted again: every later call fails too.
  [[nodiscard]] Decoded<std::vector<Bytes>> push(ByteView data);

 private:
  Bytes partial_;
  bool broken_ = false;
};

}  // namespace tvq::messaging
