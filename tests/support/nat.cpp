#include "support/nat.hpp"

namespace tvq::sim {
namespace {

constexpr std::uint16_t first_port = 1024;

}  // namespace

void Nat::reset() {
  mappings_.clear();
  ports_.clear();
}

std::uint16_t Nat::free_port(std::uint16_t inside_port) {
  const auto next = [&] {
    return kind_ == NatKind::SymmetricRandom ? static_cast<std::uint16_t>(random_.next_u32()) : next_port_++;
  };
  std::uint16_t port = is_symmetric() ? next() : inside_port;
  while (port < first_port || mappings_.contains(port)) port = next();
  return port;
}

SocketAddress Nat::outbound(Instant now, const SocketAddress& inside, const SocketAddress& to) {
  const auto [known, is_new] = ports_.try_emplace({inside, is_symmetric() ? to : SocketAddress{}});
  std::uint16_t& port = known->second;
  if (is_new || now - mappings_.at(port).last_sent >= timeout_) {
    mappings_.erase(port);
    port = free_port(inside.port);
  }
  Mapping& mapping = mappings_[port];
  mapping.inside = inside;
  mapping.contacted.insert(to);
  mapping.last_sent = now;
  return {ip_, port};
}

std::optional<SocketAddress> Nat::inbound(Instant now, const SocketAddress& from, std::uint16_t port) const {
  const auto mapping = mappings_.find(port);
  if (mapping == mappings_.end() || now - mapping->second.last_sent >= timeout_) return std::nullopt;
  if (kind_ != NatKind::FullCone && !mapping->second.contacted.contains(from)) return std::nullopt;
  return mapping->second.inside;
}

std::optional<SocketAddress> Nat::inside_of(std::uint16_t port) const {
  const auto mapping = mappings_.find(port);
  if (mapping == mappings_.end()) return std::nullopt;
  return mapping->second.inside;
}

}  // namespace tvq::sim
