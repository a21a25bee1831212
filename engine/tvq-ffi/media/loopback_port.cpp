#include "tvq-ffi/media/loopback_port.hpp"

#include "tvq/runtime/sockets.hpp"

namespace tvq::ffi {

/// Its handlers hold it weakly: one that has completed may still be waiting to run when the port is closed.
struct LoopbackPort::Reader : std::enable_shared_from_this<Reader> {
  explicit Reader(udp::Socket bound) : socket(std::move(bound)), pause(socket.get_executor()) {}

  void read_next() {
    const auto on_read = [weak = weak_from_this()](std::error_code error, std::size_t size) {
      const auto self = weak.lock();
      if (!self) return;
      if (!error) {
        self->receiver(from_endpoint(self->source), ByteView{self->buffer}.first(size));
        self->read_next();
        return;
      }
      // A page that went away makes the next receive fail: the port pauses a moment and reads on.
      if (error == asio::error::operation_aborted) return;
      self->pause.expires_after(pause_after_error);
      self->pause.async_wait([weak](std::error_code cancelled) {
        const auto again = weak.lock();
        if (again && !cancelled) again->read_next();
      });
    };
    socket.async_receive_from(asio::buffer(buffer), source, on_read);
  }

  static constexpr auto pause_after_error = std::chrono::milliseconds{5};

  udp::Socket socket;
  asio::steady_timer pause;
  Receiver receiver;
  asio::ip::udp::endpoint source;
  std::array<std::uint8_t, 65'536> buffer{};
};

Result<LoopbackPort> LoopbackPort::open(Runtime& runtime) {
  auto socket = udp::bind_socket(runtime.io(), {IpAddress::v4(127, 0, 0, 1), 0});
  if (!socket) return io_error(socket.error().message());
  std::error_code error;
  const std::uint16_t number = socket->local_endpoint(error).port();
  if (error) return io_error(error.message());
  // A key frame or a segment comes as one burst.
  udp::enlarge_buffers(*socket);
  return LoopbackPort{std::make_shared<Reader>(std::move(*socket)), number};
}

void LoopbackPort::listen(Receiver receiver) {
  reader_->receiver = std::move(receiver);
  reader_->read_next();
}

void LoopbackPort::send(ByteView datagram) {
  if (!page_) return;
  std::error_code lost;
  reader_->socket.send_to(asio::buffer(datagram.data(), datagram.size()), to_endpoint<asio::ip::udp>(*page_), 0, lost);
}

bool is_local_address(Runtime& runtime, const IpAddress& ip) {
  return ip.is_loopback() || udp::bind_socket(runtime.io(), {ip, 0}).has_value();
}

}  // namespace tvq::ffi
