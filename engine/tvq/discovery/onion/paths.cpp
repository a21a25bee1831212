#include "tvq/discovery/onion/paths.hpp"

#include <numeric>
#include <set>

namespace tvq::onion {

/// The relays whose key is known, and which of them are in session with each other.
class PathSet::Graph {
 public:
  Graph(const OnionNodeId& own, const OnionNodeId& destination) : excluded_{own, destination} {}

  /// The first key given for an id holds.
  void add(const OnionNodeId& id, const DhPublicKey& key) {
    if (std::ranges::count(excluded_, id) > 0 || !index_.try_emplace(id, static_cast<Index>(relays.size())).second)
      return;
    relays.push_back({id, key});
    links_.emplace_back();
  }

  void add(const OnionNodeList& list) {
    for (const RelayDescriptor& relay : list.descriptors) add(relay.id, relay.key);
  }

  [[nodiscard]] std::optional<Index> find(const OnionNodeId& id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? std::nullopt : std::optional{found->second};
  }

  void link(const OnionNodeId& a, const OnionNodeId& b) {
    const auto from = find(a);
    const auto to = find(b);
    if (!from || !to || from == to) return;
    links_[*from].insert(*to);
    links_[*to].insert(*from);
  }

  void link_neighbours(const RelayDescriptor& relay) {
    for (const OnionNodeId& neighbour : relay.neighbours) link(relay.id, neighbour);
  }

  /// Appends every way from the end of `path` to one of `exits` that makes it `length` long.
  void extend(std::vector<Index>& path, std::size_t length, const std::set<Index>& exits,
              std::vector<Index>& found) const {
    if (path.size() == length) {
      found.insert(found.end(), path.begin(), path.end());
      return;
    }
    const std::set<Index>& neighbours = links_[path.back()];
    for (const Index next : path.size() + 1 == length ? exits : neighbours) {
      if (!neighbours.contains(next) || std::ranges::count(path, next) > 0) continue;
      path.push_back(next);
      extend(path, length, exits, found);
      path.pop_back();
    }
  }

  std::vector<SphinxHop> relays;

 private:
  std::array<OnionNodeId, 2> excluded_;
  std::map<OnionNodeId, Index> index_;
  std::vector<std::set<Index>> links_;
};

PathSet::PathSet(const RelayTable& table, std::span<const IdentityKey> peers, const OnionNodeId& own,
                 const IdentityKey& destination) {
  const auto target = table.find(destination);
  if (target == table.end() || target->second.descriptors.empty()) return;

  // A peer's own word about its key goes before what others say about it.
  Graph graph{own, onion_node_id(destination)};
  std::vector<std::pair<OnionNodeId, const OnionNodeList*>> announcers;
  for (const IdentityKey& peer : peers) {
    const auto entry = table.find(peer);
    if (entry == table.end() || peer == destination) continue;
    announcers.emplace_back(onion_node_id(peer), &entry->second);
    if (entry->second.relays) graph.add(announcers.back().first, entry->second.key);
  }
  const auto first_hops = static_cast<Index>(graph.relays.size());
  graph.add(target->second);
  for (const auto& [id, list] : announcers) graph.add(*list);

  for (const auto& [id, list] : announcers) {
    for (const RelayDescriptor& relay : list->descriptors) {
      graph.link(id, relay.id);
      graph.link_neighbours(relay);
    }
  }
  std::set<Index> exits;
  for (const RelayDescriptor& relay : target->second.descriptors) {
    graph.link_neighbours(relay);
    if (const auto exit = graph.find(relay.id)) exits.insert(*exit);
  }

  for (std::size_t length = sphinx::max_hops - 1; length > 0 && hops_.empty(); --length) {
    length_ = length;
    for (Index first = 0; first < first_hops; ++first) {
      std::vector<Index> path{first};
      if (length > 1 || exits.contains(first)) graph.extend(path, length, exits, hops_);
    }
  }
  relays_ = std::move(graph.relays);
}

std::vector<OnionPath> PathSet::choose(std::size_t most, RandomSource& random) const {
  if (empty()) return {};
  const auto candidate = [&](std::size_t number) { return std::span{hops_}.subspan(number * length_, length_); };
  std::vector<std::size_t> open(hops_.size() / length_);
  std::iota(open.begin(), open.end(), 0);

  std::vector<OnionPath> paths;
  while (paths.size() < most && !open.empty()) {
    const std::span<const Index> taken = candidate(open[random.below(open.size())]);
    OnionPath& path = paths.emplace_back();
    for (const Index hop : taken) path.push_back(relays_[hop]);
    std::erase_if(
        open, [&](std::size_t other) { return std::ranges::find_first_of(taken, candidate(other)) != taken.end(); });
  }
  return paths;
}

}  // namespace tvq::onion
