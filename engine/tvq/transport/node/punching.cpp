#include "tvq/transport/node/punching.hpp"

namespace tvq {
namespace {

/// Meeting by chance takes longer than meeting at a known port.
constexpr Micros spray_window = 6s;
constexpr std::uint32_t sprayed_per_burst = 128;
constexpr std::uint16_t first_sprayed_port = 1024;
constexpr std::uint16_t sprayed_ports = 64'511;

// Extra sockets only have to keep their mappings open, so they send less often and to fewer addresses.
constexpr std::uint32_t bursts_per_extra_round = 5;
constexpr std::size_t extra_targets = 2;

}  // namespace

void HolePuncher::start(Instant now, const BindingKey& key, std::vector<SocketAddress> targets,
                        const SpraySettings& spray) {
  const auto id = crypto::hkdf<node::ProbeId>("tvq/v1/punch", key, "");
  const bool by_chance = spray.base || spray.extra_sockets > 0;
  const Micros life = by_chance ? std::max(config_.probe_window, spray_window) : config_.probe_window;
  probes_[id] = {key, std::move(targets), spray, now + life};
  live_.set(id, now);
  step_probes(now);
}

void HolePuncher::on_probe(const SocketAddress& from, ByteView body) {
  if (body.size() <= node::ProbeId::size()) return;
  const auto id = node::ProbeId::from_prefix(body);
  const auto probe = probes_.find(id);
  if (probe == probes_.end()) return;

  if (body[id.size()] == 0) out_.send(from, node::probe_packet(id, true));
  if (std::exchange(probe->second.done, true)) return;
  live_.erase(id);
  out_.raise(node::ProbeAnswered{probe->second.key, from});
}

void HolePuncher::step_probes(Instant now) {
  while (const auto id = live_.pop_due(now)) {
    Probe& probe = probes_.at(*id);
    if (now >= probe.expiry) {
      probe.done = true;
      out_.raise(node::ProbeExpired{probe.key});
    } else {
      send_burst(*id, probe);
      live_.set(*id, std::min(probe.expiry, now + config_.probe_interval));
    }
  }
}

void HolePuncher::send_burst(const node::ProbeId& id, Probe& probe) {
  const Bytes packet = node::probe_packet(id, false);
  for (const SocketAddress& target : probe.targets) out_.send(target, packet);

  SpraySettings& spray = probe.spray;
  for (std::uint32_t sent = 0; spray.base && spray.budget > 0 && sent < sprayed_per_burst; ++sent, --spray.budget) {
    out_.send({*spray.base, static_cast<std::uint16_t>(first_sprayed_port + random_.below(sprayed_ports))}, packet);
  }

  if (probe.bursts++ % bursts_per_extra_round != 0) return;
  const auto targets = std::span{probe.targets}.first(std::min(probe.targets.size(), extra_targets));
  for (std::size_t socket = 0; socket < spray.extra_sockets; ++socket) {
    for (const SocketAddress& target : targets) out_.extra_packets.push_back({socket, {target, packet}});
  }
}

std::uint16_t HolePuncher::extra_sockets_wanted() const {
  std::uint16_t wanted = 0;
  for (const auto& [due, id] : live_.entries()) wanted = std::max(wanted, probes_.at(id).spray.extra_sockets);
  return wanted;
}

}  // namespace tvq
