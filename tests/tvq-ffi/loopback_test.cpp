#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "tvq-ffi/media/loopback_port.hpp"
#include "tvq/runtime/sockets.hpp"

namespace tvq::ffi {
namespace {

/// Has the system report refusals from peers on the socket bound to that local port, as some systems always do.
bool report_refusals_on(std::uint16_t local_port) {
  for (const auto& entry : std::filesystem::directory_iterator{"/proc/self/fd"}) {
    const int fd = std::stoi(entry.path().filename());
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET ||
        ntohs(bound.sin_port) != local_port) {
      continue;
    }
    const int on = 1;
    return setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
  }
  return false;
}

TEST(LoopbackPort, ReadsOnAfterTheReceiveFailsForAPageThatWentAway) {
  auto runtime = Runtime::start().value();
  std::optional<LoopbackPort> port;
  std::optional<udp::Socket> page;
  std::promise<Bytes> heard;
  ASSERT_TRUE(runtime->run([&] {
    port.emplace(LoopbackPort::open(*runtime).value());
    ASSERT_TRUE(report_refusals_on(port->number()));
    port->listen([&](const SocketAddress&, ByteView datagram) {
      if (datagram.size() == 1 && datagram[0] == 2) heard.set_value(Bytes(datagram.begin(), datagram.end()));
    });
    // The page's port, closed again: what is sent there comes back as a refusal that fails the next receive.
    auto gone = udp::bind_socket(runtime->io(), {IpAddress::v4(127, 0, 0, 1), 0}).value();
    port->set_page(from_endpoint(gone.local_endpoint()));
    gone.close();
    const Bytes first{1};
    port->send(first);
    page.emplace(udp::bind_socket(runtime->io(), {IpAddress::v4(127, 0, 0, 1), 0}).value());
  }));
  // Later than the refusal, which the system has queued by the time the send returned.
  ASSERT_TRUE(runtime->run([&] {
    std::error_code ignored;
    const Bytes second{2};
    page->send_to(asio::buffer(second), to_endpoint<asio::ip::udp>({IpAddress::v4(127, 0, 0, 1), port->number()}), 0,
                  ignored);
  }));
  auto future = heard.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds{10}), std::future_status::ready);
  EXPECT_EQ(future.get(), Bytes{2});
  ASSERT_TRUE(runtime->run([&] {
    port.reset();
    page.reset();
  }));
}

}  // namespace
}  // namespace tvq::ffi
