/*
 * Exchanges UDP datagrams with an engine's port over the loopback address. The constructor binds
 * the socket and records the engine's address, `send` goes to that address, and `receive` takes
 * the next datagram to arrive, whoever sent it.
 */
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tvq/foundation/bytes.hpp"

namespace tvq::test {

/// A page's end of an engine's loopback port.
class PageSocket {
 public:
  explicit PageSocket(std::uint16_t engine_port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    // Port 0 lets the system choose a free one, so several of these can exist side by side.
    sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error{"bind"};
    engine_ = {
        .sin_family = AF_INET, .sin_port = htons(engine_port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  }
  // A copy would close the same descriptor a second time.
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;
  ~PageSocket() { ::close(fd_); }

  void send(ByteView datagram) const {
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&engine_), sizeof engine_);
  }

  /// Nothing after a quiet `wait`.
  [[nodiscard]] std::optional<Bytes> receive(std::chrono::milliseconds wait = std::chrono::milliseconds{200}) const {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    // Bounds the wait, as `recv` on its own would block. A failed poll counts as quiet too.
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    // Larger than any UDP datagram over IPv4, so none is cut short. An empty datagram gives empty
    // bytes, not `nullopt`.
    Bytes buffer(65'536);
    const auto size = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (size < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
  }

 private:
  int fd_;
  sockaddr_in engine_{};
};

}  // namespace tvq::test
