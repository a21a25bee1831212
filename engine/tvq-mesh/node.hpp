#pragma once

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "tvq-mesh/acks.hpp"
#include "tvq-mesh/bundle_store.hpp"
#include "tvq/foundation/queue.hpp"

namespace tvq::mesh {

struct MeshNodeConfig {
  /// How many bytes of bundles are kept.
  std::uint64_t capacity = 16 << 20;
  /// The budget of a new pairwise bundle, and the most that a received one may claim.
  std::uint16_t copies = 8;
  std::uint8_t hop_limit = 12;
  std::uint8_t flood_ttl = 3;
  /// Whether the bundles and floods of others are passed on.
  bool relay = true;
};

namespace event {

struct Delivered {
  BundleId id;
  IdentityKey sender;
  /// That of the key which opened it: for a pairwise bundle, its sender.
  Destination dest;
  KeyClass key_class = KeyClass::Pairwise;
  Instant created;
  std::uint8_t hops = 0;
  Bytes data;
};

/// A bundle of ours has reached its recipient.
struct Receipt {
  BundleId id;
};

struct Flood {
  LinkId link{};
  Bytes data;
};

struct Local {
  LinkId link{};
  Bytes data;
};

}  // namespace event

using MeshEvent = std::variant<event::Delivered, event::Receipt, event::Flood, event::Local>;

struct MeshStats {
  std::uint64_t tx_bundles = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bundles = 0;
  /// Seen before, expired, or with times that cannot be right.
  std::uint64_t duplicates = 0;
  std::uint64_t delivered = 0;
  std::uint64_t carried = 0;
  std::uint64_t evicted = 0;
  std::uint64_t refused_acks = 0;
  /// Local frames past a link's share, dropped unseen.
  std::uint64_t refused_locals = 0;
  std::uint64_t held = 0;
  std::uint64_t held_bytes = 0;
  bool relay = false;
};

/// What waits to be written to a link.
struct Backlog {
  std::size_t frames = 0;
  std::size_t bytes = 0;
};

/// A link that would have more waiting is cut.
constexpr Backlog max_backlog{.frames = 1024, .bytes = 2 << 20};

struct OutgoingFrame {
  LinkId link{};
  MeshFrame frame;
};

/// How much of one kind a link has sent in the current window of time.
struct LinkWindow {
  Instant start;
  std::size_t taken = 0;
};

/// One engine's store-carry-forward router. After any call its owner takes frames, events and dead links until they
/// run out; it calls `tick` every second. Bad input is dropped without a word.
class MeshNode {
 public:
  static constexpr Micros max_lifetime = 7 * 24h;
  static constexpr std::size_t max_flood_size = 2048;

  /// `random` must outlive the node.
  MeshNode(MeshNodeConfig config, RandomSource& random);

  void set_keys(std::vector<MeshKeyEntry> keys, Instant now);
  void set_relay(bool on) { config_.relay = on; }

  void add_link(LinkId id, Instant now);
  void forget_link(LinkId id) { links_.erase(id); }
  /// Frames from a link that the node does not know are dropped.
  void handle_frame(LinkId id, MeshFrame frame, Instant now);

  /// Tells how much of what was taken for a link is still unwritten. Bundles are offered only while that leaves room,
  /// and this lets the offering go on.
  void set_backlog(LinkId id, Backlog backlog);

  /// Nothing without a key for the destination, or when the data is too long.
  [[nodiscard]] std::optional<BundleId> send_bundle(const Destination& dest, const crypto::SigningKey& sender,
                                                    ByteView data, Instant now, Micros lifetime);
  /// Receivers ignore more than `max_flood_size` bytes.
  void flood(ByteView data, Instant now);
  void broadcast_summary();
  void tick(Instant now);

  [[nodiscard]] std::optional<OutgoingFrame> poll_frame() { return take_front(outgoing_); }
  [[nodiscard]] std::optional<MeshEvent> poll_event() { return take_front(events_); }
  /// A link that has been silent for too long. The node has forgotten it already.
  [[nodiscard]] std::optional<LinkId> poll_dead_link() { return take_front(dead_links_); }

  [[nodiscard]] MeshStats stats() const;

 private:
  using FloodHash = FixedBytes<16, struct FloodHashTag>;

  struct MeshLink {
    LinkId id{};
    Instant last_heard;
    bool probe_sent = false;
    LinkWindow acks;
    LinkWindow locals;

    bool summary_received = false;
    std::unordered_set<DestinationTag> wanted;
    /// What the peer's last summary listed.
    FlatTable<ContentId> listed;
    /// Stored bundles that have crossed the link in either direction.
    FlatTable<ContentId> exchanged;

    Backlog backlog;
    /// The first bundle that could not be offered for want of room.
    std::optional<BundleStore::Position> resume_at;
  };

  // node.cpp
  void on_summary(MeshLink& link, const frame::Summary& summary, Instant now);
  void on_flood(const MeshLink& link, frame::Flood flood, Instant now);
  void on_ack(const MeshLink& link, const frame::Ack& ack, Instant now);
  [[nodiscard]] bool ack_allowed(MeshLink& link, Instant now);
  void rebuild_tags(Instant now);
  void check_links(Instant now);
  [[nodiscard]] frame::Summary build_summary() const;
  void send_to_all(const MeshFrame& frame, const MeshLink* except = nullptr);

  // node_bundles.cpp
  void on_bundle(MeshLink& link, ByteView encoded, Instant now);
  void receive(MeshLink& link, StoredBundle arrived, const MeshKeyEntry& key, Instant now);
  void note_seen(const StoredBundle& stored);
  void store_and_offer(StoredBundle stored, MeshLink* source);
  void offer_from(MeshLink& link, BundleStore::Iterator first);
  void offer_bundle(MeshLink& link, StoredBundle& stored);
  void evict();
  StoredBundle release(BundleStore::Iterator which);

  MeshNodeConfig config_;
  RandomSource& random_;
  NodeId id_;

  std::vector<MeshKeyEntry> keys_;
  /// The day for which the two tables below were made.
  std::uint64_t tag_day_ = 0;
  std::vector<DestinationTag> wanted_tags_;
  std::unordered_map<DestinationTag, std::size_t> key_by_tag_;

  BundleStore store_;
  ExpiringTable<ContentId> seen_;
  Acks acks_;
  ExpiringTable<FloodHash> floods_seen_;
  std::map<LinkId, MeshLink> links_;

  std::deque<OutgoingFrame> outgoing_;
  std::deque<MeshEvent> events_;
  std::deque<LinkId> dead_links_;
  MeshStats counters_;
};

}  // namespace tvq::mesh
