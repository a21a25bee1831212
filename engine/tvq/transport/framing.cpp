#include "tvq/transport/framing.hpp"

namespace tvq::messaging {
namespace {

constexpr std::size_t prefix_size = sizeof(std::uint32_t);

}  // namespace

Bytes encode_frame(ByteInput body) { return concat(big_endian(static_cast<std::uint32_t>(body.size())), body); }

Decoded<std::vector<Bytes>> FrameReader::push(ByteView data) {
  if (broken_) return std::unexpected(DecodeError::TooLong);
  append(partial_, data);

  std::vector<Bytes> bodies;
  ByteView rest = partial_;
  while (rest.size() >= prefix_size) {
    const std::size_t length = load_big_endian<std::uint32_t>(rest);
    if (length > max_frame_size) {
      broken_ = true;
      partial_ = Bytes{};
      return std::unexpected(DecodeError::TooLong);
    }
    if (rest.size() < prefix_size + length) break;
    bodies.push_back(to_bytes(rest.subspan(prefix_size, length)));
    rest = rest.subspan(prefix_size + length);
  }
  // A fresh buffer, so that one large message does not leave its room behind for as long as the stream lives.
  if (!bodies.empty()) partial_ = to_bytes(rest);
  return bodies;
}

}  // namespace tvq::messaging
