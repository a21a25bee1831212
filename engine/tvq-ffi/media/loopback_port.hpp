#pragma once

#include <functional>
#include <memory>

#include "tvq-ffi/error.hpp"
#include "tvq/foundation/address.hpp"
#include "tvq/runtime/runtime.hpp"

namespace tvq::ffi {

/// A UDP port on 127.0.0.1 through which media passes to and from the page. It is open until it is destroyed, and is
/// used on the runtime's thread alone.
class LoopbackPort {
 public:
  using Receiver = std::function<void(const SocketAddress& from, ByteView datagram)>;

  [[nodiscard]] static Result<LoopbackPort> open(Runtime& runtime);

  /// Starts reading. Call it once.
  void listen(Receiver receiver);

  /// Says where `send` sends to.
  void set_page(const SocketAddress& page) { page_ = page; }
  [[nodiscard]] const std::optional<SocketAddress>& page() const { return page_; }

  /// Never waits: without a page address, or room in the system's buffer, the datagram is lost.
  void send(ByteView datagram);

  [[nodiscard]] std::uint16_t number() const { return number_; }

 private:
  struct Reader;

  LoopbackPort(std::shared_ptr<Reader> reader, std::uint16_t number) : reader_(std::move(reader)), number_(number) {}

  std::shared_ptr<Reader> reader_;
  std::uint16_t number_;
  std::optional<SocketAddress> page_;
};

/// Whether the address is one of this machine's own.
[[nodiscard]] bool is_local_address(Runtime& runtime, const IpAddress& ip);

}  // namespace tvq::ffi
