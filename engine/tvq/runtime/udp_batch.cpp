#include "tvq/runtime/udp_batch.hpp"

#include <atomic>
#include <cstring>

#include <netinet/udp.h>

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
  for (std::size_t i = 0; i < batch_size; ++i) {
    headers_[i] = header(sources_[i], sources_[i].capacity(), slots_[i]);
    headers_[i].msg_hdr.msg_control = controls_[i].data();
    headers_[i].msg_hdr.msg_controllen = control_size;
  }
  datagrams_.clear();
  const int received = recvmmsg(socket.native_handle(), headers_.data(), batch_size, MSG_DONTWAIT, nullptr);
  if (received < 0 && errno == EAGAIN) return 0;
  const auto count = count_or_error(received);
  if (!count) return count;
  for (std::size_t i = 0; i < *count; ++i) {
    const ByteView whole{storage_.get() + i * slot_size, headers_[i].msg_len};
    std::size_t segment = whole.size();
    msghdr& message = headers_[i].msg_hdr;
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control; control = CMSG_NXTHDR(&message, control)) {
      if (control->cmsg_level != SOL_UDP || control->cmsg_type != UDP_GRO) continue;
      int size = 0;
      std::memcpy(&size, CMSG_DATA(control), sizeof size);
      if (size > 0) segment = static_cast<std::size_t>(size);
    }
    if (whole.empty()) datagrams_.push_back({i, whole});
    for (std::size_t offset = 0; offset < whole.size(); offset += segment) {
      datagrams_.push_back({i, whole.subspan(offset, std::min(segment, whole.size() - offset))});
    }
  }
  return datagrams_.size();
}

void allow_coalescing(Socket& socket) {
  const int on = 1;
  setsockopt(socket.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on);
}

namespace {

/// The kernel cuts one send into datagrams of the first one's size, the last one perhaps shorter. So a run of them to
/// one peer costs one trip through the stack.
constexpr std::size_t max_segments = 64;
constexpr std::size_t max_segmented_bytes = 65'000;

/// Off for good once the kernel has refused it.
std::atomic<bool> segmentation_refused{false};

struct Run {
  std::size_t first = 0;
  std::size_t count = 0;
};

/// Consecutive datagrams that can leave as one.
std::vector<Run> runs_of(std::span<const Transmit* const> datagrams, bool segment) {
  std::vector<Run> runs;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    if (segment && !runs.empty()) {
      Run& run = runs.back();
      const Transmit& head = *datagrams[run.first];
      const Transmit& last = *datagrams[run.first + run.count - 1];
      const Transmit& next = *datagrams[i];
      const std::size_t size = head.bytes.size();
      if (next.to == head.to && last.bytes.size() == size && next.bytes.size() <= size && run.count < max_segments &&
          (run.count + 1) * size <= max_segmented_bytes) {
        ++run.count;
        continue;
      }
    }
    runs.push_back({i, 1});
  }
  return runs;
}

}  // namespace

std::expected<std::size_t, std::error_code> send_batch(Socket& socket, bool dual_stack,
                                                       std::span<const Transmit* const> datagrams) {
  datagrams = datagrams.first(std::min(datagrams.size(), batch_size));
  const bool segment = !segmentation_refused.load(std::memory_order_relaxed);
  const std::vector<Run> runs = runs_of(datagrams, segment);
  std::array<asio::ip::udp::endpoint, batch_size> destinations;
  std::array<iovec, batch_size> data;
  std::array<mmsghdr, batch_size> headers;
  constexpr std::size_t control_size = CMSG_SPACE(sizeof(std::uint16_t));
  std::array<std::array<std::uint8_t, control_size>, batch_size> controls{};
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    data[i] = {const_cast<std::uint8_t*>(datagrams[i]->bytes.data()), datagrams[i]->bytes.size()};
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto [first, count] = runs[r];
    const SocketAddress& to = datagrams[first]->to;
    destinations[r] = {to_asio(dual_stack ? to.ip.mapped() : to.ip, to.scope_id), to.port};
    headers[r] = header(destinations[r], destinations[r].size(), data[first]);
    headers[r].msg_hdr.msg_iovlen = count;
    if (count == 1) continue;
    headers[r].msg_hdr.msg_control = controls[r].data();
    headers[r].msg_hdr.msg_controllen = control_size;
    cmsghdr* control = CMSG_FIRSTHDR(&headers[r].msg_hdr);
    control->cmsg_level = SOL_UDP;
    control->cmsg_type = UDP_SEGMENT;
    control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(datagrams[first]->bytes.size());
    std::memcpy(CMSG_DATA(control), &size, sizeof size);
  }
  const int sent = sendmmsg(socket.native_handle(), headers.data(), static_cast<unsigned>(runs.size()), MSG_DONTWAIT);
  if (sent < 0 && segment && runs.size() < datagrams.size() &&
      (errno == EINVAL || errno == EIO || errno == ENOPROTOOPT)) {
    segmentation_refused = true;
    return send_batch(socket, dual_stack, datagrams);
  }
  const auto messages = count_or_error(sent);
  if (!messages) return messages;
  std::size_t done = 0;
  for (std::size_t r = 0; r < *messages; ++r) done += runs[r].count;
  return done;
}

}  // namespace tvq::udp
