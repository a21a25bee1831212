#include "tvq/transport/nat.hpp"

#include <map>
#include <set>

namespace tvq {
namespace {

constexpr std::size_t max_recent_ports = 8;
constexpr std::uint32_t near_step = 64;
constexpr std::uint32_t small_step = 16;

std::uint32_t port_step(const std::set<std::uint16_t>& ports) {
  std::vector<std::uint32_t> steps;
  for (auto low = ports.begin(), high = std::next(low); high != ports.end(); low = high++)
    steps.push_back(*high - *low);
  if (std::ranges::max(steps) <= near_step) return 1;
  const auto small = std::ranges::count_if(steps, [](std::uint32_t step) { return step <= small_step; });
  return small * 3 < std::ssize(steps) * 2 ? 0 : std::ranges::min(steps);
}

}  // namespace

NatProfile classify_nat(std::span<const Observation> observations, bool full_cone_hint) {
  NatProfile profile{.full_cone_hint = full_cone_hint};
  std::map<IpAddress, std::vector<std::uint16_t>> ports_by_ip;
  for (const Observation& seen : observations) ports_by_ip[seen.mapped.ip].push_back(seen.mapped.port);

  const auto main = std::ranges::max_element(ports_by_ip, {}, [](const auto& entry) { return entry.second.size(); });
  // One witness is not enough.
  if (main == ports_by_ip.end() || main->second.size() < 2) return profile;

  const auto& [ip, ports] = *main;
  const std::set<std::uint16_t> distinct(ports.begin(), ports.end());
  if (distinct.size() == 1) {
    profile.external_ip = ip;
    return profile;
  }
  profile.symmetric = true;
  profile.recent_ports.assign(ports.end() - std::min<std::ptrdiff_t>(std::ssize(ports), max_recent_ports), ports.end());
  profile.port_step = port_step(distinct);
  profile.latest_ip = observations.back().mapped.ip;
  return profile;
}

}  // namespace tvq
