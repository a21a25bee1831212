#pragma once

#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "tvq/discovery/krpc.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/time.hpp"
#include "tvq/foundation/transmit.hpp"

namespace tvq::mainline {

using LookupId = std::uint64_t;

struct PutDone {
  LookupId lookup = 0;
  std::uint64_t answered = 0;
  friend bool operator==(const PutDone&, const PutDone&) = default;
};

struct ItemFound {
  LookupId lookup = 0;
  std::optional<MainlineItem> item;
  friend bool operator==(const ItemFound&, const ItemFound&) = default;
};

using MainlineResult = std::variant<PutDone, ItemFound>;

struct RoutingEntry {
  SocketAddress address;
  NodeId id;
  Instant seen;
};

/// A node of the public DHT: answers others as a well-behaved node, looks up and stores signed items, and
/// learns the public address from what the nodes that answer report. It does no I/O: datagrams go in through
/// `handle_datagram` and out through `poll_transmit`.
class MainlineNode {
 public:
  static constexpr std::size_t max_routing = 512;
  static constexpr Micros query_timeout = 1s;
  static constexpr Micros lookup_time = 12s;
  static constexpr Micros put_time = 2s;
  /// While the socket cannot send, queries still get answers: the oldest go first.
  static constexpr std::size_t max_outbox = 4096;

  explicit MainlineNode(RandomSource& random);

  void add_bootstrap(const SocketAddress& address);
  void handle_datagram(Instant now, const SocketAddress& from, ByteView bytes);
  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const;

  [[nodiscard]] std::optional<Transmit> poll_transmit();
  [[nodiscard]] std::optional<MainlineResult> pop_result();

  /// A lookup of the own id, to fill the routing table. Ends in `ItemFound` without an item.
  LookupId join(Instant now);
  /// Ends in `ItemFound`, with the item of the highest `seq` found under that key and salt.
  LookupId get(Instant now, const IdentityKey& key, ByteView salt);
  /// Keeps the item here and stores it at the nodes nearest to its target. Ends in `PutDone`.
  LookupId put(Instant now, const MainlineItem& item);

  /// The address that most distinct nodes said they saw us at, when at least two agree.
  [[nodiscard]] std::optional<SocketAddress> public_address() const;
  /// After a change of network the old reports say nothing any more.
  void forget_public_address();

  /// Up to 200 nodes, those that answered first, then the others most recently seen first.
  [[nodiscard]] Bytes save_nodes() const;
  void load_nodes(Instant now, ByteView saved);

  void note_node(const NodeId& id, const SocketAddress& address, Instant seen);

  [[nodiscard]] const NodeId& id() const { return id_; }
  [[nodiscard]] const std::vector<RoutingEntry>& routing() const { return routing_; }
  [[nodiscard]] const std::map<NodeId, MainlineItem>& items() const { return items_; }
  [[nodiscard]] bool inbound_seen() const { return inbound_seen_; }

  struct Counters {
    std::uint64_t datagrams_received = 0;
    std::uint64_t queries_sent = 0;
    /// Queries and answers alike.
    std::uint64_t datagrams_sent = 0;
    std::uint64_t queries_received = 0;
  };
  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  struct Candidate {
    SocketAddress address;
    NodeId id;
    enum State : std::uint8_t { New, Asked, Answered, Failed } state = New;
    std::optional<Bytes> token;
  };

  struct Lookup {
    NodeId target;
    std::vector<Candidate> candidates;
    Instant start;
    Instant deadline;
    std::optional<IdentityKey> wanted;
    Bytes salt;
    std::optional<MainlineItem> to_put;
    std::optional<MainlineItem> found;
    std::uint8_t replies_since_found = 0;
    bool put_phase = false;
    std::uint64_t put_answers = 0;
  };

  struct Pending {
    SocketAddress to;
    LookupId lookup = 0;
    Instant deadline;
  };

  struct Responded {
    SocketAddress address;
    NodeId id;
    Instant time;
  };

  struct Peer {
    SocketAddress address;
    Instant announced;
  };

  void handle_answer(Instant now, const SocketAddress& from, const KrpcMessage& message);
  void handle_query(Instant now, const SocketAddress& from, const KrpcMessage& message);
  void observe(const SocketAddress& responder, const SocketAddress& seen);
  void send_query(Instant now, const SocketAddress& to, std::string_view method, BencodeDict arguments,
                  LookupId lookup);
  LookupId start_lookup(Instant now, const NodeId& target, std::optional<IdentityKey> wanted, ByteView salt,
                        std::optional<MainlineItem> to_put);
  void step(LookupId id, Instant now);
  void finish(LookupId id, Instant now);
  [[nodiscard]] bool has_pending(LookupId id) const;
  [[nodiscard]] std::vector<RoutingEntry> closest(const NodeId& target, std::size_t count) const;
  void forget_node(const SocketAddress& address);

  RandomSource& random_;
  NodeId id_;
  std::uint16_t next_txid_;
  Secret<32> token_secret_;

  std::vector<RoutingEntry> routing_;
  std::vector<SocketAddress> bootstrap_;
  std::deque<Transmit> outbox_;
  std::deque<MainlineResult> results_;
  std::deque<std::pair<SocketAddress, SocketAddress>> observed_;
  /// For each address reported, the distinct nodes whose latest report it is.
  std::map<SocketAddress, std::set<SocketAddress>> votes_;
  std::deque<Responded> responded_;
  std::map<std::uint16_t, Pending> pending_;
  std::map<LookupId, Lookup> lookups_;
  LookupId next_lookup_ = 1;
  std::map<NodeId, MainlineItem> items_;
  std::map<NodeId, std::vector<Peer>> peers_;
  std::unordered_map<SocketAddress, Instant> pinged_back_;
  std::unordered_map<SocketAddress, Instant> queried_;
  std::unordered_set<IpAddress> contacted_ips_;
  bool inbound_seen_ = false;
  Counters counters_;
};

}  // namespace tvq::mainline
