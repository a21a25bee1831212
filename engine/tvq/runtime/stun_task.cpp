#include "tvq/runtime/stun_task.hpp"

#include "tvq/foundation/random.hpp"

namespace tvq::udp {
namespace {

constexpr std::size_t servers_per_probe = 3;
constexpr Micros lookup_limit = 700ms;
constexpr Micros longest_sleep = 1h;

Task<std::vector<SocketAddress>> pick_servers(Runtime& runtime, std::vector<HostPort> servers) {
  os_random().shuffle(servers);
  servers.resize(std::min(servers.size(), servers_per_probe));

  std::vector<SocketAddress> picked;
  for (const HostPort& server : servers) {
    const std::vector<SocketAddress> found = co_await resolve(runtime, server, lookup_limit);
    const auto v4 = std::ranges::find_if(found, &IpAddress::is_v4, &SocketAddress::ip);
    if (v4 != found.end()) picked.push_back(*v4);
  }
  co_return picked;
}

}  // namespace

Task<> stun_task(Runtime& runtime, std::vector<HostPort> servers, WakeSignal& wake, StunHooks hooks) {
  for (;;) {
    if (const Micros wait = hooks.wait().value_or(longest_sleep); wait > Micros::zero()) {
      co_await wake.sleep(std::min(wait, longest_sleep));
    } else {
      hooks.probe(co_await pick_servers(runtime, servers));
    }
  }
}

}  // namespace tvq::udp
