#pragma once

#include "tvq/client/routes/neighbours.hpp"

namespace tvq {

/// Whoever is at the other end of a contact or an invite.
struct Counterpart {
  MeetingKeys keys;
  /// Unknown to an inviter. When it is known, a handshake with anybody else fails.
  std::optional<IdentityKey> identity;
  /// We start handshakes. An inviter does not: only it would accept one.
  bool dials = false;
  /// When both sides name a relay, ours is used.
  bool decides_relay = false;
  /// It holds our account's root, so our address is no secret from it.
  bool own_account = false;
};

/// Attempts to reach peers: dialling, hole punching, signalling through relays, and falling back to them.
class Routes {
 public:
  Routes(Context& context, Contacts& contacts, const Protect& protect, Addresses& addresses, Sessions& sessions,
         ConnectLog& progress, Neighbours& neighbours);

  /// Nothing for a peer that is not a contact in use.
  [[nodiscard]] std::optional<Counterpart> counterpart(const IdentityKey& contact) const;
  /// What it may know of our addresses.
  [[nodiscard]] AddrCandidates candidates_for(const Counterpart& who) const;

  // Attempts.

  /// Acts on the addresses that a peer has published.
  void attempt_connections(Instant now, const Counterpart& who, const AddrCandidates& theirs);
  /// Looks for a direct path for a session that exists.
  void refresh_path(Instant now, const Counterpart& who, const AddrCandidates& theirs);
  /// Dials the addresses that an invite names, and meets the inviter at its relay or else punches towards them.
  void approach(Instant now, const Counterpart& who, std::span<const SocketAddress> addresses,
                const std::optional<SocketAddress>& relay);
  /// Meets a peer at the relay where it waits.
  void add_invite_route(Instant now, const SocketAddress& relay, const Counterpart& who);

  /// Dials a contact that was recognised in the local network, or asks the user whether we may.
  void offline_connect_contact(Instant now, const IdentityKey& peer, const SocketAddress& address);

  /// Of the addresses that an invite names, the ones that its redeemer may dial.
  [[nodiscard]] std::vector<SocketAddress> invite_targets(const Counterpart& who,
                                                          std::span<const SocketAddress> addresses) const;
  /// Of these addresses, the ones that we may send to in order to reach the peer.
  [[nodiscard]] std::vector<SocketAddress> usable(const Counterpart& who,
                                                  std::span<const SocketAddress> addresses) const;

  /// Ends the attempts made with this key.
  void stop_attempts(const PskId& psk_id);
  /// Ends the attempts to reach those who may no longer see our address. They start again by relay.
  void stop_forbidden_attempts();
  /// From `when` on, keeps looking for a direct path while the peer's session is relayed.
  void schedule_upgrade(Instant when, const IdentityKey& peer);
  /// Makes the next tick dial the contacts without a session.
  void hurry_reconnect(Instant now) { next_reconnect_ = std::min(next_reconnect_, now); }
  void on_network_changed(Instant now);

  // Waiting at a relay.

  /// Stays bound at the relay for whoever redeems an invite.
  void await_at(Instant now, const SocketAddress& relay, const Counterpart& who, Instant until);
  /// Binds the contact's token at the home relay, if there is one.
  void await_contact(Instant now, const Contact& contact);
  /// Stops waiting and trying under these keys. A session that runs through their binding keeps it.
  void forget(const MeetingKeys& keys);

  // What the node reports.

  void on_relay_registered(Instant now, const node::RelayRegistered& registered);
  void on_signal(Instant now, const node::ServiceData& signal);
  void on_probe_answered(Instant now, const node::ProbeAnswered& answer);
  void on_probe_expired(Instant now, const node::ProbeExpired& expired);

  /// Whether the path runs through two relays.
  [[nodiscard]] bool is_chained(const PacketPath& path) const;
  /// One line on the last decision about how to reach somebody.
  [[nodiscard]] const std::optional<std::string>& last_diagnosis() const { return last_diagnosis_; }

  /// Gives up the relay bindings that nothing uses any more.
  void maintain(Instant now);
  /// While files are `transferring`, a relayed session tries for a direct path at an even pace.
  void tick(Instant now, bool transferring);
  [[nodiscard]] Deadline next_deadline() const;
  /// When the relayed session with the peer next tries for a direct path.
  [[nodiscard]] Deadline upgrade_due(const IdentityKey& peer) const;

 private:
  /// Neither nonsense nor ours, nor a private one that must wait for the internet.
  [[nodiscard]] bool may_send_to(const SocketAddress& address) const;

  struct Route {
    Counterpart who;
    /// The binding that carries signals, and the session if all else fails.
    std::optional<PacketPath> relay;
    Instant hold_until;

    /// A session exists; the route only looks for a better path.
    bool upgrade = false;
    /// We have yet to hear the peer's addresses through the relay.
    bool asking = false;
    bool punching = false;
    bool fallback_done = false;

    Instant last_signal;
    Deadline next_signal;
    Deadline fallback_at;
  };

  struct Awaited {
    Counterpart who;
    SocketAddress relay;
    Instant until;
  };

  struct Upgrade {
    std::uint32_t attempts = 0;
    Instant due;
  };

  [[nodiscard]] bool may_go_direct(const Counterpart& who) const;
  [[nodiscard]] bool in_session(const Counterpart& who) const;
  [[nodiscard]] Route* route_bound_as(const BindingKey& key);
  /// Everybody who might send a signal under this key.
  [[nodiscard]] std::vector<Counterpart> counterparts_bound_as(const BindingKey& key) const;
  [[nodiscard]] std::optional<SocketAddress> standing_relay(const BindingKey& key) const;

  Route& hold(Instant now, const Counterpart& who);
  void bind(Instant now, Route& route, const SocketAddress& relay);
  void bind_common_relay(Instant now, Route& route, const AddrCandidates& ours, const AddrCandidates& theirs);
  [[nodiscard]] SpraySettings spray_for(const Counterpart& who, const AddrCandidates& ours,
                                        const AddrCandidates& theirs) const;
  bool punch(Instant now, Route& route, const AddrCandidates& theirs, const SpraySettings& spray);
  void dial(Instant now, const Counterpart& who, const PacketPath& path);
  void send_addr_update(Instant now, Route& route);
  void on_addr_update(Instant now, const Counterpart& who, const PacketPath& via, const AddrCandidates& theirs);
  void fall_back_to_relay(Instant now, Route& route);
  void move_session(Instant now, const IdentityKey& peer, const SocketAddress& address);
  void report_no_way(Instant now, const Counterpart& who, bool blocked);

  void tick_routes(Instant now);
  void tick_upgrades(Instant now, bool transferring);
  /// False when there is nothing to upgrade any more.
  [[nodiscard]] bool try_upgrade(Instant now, const IdentityKey& peer);
  void reconnect(Instant now);

  Context& context_;
  Node& node_;
  Contacts& contacts_;
  const Protect& protect_;
  Addresses& addresses_;
  Sessions& sessions_;
  ConnectLog& progress_;
  Neighbours& neighbours_;

  /// By relay token.
  std::map<BindingKey, Route> routes_;
  std::map<BindingKey, Awaited> awaited_;
  /// Keys that may be bound at a relay where they do not belong for good; true for a chain.
  std::map<BindingKey, bool> borrowed_;
  std::map<IdentityKey, Upgrade> upgrades_;
  Instant next_reconnect_;
  std::optional<std::string> last_diagnosis_;
};

}  // namespace tvq
