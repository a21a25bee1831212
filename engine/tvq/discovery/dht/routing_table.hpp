#pragma once

#include <set>

#include "tvq/discovery/dht/message.hpp"

namespace tvq::dht {

/// The size of a bucket, of an answer, and of the set of nodes that hold a record.
constexpr std::size_t closest_count = 8;

/// Kademlia buckets. Nobody is pushed out by a newcomer: a node leaves only by failing to answer.
class RoutingTable {
 public:
  explicit RoutingTable(const DhtId& own_id) : own_id_(own_id) {}

  /// Enters a node that has proved itself, if its bucket takes it, or refreshes it.
  void note_node(Instant now, const DhtNode& node);
  void remove(const DhtId& id);
  void remove_at(const std::set<SocketAddress>& addresses);

  /// With this id at this very address.
  [[nodiscard]] bool contains(const DhtNode& node) const;
  /// Whether the id is unknown and its bucket has room.
  [[nodiscard]] bool wants(const DhtId& id) const;

  [[nodiscard]] std::vector<DhtNode> closest(const DhtId& target, std::size_t count) const;
  [[nodiscard]] std::vector<DhtNode> most_recent(std::size_t count) const;
  [[nodiscard]] std::size_t size() const;

 private:
  struct Contact : DhtNode {
    Instant last_heard;
  };
  using Bucket = std::vector<Contact>;

  [[nodiscard]] std::size_t bucket_index(const DhtId& id) const;
  template <class Rank>
  [[nodiscard]] std::vector<DhtNode> first_by(std::size_t count, Rank rank) const;

  DhtId own_id_;
  std::array<Bucket, 8 * DhtId::size()> buckets_;
};

}  // namespace tvq::dht
