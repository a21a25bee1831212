#include "tvq/runtime/udp_batch.hpp"

namespace tvq::udp {
namespace {

std::expected<std::size_t, std::error_code> count_or_error(int result) {
  if (result < 0) return std::unexpected(std::error_code{errno, std::system_category()});
  return static_cast<std::size_t>(result);
}

mmsghdr header(asio::ip::udp::endpoint& peer, std::size_t peer_size, iovec& data) {
  return {.msg_hdr = {
              .msg_name = peer.data(),
              .msg_namelen = static_cast<socklen_t>(peer_size),
              .msg_iov = &data,
              .msg_iovlen = 1,
          }};
}

}  // namespace

ReceiveBatch::ReceiveBatch() : storage_(std::make_unique_for_overwrite<std::uint8_t[]>(batch_size * slot_size)) {
  for (std::size_t i = 0; i < batch_size; ++i) slots_[i] = {storage_.get() + i * slot_size, slot_size};
}

std::expected<std::size_t, std::error_code> ReceiveBatch::receive(Socket& socket) {
  for (std::size_t i = 0; i < batch_size; ++i) headers_[i] = header(sources_[i], sources_[i].capacity(), slots_[i]);
  const int received = recvmmsg(socket.native_handle(), headers_.data(), batch_size, MSG_DONTWAIT, nullptr);
  if (received < 0 && errno == EAGAIN) return 0;
  return count_or_error(received);
}

std::expected<std::size_t, std::error_code> send_batch(Socket& socket, bool dual_stack,
                                                       std::span<const Transmit* const> datagrams) {
  const auto count = static_cast<unsigned>(std::min(datagrams.size(), batch_size));
  std::array<asio::ip::udp::endpoint, batch_size> destinations;
  std::array<iovec, batch_size> data;
  std::array<mmsghdr, batch_size> headers;
  for (unsigned i = 0; i < count; ++i) {
    const auto& [to, bytes] = *datagrams[i];
    destinations[i] = {to_asio(dual_stack ? to.ip.mapped() : to.ip, to.scope_id), to.port};
    data[i] = {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    headers[i] = header(destinations[i], destinations[i].size(), data[i]);
  }
  return count_or_error(sendmmsg(socket.native_handle(), headers.data(), count, MSG_DONTWAIT));
}

}  // namespace tvq::udp
