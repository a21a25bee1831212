/*
 * Keeps the nodes this node knows in buckets chosen by the highest bit in which an id differs from
 * its own. A node enters through note_node, which refreshes a known id or asks wants whether a new
 * one fits; all work on a single id relies on bucket_index sending the same id to the same bucket.
 * Ranking walks the whole table instead, so it does not depend on the bucket layout.
 */
#include "tvq/discovery/dht/routing_table.hpp"

#include <bit>

namespace tvq::dht {
namespace {

/// Addresses within one network are cheap, so one network may not fill a bucket.
constexpr std::ptrdiff_t max_per_network = 2;

// A loopback `a` has no neighbours, so many nodes on one machine can share a bucket.
bool same_network(const IpAddress& a, const IpAddress& b) {
  return !a.is_loopback() && a.in_network(b, a.is_v4() ? 24 : 48);
}

}  // namespace

// The own id has no bucket. It is given the nearest one, in which it is never found.
std::size_t RoutingTable::bucket_index(const DhtId& id) const {
  const DhtId apart = distance(own_id_, id);
  for (std::size_t i = 0; i < apart.size(); ++i) {
    // An id that differs in the very first bit lands in the last bucket, one that differs only in
    // the very last bit in bucket 0. If the first byte apart is 0x05 at position 0, five zero bits
    // are skipped and the index is size - 6.
    if (apart[i] != 0) return buckets_.size() - 1 - 8 * i - std::countl_zero(apart[i]);
  }
  return 0;
}

void RoutingTable::note_node(Instant now, const DhtNode& node) {
  Bucket& bucket = buckets_[bucket_index(node.id)];
  if (const auto known = std::ranges::find(bucket, node.id, &Contact::id); known != bucket.end()) {
    *known = {node, now};
    return;
  }
  const auto is_neighbour = [&](const Contact& other) { return same_network(node.address.ip, other.address.ip); };
  if (wants(node.id) && std::ranges::count_if(bucket, is_neighbour) < max_per_network) bucket.push_back({node, now});
}

void RoutingTable::remove(const DhtId& id) {
  std::erase_if(buckets_[bucket_index(id)], [&](const Contact& contact) { return contact.id == id; });
}

void RoutingTable::remove_at(const std::set<SocketAddress>& addresses) {
  for (Bucket& bucket : buckets_) {
    std::erase_if(bucket, [&](const Contact& contact) { return addresses.contains(contact.address); });
  }
}

bool RoutingTable::contains(const DhtNode& node) const {
  return std::ranges::any_of(buckets_[bucket_index(node.id)], [&](const DhtNode& known) { return known == node; });
}

bool RoutingTable::wants(const DhtId& id) const {
  const Bucket& bucket = buckets_[bucket_index(id)];
  // The own id maps to bucket 0 like a real neighbour, so it has to be refused explicitly.
  return id != own_id_ && bucket.size() < closest_count && std::ranges::count(bucket, id, &Contact::id) == 0;
}

template <class Rank>
std::vector<DhtNode> RoutingTable::first_by(std::size_t count, Rank rank) const {
  std::vector<std::pair<std::invoke_result_t<Rank, const Contact&>, const DhtNode*>> ranked;
  for (const Bucket& bucket : buckets_) {
    for (const Contact& contact : bucket) ranked.emplace_back(rank(contact), &contact);
  }
  // partial_sort needs its middle within the range; asking for 8 of 3 contacts yields 3.
  count = std::min(count, ranked.size());
  std::ranges::partial_sort(ranked, ranked.begin() + count, {}, [](const auto& entry) { return entry.first; });

  std::vector<DhtNode> nodes;
  for (const auto& entry : std::span{ranked}.first(count)) nodes.push_back(*entry.second);
  return nodes;
}

std::vector<DhtNode> RoutingTable::closest(const DhtId& target, std::size_t count) const {
  return first_by(count, [&](const Contact& contact) { return distance(target, contact.id); });
}

std::vector<DhtNode> RoutingTable::most_recent(std::size_t count) const {
  // Negated so that the latest contact has the smallest rank and comes first.
  return first_by(count, [](const Contact& contact) { return -contact.last_heard.time_since_epoch(); });
}

std::size_t RoutingTable::size() const {
  std::size_t contacts = 0;
  for (const Bucket& bucket : buckets_) contacts += bucket.size();
  return contacts;
}

}  // namespace tvq::dht
