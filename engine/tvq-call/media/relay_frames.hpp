#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tvq/foundation/bytes.hpp"

// How the datagrams of a one-to-one call, which are opaque to us, fit into those of a connection:
//
//   0x00 | datagram
//   0x01 | seq (2 bytes) | index << 4 | count | chunk
namespace tvq::call {

inline constexpr std::size_t max_relayed_datagram = 4400;

/// The frames of one datagram; none when it is empty or too long. `seq` tells its chunks from those of others.
[[nodiscard]] std::vector<Bytes> split_datagram(std::uint16_t seq, ByteView datagram);

class DatagramAssembler {
 public:
  /// The datagram that this frame is or completes.
  [[nodiscard]] std::optional<Bytes> reassemble(ByteView frame);

 private:
  std::map<std::uint16_t, std::vector<std::optional<Bytes>>> partial_;
};

}  // namespace tvq::call
