#pragma once

#include "tvq/runtime/tasks.hpp"

namespace tvq::portmap {

/// What the task asks of the run loop and tells the client.
struct Hooks {
  std::function<std::uint16_t()> port;
  /// While the address is protected, the router hears nothing.
  std::function<bool()> is_protected;
  /// The outcome of each round: where the port is reached from outside, if anywhere.
  std::function<void(std::optional<SocketAddress>)> report;
};

/// Keeps the engine's port forwarded by the home router: by PCP, else NAT-PMP, else UPnP. Every renewal is a new
/// round, and so is a wake-up.
Task<> run_task(asio::io_context& io, WakeSignal& wake, Hooks hooks);

}  // namespace tvq::portmap
