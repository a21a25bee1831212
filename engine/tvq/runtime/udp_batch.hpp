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

  /// Takes what has arrived, in place of the last batch. The count is 0 when nothing has.
  [[nodiscard]] std::expected<std::size_t, std::error_code> receive(Socket& socket);

  [[nodiscard]] SocketAddress source(std::size_t i) const { return from_endpoint(sources_[i]); }
  [[nodiscard]] ByteView bytes(std::size_t i) const { return {storage_.get() + i * slot_size, headers_[i].msg_len}; }

 private:
  /// Room for any datagram; off a power of two, or the start of every slot would compete for the same cache lines.
  /// Pages that no datagram has reached take no memory.
  static constexpr std::size_t slot_size = 65'536 + 1'280;

  std::unique_ptr<std::uint8_t[]> storage_;
  std::array<asio::ip::udp::endpoint, batch_size> sources_;
  std::array<iovec, batch_size> slots_{};
  std::array<mmsghdr, batch_size> headers_{};
};

/// Sends from the front, `batch_size` at most, and says how many went. An error is that of the first datagram.
/// `dual_stack` says that the socket is IPv6.
[[nodiscard]] std::expected<std::size_t, std::error_code> send_batch(Socket& socket, bool dual_stack,
                                                                     std::span<const Transmit* const> datagrams);

}  // namespace tvq::udp
