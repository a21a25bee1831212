#pragma once

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq::sim {

/// For the simulator's tables, which are looked up for every datagram: cheaper than the engine's keyed hash, and
/// nobody here chooses the addresses to collide.
struct AddressHash {
  std::size_t operator()(const IpAddress& ip) const {
    std::array<std::uint64_t, 2> words{};
    std::memcpy(words.data(), ip.bytes().data(), ip.bytes().size());
    std::uint64_t mixed = (words[0] ^ (words[1] * 0x9e3779b97f4a7c15U) ^ ip.bytes().size()) * 0xff51afd7ed558ccdU;
    return mixed ^ (mixed >> 32U);
  }
  std::size_t operator()(const SocketAddress& address) const { return (*this)(address.ip) * 31 + address.port; }
  std::size_t operator()(const std::pair<SocketAddress, SocketAddress>& pair) const {
    return (*this)(pair.first) * 31 + (*this)(pair.second);
  }
};

enum class NatKind : std::uint8_t {
  FullCone,             ///< One outside port for each socket, open to everybody.
  Cone,                 ///< One outside port for each socket, open to the addresses that it has sent to.
  SymmetricSequential,  ///< The next outside port for each socket and destination.
  SymmetricRandom,      ///< A random outside port for each socket and destination.
};

/// A home router. The cone kinds keep a socket's port where they can.
class Nat {
 public:
  Nat(NatKind kind, const IpAddress& ip, RandomSource& random) : kind_(kind), ip_(ip), random_(random) {}

  [[nodiscard]] const IpAddress& ip() const { return ip_; }

  /// A mapping that has sent nothing for this long is gone, and its port is free again. By default they last.
  void set_timeout(Micros timeout) { timeout_ = timeout; }

  /// Forgets every mapping, as a restart of the router does.
  void reset();

  /// The source address that the outside sees; none when every port is taken, and the datagram is dropped.
  [[nodiscard]] std::optional<SocketAddress> outbound(Instant now, const SocketAddress& inside,
                                                      const SocketAddress& to);
  /// The socket that gets a datagram sent to an outside port, if it is let in.
  [[nodiscard]] std::optional<SocketAddress> inbound(Instant now, const SocketAddress& from, std::uint16_t port) const;
  [[nodiscard]] std::optional<SocketAddress> inside_of(std::uint16_t port) const;

 private:
  using Socket = std::pair<SocketAddress, SocketAddress>;
  struct Mapping {
    /// Its key in `ports_`.
    Socket socket;
    std::unordered_set<SocketAddress, AddressHash> contacted;
    Instant last_sent;
  };

  [[nodiscard]] bool is_symmetric() const { return kind_ >= NatKind::SymmetricSequential; }
  [[nodiscard]] bool has_expired(const Mapping& mapping, Instant now) const {
    return now - mapping.last_sent >= timeout_;
  }
  [[nodiscard]] std::optional<std::uint16_t> free_port(Instant now, std::uint16_t inside_port);
  /// Forgets the mappings that have expired, once the table has doubled since the last time.
  void sweep(Instant now, bool at_once = false);

  NatKind kind_;
  IpAddress ip_;
  RandomSource& random_;
  Micros timeout_ = Micros::max();

  // Looked up for every datagram, and never walked.
  std::unordered_map<std::uint16_t, Mapping> mappings_;
  /// By socket and, for the symmetric kinds, destination.
  std::unordered_map<Socket, std::uint16_t, AddressHash> ports_;
  std::uint16_t next_port_ = 20'000;
  std::size_t swept_size_ = 0;
};

}  // namespace tvq::sim
