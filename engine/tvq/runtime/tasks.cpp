#include "tvq/runtime/tasks.hpp"

#include <asio/co_spawn.hpp>
#include <netdb.h>

#include "tvq/runtime/sockets.hpp"

namespace tvq {
namespace {

/// Blocks for as long as the system's resolver likes.
std::vector<SocketAddress> look_up(const HostPort& host) {
  const addrinfo hints{.ai_socktype = SOCK_DGRAM};
  addrinfo* first = nullptr;
  if (getaddrinfo(host.host.c_str(), std::to_string(host.port).c_str(), &hints, &first) != 0) return {};
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner{first, freeaddrinfo};

  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
    asio::ip::udp::endpoint endpoint;
    std::memcpy(endpoint.data(), entry->ai_addr, std::min<std::size_t>(entry->ai_addrlen, endpoint.capacity()));
    addresses.push_back(from_endpoint(endpoint));
  }
  return addresses;
}

}  // namespace

void spawn(asio::io_context& io, Task<> task) {
  asio::co_spawn(io, std::move(task), [](const std::exception_ptr& failure) {
    if (failure) std::rethrow_exception(failure);
  });
}

Task<> sleep_for(Micros length) {
  asio::steady_timer timer{co_await asio::this_coro::executor, length};
  co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> WakeSignal::sleep(Micros at_most) {
  if (!woken_) {
    std::error_code cancelled;
    timer_.expires_after(at_most);
    co_await timer_.async_wait(into(cancelled));
  }
  co_return std::exchange(woken_, false);
}

void WakeSignal::wake() {
  woken_ = true;
  timer_.cancel();
}

TimeLimit::TimeLimit(const asio::any_io_executor& executor, Micros limit, std::function<void()> expire)
    : timer_(executor, limit), expire_(std::make_shared<std::function<void()>>(std::move(expire))) {
  // A timer that has fired can no longer be cancelled, though its handler may still be waiting to run.
  timer_.async_wait([armed = std::weak_ptr{expire_}](std::error_code) {
    if (const auto action = armed.lock()) (*action)();
  });
}

Task<std::vector<SocketAddress>> resolve(Runtime& runtime, HostPort host, Micros limit) {
  if (const auto ip = IpAddress::parse(host.host)) co_return std::vector{SocketAddress{*ip, host.port}};

  struct Lookup {
    WakeSignal done;
    std::vector<SocketAddress> addresses;
  };
  const auto lookup = std::make_shared<Lookup>(Lookup{WakeSignal{runtime.io()}, {}});
  runtime.offload([host] { return look_up(host); },
                  [waiting = std::weak_ptr{lookup}](std::vector<SocketAddress> found) {
                    if (const auto wanted = waiting.lock()) {
                      wanted->addresses = std::move(found);
                      wanted->done.wake();
                    }
                  });
  co_await lookup->done.sleep(limit);
  co_return std::move(lookup->addresses);
}

}  // namespace tvq
