#pragma once

#include "tvq/runtime/tasks.hpp"

namespace tvq::udp {

/// What the task asks of the client, which sends the requests and keeps the answers.
struct StunHooks {
  /// The time until the next probe is due; nothing while probing is not allowed.
  std::function<std::optional<Micros>()> wait;
  /// Must put the next probe off, even when no server could be resolved.
  std::function<void(std::span<const SocketAddress> servers)> probe;
};

/// Whenever a probe is due, resolves a few of the servers, chosen at random, and has them asked.
Task<> stun_task(Runtime& runtime, std::vector<HostPort> servers, WakeSignal& wake, StunHooks hooks);

}  // namespace tvq::udp
