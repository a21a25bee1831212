#pragma once

#include "tvq/discovery/onion/cover.hpp"
#include "tvq/discovery/onion/mix_queue.hpp"
#include "tvq/discovery/onion/paths.hpp"
#include "tvq/discovery/onion/reassembly.hpp"

namespace tvq {

/// A whole message from a contact, or its answer through one of our reply blocks.
struct OnionReceived {
  IdentityKey contact;
  Bytes message;
};

/// Sender, relay and recipient of onion packets. It knows nothing of how a datagram gets to its first hop.
/// Every failure is silent: nothing is built, or the packet is dropped.
class OnionNode {
 public:
  static constexpr std::size_t max_contacts = 4096;
  static constexpr std::size_t max_issued_blocks = 4096;
  static constexpr std::size_t max_held_blocks = 8;
  static constexpr std::size_t max_reply = sphinx::Data::size() - sizeof(std::uint16_t);
  static constexpr Micros max_mix_delay = 5s;

  struct Counters {
    /// The relays on the first path of the last message; 0 when it found none.
    std::uint64_t hops = 0;
    std::uint64_t replies = 0;
    std::uint64_t cover = 0;
    std::uint64_t data = 0;
    std::uint64_t forwarded = 0;
  };

  OnionNode(const crypto::SigningKey& identity, OnionMode mode, Instant now, RandomSource& random);

  [[nodiscard]] OnionMode mode() const { return cover_.mode(); }
  /// Also starts the cover schedule afresh.
  void set_mode(Instant now, OnionMode mode) { cover_ = {mode, now}; }
  /// Whether to pass on packets for others. Not at first.
  void set_relaying(bool on) { relaying_ = on; }

  [[nodiscard]] CoverSchedule& cover() { return cover_; }
  [[nodiscard]] const CoverSchedule& cover() const { return cover_; }
  [[nodiscard]] MixQueue& mix_queue() { return mix_queue_; }
  [[nodiscard]] const MixQueue& mix_queue() const { return mix_queue_; }
  [[nodiscard]] const Counters& counters() const { return counters_; }

  // Who is there.

  /// The contacts in session, in ascending order.
  void set_peers(std::vector<IdentityKey> peers);
  [[nodiscard]] const std::vector<IdentityKey>& peers() const { return peers_; }
  /// The peer in session that a datagram is for.
  [[nodiscard]] std::optional<IdentityKey> first_hop(const OnionDatagram& datagram) const;
  [[nodiscard]] bool has_relay_peer() const { return !relay_peers_.empty(); }

  /// Takes a contact's announcement, and from then on its messages. False when that changes nothing.
  bool learn(const IdentityKey& contact, OnionNodeList list);
  void forget(const IdentityKey& contact);
  /// What we announce.
  [[nodiscard]] OnionNodeList relay_descriptors() const;

  // Sending.

  [[nodiscard]] bool has_path(const IdentityKey& contact) const { return !paths_to(contact).empty(); }
  [[nodiscard]] std::vector<OnionPath> choose_paths(const IdentityKey& contact, std::size_t most) const;

  /// Every fragment once over each of up to two paths, the first one with a reply block.
  [[nodiscard]] std::vector<OnionDatagram> build_packet(const IdentityKey& contact, ByteView data);

  /// Spends the newest block held from the contact.
  [[nodiscard]] std::optional<OnionDatagram> reply_via_surb(const IdentityKey& contact, ByteView data);
  void drop_held_blocks(const IdentityKey& contact) { held_.erase(contact); }

  [[nodiscard]] std::vector<OnionDatagram> build_cover_packets(std::span<const CoverKind> kinds);

  // Receiving.

  /// A packet for somebody else goes into the mix queue.
  [[nodiscard]] std::optional<OnionReceived> handle_packet(Instant now, ByteView packet);

 private:
  [[nodiscard]] const onion::PathSet& paths_to(const IdentityKey& contact) const;
  void on_topology_changed();
  [[nodiscard]] std::uint32_t draw_mix_delay();
  [[nodiscard]] OnionResult<Surb> issue_block(const IdentityKey& contact, const OnionPath& relays);
  [[nodiscard]] OnionResult<void> build_over(const OnionPath& relays, const IdentityKey& contact,
                                             std::span<const onion::Fragment> fragments,
                                             std::vector<OnionDatagram>& out);

  void on_forward(Instant now, const peeled::Forward& forward);
  [[nodiscard]] std::optional<OnionReceived> on_deliver(Instant now, const peeled::Deliver& delivered);
  [[nodiscard]] std::optional<OnionReceived> on_reply(const peeled::Reply& reply);

  RandomSource& random_;
  Secret<32> secret_;
  SphinxHop self_;
  bool relaying_ = false;
  CoverSchedule cover_;
  Counters counters_;

  RelayTable table_;
  /// By onion key: the only senders that are listened to.
  std::map<DhPublicKey, IdentityKey> senders_;
  std::vector<IdentityKey> peers_;
  std::map<OnionNodeId, IdentityKey> peers_by_id_;
  /// Those of the peers that relay.
  std::vector<std::pair<SphinxHop, const OnionNodeList*>> relay_peers_;
  /// Worked out when first asked for, and good until the table or the peers change.
  mutable std::map<IdentityKey, onion::PathSet> paths_;

  ReplayFilter replays_{65'536};
  MixQueue mix_queue_;
  onion::Reassembly reassembly_;

  std::map<ReplyId, SurbSecrets> issued_;
  std::map<ReplyId, IdentityKey> issued_to_;
  std::deque<ReplyId> issue_order_;
  /// Oldest first.
  std::map<IdentityKey, std::vector<Surb>> held_;
};

}  // namespace tvq
