#pragma once

#include "tvq/client/sessions.hpp"
#include "tvq/discovery/onion.hpp"

namespace tvq {

/// The onion node at work: its settings, its announcements, and its packets, which travel inside sessions.
class OnionRouting {
 public:
  /// A contact's announcement outlives its session, so a path may lead to somebody who has gone. After this many
  /// messages without an answer, that is taken to be so.
  static constexpr std::uint32_t max_unanswered = 32;

  OnionRouting(Context& context, const Contacts& contacts, Sessions& sessions);

  [[nodiscard]] OnionMode mode() const { return node_.mode(); }
  void set_onion_mode(Instant now, OnionMode mode);
  /// Whether the user offers to relay. It is done only while the power state allows it.
  [[nodiscard]] bool offers_relay() const { return offers_relay_; }
  void set_onion_relay(bool on);

  [[nodiscard]] const OnionNode::Counters& counters() const { return node_.counters(); }

  // Announcements.

  /// Tells the peer our list, and the others if it has changed. For a new session, or a request just accepted.
  void greet(const IdentityKey& peer);
  /// Notices sessions that have ended. It costs nothing when none has.
  void follow_sessions();
  /// Tells every peer our list if it has changed.
  void refresh_onion_announcement();
  void on_node_list(const IdentityKey& peer, ByteView list);
  void forget(const IdentityKey& peer);

  // Messages.

  /// Whether a message to the contact would go by onion.
  [[nodiscard]] bool has_onion_path(const IdentityKey& peer) const;
  /// Whether any packet went out. A receipt goes through a reply block if one is held and it fits.
  [[nodiscard]] bool send_onion(const IdentityKey& peer, ByteView message, bool is_receipt);
  [[nodiscard]] std::optional<OnionReceived> receive_onion_packet(Instant now, ByteView packet);

  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const;
  /// Sends cover whenever a connection has had to probe its peer.
  void maintain(Instant now);

 private:
  [[nodiscard]] OnionPower power() const;
  [[nodiscard]] bool may_send_to(const IdentityKey& peer) const;
  [[nodiscard]] bool keeps_own_time() const { return mode() == OnionMode::Maximal && node_.has_relay_peer(); }
  void update_peers();
  /// False when the list is as it was.
  bool announce_if_changed();
  void announce_to(const IdentityKey& peer);
  bool send_onion_packet(const OnionDatagram& datagram);
  void send_cover(std::span<const CoverKind> kinds);

  Context& context_;
  const Contacts& contacts_;
  Sessions& sessions_;
  OnionNode node_;

  bool offers_relay_;
  Bytes announced_;
  std::size_t sessions_seen_ = 0;
  std::map<IdentityKey, std::uint32_t> unanswered_;
  std::uint64_t probes_seen_ = 0;
  Instant last_tick_;
};

}  // namespace tvq
