#include "tvq/runtime/mainline_task.hpp"

namespace tvq::udp {
namespace {

constexpr Micros lookup_limit = 5s;
constexpr Micros retry_interval = 60s;
constexpr Micros refresh_interval = 1h;

}  // namespace

Task<> mainline_bootstrap_task(Runtime& runtime, std::vector<HostPort> hosts, WakeSignal& wake,
                               std::function<void(std::vector<SocketAddress>)> found) {
  if (hosts.empty()) co_return;
  // Addresses need no look-up, and a name that takes long holds up only the names after it.
  std::ranges::stable_partition(hosts, [](const HostPort& host) { return IpAddress::parse(host.host).has_value(); });
  for (;;) {
    std::vector<SocketAddress> addresses;
    for (const HostPort& host : hosts) {
      const std::size_t before = addresses.size();
      for (const SocketAddress& address : co_await resolve(runtime, host, lookup_limit)) {
        if (address.ip.is_v4() && std::ranges::find(addresses, address) == addresses.end()) {
          addresses.push_back(address);
        }
      }
      // An empty answer keeps what an earlier look-up found.
      if (addresses.size() > before) found(addresses);
    }
    co_await wake.sleep(addresses.empty() ? retry_interval : refresh_interval);
  }
}

}  // namespace tvq::udp
