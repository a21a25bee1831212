#pragma once

#include <memory>

#include "tvq/foundation/transmit.hpp"
#include "tvq/runtime/sockets.hpp"

// Many datagrams for one system call. Neither direction ever blocks.
namespace tvq::udp {

constexpr std::size_t batch_size = 32;

class ReceiveBatch {
 public:
  ReceiveBatch();
  ReceiveBatch(const ReceiveBatch&) = delete;
  ReceiveBatch& operator=(const ReceiveBatch&) = delete;

  /// Takes what has arrived, in place of the last batch, and gives the number of datagrams. The count is 0 when nothing
  /// has.
  [[nodiscard]] std::expected<std::size_t, std::error_code> receive(Socket& socket);

  [[nodiscard]] SocketAddress source(std::size_t i) const { return from_endpoint(sources_[datagrams_[i].slot]); }
  [[nodiscard]] ByteView bytes(std::size_t i) const { return datagrams_[i].bytes; }

 private:
  /// The kernel may hand over a run of datagrams from one sender in one slot, each of the same size but the last.
  struct Datagram {
    std::size_t slot;
    ByteView bytes;
  };
  static constexpr std::size_t control_size = 64;

  /// Room for any datagram; off a power of two, or the start of every slot would compete for the same cache lines.
  /// Pages that no datagram has reached take no memory.
  static constexpr std::size_t slot_size = 65'536 + 1'280;

  std::unique_ptr<std::uint8_t[]> storage_;
  std::array<asio::ip::udp::endpoint, batch_size> sources_;
  std::array<iovec, batch_size> slots_{};
  std::array<mmsghdr, batch_size> headers_{};
  std::array<std::array<std::uint8_t, control_size>, batch_size> controls_{};
  std::vector<Datagram> datagrams_;
};

/// Lets the kernel hand over runs of datagrams as one.
void allow_coalescing(Socket& socket);

/// Sends from the front, `batch_size` at most, and says how many went. An error is that of the first datagram.
/// `dual_stack` says that the socket is IPv6.
[[nodiscard]] std::expected<std::size_t, std::error_code> send_batch(Socket& socket, bool dual_stack,
                                                                     std::span<const Transmit* const> datagrams);

}  // namespace tvq::udp
