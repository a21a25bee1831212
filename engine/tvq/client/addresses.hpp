#pragma once

#include "tvq/client/keepalive.hpp"
#include "tvq/client/protect.hpp"
#include "tvq/client/reach_record.hpp"
#include "tvq/transport/nat.hpp"
#include "tvq/transport/stun.hpp"

namespace tvq {

/// Where we are: our addresses as interfaces, routers, servers and peers tell them, and the relay that fronts for us.
class Addresses {
 public:
  Addresses(Context& context, const Protect& protect);

  /// Mapped, reflexive and local addresses, in that order; at most 8.
  [[nodiscard]] std::vector<SocketAddress> own_addresses() const;
  [[nodiscard]] bool is_own(const SocketAddress& address) const;

  [[nodiscard]] AddrCandidates own_addr_candidates() const;
  /// What a peer who may not see our address gets: the relay, if there is one.
  [[nodiscard]] AddrCandidates hidden_candidates() const;
  [[nodiscard]] AddrCandidates addr_candidates_for(const std::optional<IdentityKey>& peer) const;

  [[nodiscard]] NatProfile nat_info() const;
  /// The address that at least two observers agree on.
  [[nodiscard]] std::optional<SocketAddress> public_address() const;
  /// "mapped", "symmetric-seq", "symmetric-random", "unknown", "open", "full-cone" or "cone".
  [[nodiscard]] std::string_view nat_type_name() const;
  /// Whether a stranger's datagram would get here.
  [[nodiscard]] bool is_publicly_reachable() const;

  /// Oldest first, one for each observer.
  [[nodiscard]] std::span<const Observation> observations() const { return observations_; }
  /// An observer that is not vouched for, such as any DHT node, counts for the NAT's behaviour, but the address it
  /// reports is handed to contacts only once another observer has seen it too.
  void note_observed(Instant now, const SocketAddress& observer, const SocketAddress& address, bool vouched = true);

  [[nodiscard]] const std::optional<SocketAddress>& mapped() const { return mapped_; }
  /// The port-mapping task's report. No mapping counts while protection is on.
  void set_mapped_addr(Instant now, std::optional<SocketAddress> address);

  // Relays.

  [[nodiscard]] const std::optional<SocketAddress>& home_relay() const { return context_.config.relay; }
  void adopt_home_relay(const SocketAddress& relay);

  /// A DHT node that serves others, chosen when a relay is needed.
  [[nodiscard]] const std::optional<SocketAddress>& helper() const { return helper_; }
  void set_helper(const std::optional<SocketAddress>& helper);

  /// The relay that we name to others.
  [[nodiscard]] std::optional<SocketAddress> relay() const { return home_relay() ? home_relay() : helper_; }

  // STUN.

  /// The time left until the next probe; nothing while protection forbids probing.
  [[nodiscard]] std::optional<Micros> stun_wait(Instant now) const;
  /// Queues a request to each of the first four servers, and returns how many.
  std::size_t stun_probe(Instant now, std::span<const SocketAddress> servers);
  /// False when the datagram answers no request of ours.
  [[nodiscard]] bool offer_stun(Instant now, const SocketAddress& from, ByteView datagram);

  void on_network_changed();
  void on_protection_changed(Instant now);

  [[nodiscard]] KeepaliveLearner& keepalive() { return keepalive_; }
  [[nodiscard]] const KeepaliveLearner& keepalive() const { return keepalive_; }

 private:
  struct StunPending {
    SocketAddress server;
    Instant sent;
  };

  /// Whether the address that `seen` reports may be handed on: an unvouched observer needs another to agree.
  [[nodiscard]] bool is_vouched(const Observation& seen) const;
  [[nodiscard]] bool is_local(const SocketAddress& address) const;
  [[nodiscard]] bool is_open() const;
  void update_forward_relay();
  void probe_again();

  Context& context_;
  const Protect& protect_;

  std::vector<Observation> observations_;
  std::optional<SocketAddress> mapped_;
  std::optional<SocketAddress> helper_;
  std::map<stun::TransactionId, StunPending> stun_pending_;
  Instant stun_deadline_;
  KeepaliveLearner keepalive_;
};

/// Appends the address unless the list has it.
void add_address(std::vector<SocketAddress>& list, const SocketAddress& address);

}  // namespace tvq
