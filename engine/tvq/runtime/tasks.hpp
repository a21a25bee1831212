#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/time.hpp"
#include "tvq/runtime/public_hosts.hpp"
#include "tvq/runtime/runtime.hpp"

// What coroutines on the runtime are written with. None of it may be used from another thread, except `spawn`.
namespace tvq {

template <class T = void>
using Task = asio::awaitable<T>;

/// Starts a task that nobody waits for. One that still waits when the runtime stops is never resumed.
void spawn(asio::io_context& io, Task<> task);

/// Makes an operation awaitable, with its failure in `error`: `co_await socket.async_wait(what, into(error))`.
[[nodiscard]] inline auto into(std::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

Task<> sleep_for(Micros length);

/// A sleep that can be cut short, for one task. A wake-up that finds the task busy ends its next sleep.
class WakeSignal {
 public:
  explicit WakeSignal(asio::io_context& io) : timer_(io) {}

  /// True when woken.
  Task<bool> sleep(Micros at_most);
  void wake();

 private:
  asio::steady_timer timer_;
  bool woken_ = false;
};

/// Calls `expire` unless it is destroyed in time. That is meant to cancel or close whatever the task waits on.
class TimeLimit {
 public:
  TimeLimit(const asio::any_io_executor& executor, Micros limit, std::function<void()> expire);

 private:
  asio::steady_timer timer_;
  std::shared_ptr<std::function<void()>> expire_;
};

/// The addresses of a host, looked up off the runtime's thread; none after a failure or once `limit` has passed.
Task<std::vector<SocketAddress>> resolve(Runtime& runtime, HostPort host, Micros limit);

}  // namespace tvq
