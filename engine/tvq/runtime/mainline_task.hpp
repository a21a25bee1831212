#pragma once

#include "tvq/runtime/tasks.hpp"

namespace tvq::udp {

/// Looks up the names of the Mainline bootstrap nodes, off the engine's thread, and hands over their IPv4 addresses
/// found so far after each name: at the start, again whenever woken (after a change of network), and an hour later.
/// Ends at once when none is given.
Task<> mainline_bootstrap_task(Runtime& runtime, std::vector<HostPort> hosts, WakeSignal& wake,
                               std::function<void(std::vector<SocketAddress>)> found);

}  // namespace tvq::udp
