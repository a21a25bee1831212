/*
 * Translates between inside sockets and outside ports with two tables kept in step: `ports_` leads
 * from a socket to its port, `mappings_` from the port back to the socket and the addresses it has
 * sent to. Outbound datagrams create and refresh mappings, while inbound ones only look them up
 * and so do not prolong them. An expired mapping stops working at once, but its entries stay until
 * a sweep or until its socket sends again.
 */
#include "support/nat.hpp"

namespace tvq::sim {
namespace {

constexpr std::uint16_t first_port = 1024;

}  // namespace

void Nat::reset() {
  mappings_.clear();
  ports_.clear();
  swept_size_ = 0;
}

void Nat::sweep(Instant now, bool at_once) {
  // After a sweep that left 100 mappings, the next one waits for 200, which spreads the cost of
  // walking the table. Below 64 none runs unless `at_once` asks for it.
  if (!at_once && mappings_.size() < std::max<std::size_t>(2 * swept_size_, 64)) return;
  std::erase_if(mappings_, [&](const auto& mapping) {
    if (!has_expired(mapping.second, now)) return false;
    ports_.erase(mapping.second.socket);
    return true;
  });
  swept_size_ = mappings_.size();
}

std::optional<std::uint16_t> Nat::free_port(Instant now, std::uint16_t inside_port) {
  const auto next = [&] {
    // The counter wraps from 65535 to 0, and the loop below then skips ahead to `first_port`.
    return kind_ == NatKind::SymmetricRandom ? static_cast<std::uint16_t>(random_.next_u32()) : next_port_++;
  };
  constexpr std::size_t ports = 65'536 - first_port;
  // With all 64,512 ports taken the search below would never end, so expired mappings go first,
  // whatever the table's growth, and failing that there is no port.
  if (mappings_.size() >= ports) sweep(now, true);
  if (mappings_.size() >= ports) return std::nullopt;
  std::uint16_t port = is_symmetric() ? next() : inside_port;
  while (port < first_port || mappings_.contains(port)) port = next();
  return port;
}

std::optional<SocketAddress> Nat::outbound(Instant now, const SocketAddress& inside, const SocketAddress& to) {
  // The cone kinds leave the destination blank, so that one entry serves them all.
  const Socket socket{inside, is_symmetric() ? to : SocketAddress{}};
  if (const auto known = ports_.find(socket); known != ports_.end()) {
    Mapping& mapping = mappings_.at(known->second);
    if (!has_expired(mapping, now)) {
      mapping.contacted.insert(to);
      mapping.last_sent = now;
      return SocketAddress{ip_, known->second};
    }
    mappings_.erase(known->second);
    ports_.erase(known);
  }
  sweep(now);
  const auto port = free_port(now, inside.port);
  if (!port) return std::nullopt;
  ports_.emplace(socket, *port);
  mappings_[*port] = {socket, {to}, now};
  return SocketAddress{ip_, *port};
}

std::optional<SocketAddress> Nat::inbound(Instant now, const SocketAddress& from, std::uint16_t port) const {
  const auto mapping = mappings_.find(port);
  if (mapping == mappings_.end() || has_expired(mapping->second, now)) return std::nullopt;
  if (kind_ != NatKind::FullCone && !mapping->second.contacted.contains(from)) return std::nullopt;
  return mapping->second.socket.first;
}

// Takes no time and no sender, so it applies neither expiry nor filtering: an expired mapping is
// still found until it is removed.
std::optional<SocketAddress> Nat::inside_of(std::uint16_t port) const {
  const auto mapping = mappings_.find(port);
  if (mapping == mappings_.end()) return std::nullopt;
  return mapping->second.socket.first;
}

}  // namespace tvq::sim
