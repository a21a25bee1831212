#pragma once

#include <deque>
#include <unordered_set>

#include "tvq/discovery/dht/event.hpp"
#include "tvq/discovery/dht/lookup.hpp"
#include "tvq/discovery/dht/record_store.hpp"
#include "tvq/foundation/transmit.hpp"

namespace tvq {

/// The engines' own Kademlia table. It holds signed records, tells each requester the address it was seen from, and
/// spreads the word about nodes that serve others.
class Dht {
 public:
  static constexpr Micros request_timeout = 1s;
  /// While the socket cannot send, requests still get answers: the oldest go first.
  static constexpr std::size_t max_outbox = 4096;

  Dht(const DhtId& own_id, RandomSource& random);

  /// `bytes` is what follows the node packet header.
  void handle_message(Instant now, const SocketAddress& from, ByteView bytes);
  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const;

  [[nodiscard]] std::optional<Transmit> poll_transmit();
  [[nodiscard]] std::optional<DhtEvent> pop_event();

  /// Whoever answers becomes a contact.
  void ping(Instant now, const SocketAddress& to);

  /// Ends in `LookupDone`.
  LookupId start_lookup(Instant now, const DhtId& target, LookupMode mode);

  /// Keeps the record here and stores it at the nodes nearest to its key. Ends in `StoreDone`.
  LookupId publish(Instant now, const DhtRecord& record);

  [[nodiscard]] std::vector<DhtNode> closest_nodes(const DhtId& target, std::size_t count) const;
  [[nodiscard]] std::size_t node_count() const { return table_.size(); }

  /// The nodes that said in the last half hour that they serve others, the latest first.
  [[nodiscard]] std::vector<DhtNode> serving_nodes(Instant now) const;
  /// Their addresses.
  [[nodiscard]] std::vector<SocketAddress> recent_nodes(Instant now) const;

  /// The contacts heard most recently, to start from next time.
  [[nodiscard]] Bytes export_nodes() const;
  /// Pings each node of an exported list, as far as it can be read. Returns how many.
  std::size_t import_nodes(Instant now, ByteView exported);

  /// These are forgotten and no longer asked anything, though still answered.
  void set_blocked(std::set<SocketAddress> addresses);
  [[nodiscard]] const std::set<SocketAddress>& blocked() const { return blocked_; }

  /// Whether to tell others that this node serves them.
  void set_serving(bool serving) { serving_ = serving; }
  [[nodiscard]] bool serving() const { return serving_; }

  /// Whether a request has come from an address that we never sent to: a sign that no NAT stands in the way.
  [[nodiscard]] bool inbound_seen() const { return inbound_seen_; }

  [[nodiscard]] const DhtId& own_id() const { return own_id_; }
  [[nodiscard]] const dht::RecordStore& records() const { return records_; }

 private:
  enum class Awaits : std::uint8_t { Pong, Reply, StoreAck };

  struct PendingRequest {
    SocketAddress to;
    std::optional<DhtId> expected_id;
    std::optional<LookupId> lookup;
    Awaits awaits{};
  };

  struct Search {
    dht::Lookup lookup;
    /// What to store at the nodes that the walk ends at.
    std::optional<DhtRecord> to_store;
  };

  struct Storing {
    std::size_t acks_pending = 0;
    std::size_t acks = 0;
  };

  struct ServingNode : DhtNode {
    Instant last_heard;
  };

  void handle_request(Instant now, const SocketAddress& from, DhtMessage request, std::size_t packet_size);
  [[nodiscard]] DhtMessage::Body answer(Instant now, const SocketAddress& from, DhtMessage::Body request, bool proven);
  [[nodiscard]] std::optional<DhtRecord> held_record(Instant now, const DhtId& key) const;
  void handle_answer(Instant now, const SocketAddress& from, const DhtMessage& message);
  void note_answerer(Instant now, const DhtId& id, const dht::Observed& observed, bool serving,
                     const std::optional<Cookie>& cookie);
  void on_lookup_reply(Instant now, LookupId id, const DhtId& sender, const dht::Reply& reply);
  void on_store_result(LookupId id, bool stored);
  void on_timeout(Instant now, const PendingRequest& request);

  bool send_request(Instant now, const PendingRequest& request, DhtMessage::Body body);
  void note_node(Instant now, const DhtNode& node);
  void ping_if_new(Instant now, const DhtNode& node);

  LookupId begin(Instant now, const DhtId& target, Search search);
  void step(Instant now, LookupId id);
  void store_at(Instant now, LookupId id, const std::vector<DhtNode>& nodes, const DhtRecord& record);

  DhtId own_id_;
  dht::RoutingTable table_;
  dht::RecordStore records_;
  AddressCookies cookies_;
  std::deque<Transmit> outbox_;
  std::deque<DhtEvent> events_;

  std::uint64_t next_txid_;
  std::map<std::uint64_t, PendingRequest> pending_;
  DeadlineQueue<std::uint64_t> request_timeouts_;

  std::uint64_t next_lookup_id_ = 1;
  std::map<LookupId, Search> searches_;
  DeadlineQueue<LookupId> search_deadlines_;
  std::map<LookupId, Storing> storing_;

  /// Oldest first.
  std::deque<ServingNode> serving_nodes_;
  std::map<SocketAddress, Cookie> peer_cookies_;
  std::unordered_set<DhtId> pinged_;
  std::unordered_set<IpAddress> contacted_ips_;
  std::set<SocketAddress> blocked_;
  bool serving_ = false;
  bool inbound_seen_ = false;
};

}  // namespace tvq
