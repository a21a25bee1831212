#pragma once

#include <map>
#include <memory>

#include "tvq-mesh/bundle.hpp"
#include "tvq-mesh/flat_table.hpp"

namespace tvq::mesh {

struct StoredBundle {
  ContentId content;
  MeshBundle bundle;
  /// Sealed or read by this engine, rather than carried for others.
  bool own = false;
};

/// The bundles that a node holds. No operation walks through them.
class BundleStore {
 public:
  /// Rises with every bundle added, and so marks a place in the store that outlasts removals.
  using Position = std::uint64_t;
  using Bundles = std::map<Position, StoredBundle>;
  using Iterator = Bundles::iterator;

  /// Its content id must be new to the store.
  Iterator add(StoredBundle stored);
  StoredBundle take(Iterator which) { return take(which, prefetch_take(which)); }
  /// `content_hash` is the one that `prefetch_take` gave.
  StoredBundle take(Iterator which, std::size_t content_hash);
  /// Starts loading what taking the bundle touches, and gives the hash of its content id. In a large store each
  /// index is a cache miss of its own, and they cost far less when they overlap.
  std::size_t prefetch_take(Iterator which) const;

  // In the order added.
  [[nodiscard]] Iterator begin() { return bundles_.begin(); }
  [[nodiscard]] Iterator end() { return bundles_.end(); }
  [[nodiscard]] Iterator from(Position position) { return bundles_.lower_bound(position); }
  [[nodiscard]] const Bundles& all() const { return bundles_; }

  [[nodiscard]] bool contains(const ContentId& content) const { return by_content_.contains(content); }
  [[nodiscard]] bool contains(const BundleId& id) const { return by_id_.contains(id); }

  /// Starts loading what `contains` and `find` read for the id.
  void prefetch(const BundleId& id) const { by_id_.prefetch(by_id_.hash_of(id)); }

  // These give `end()` when there is none.
  [[nodiscard]] Iterator find(const BundleId& id, const AckCommitment& commitment);
  [[nodiscard]] Iterator first_expired(Instant now);
  /// Lowest priority first, then carried before own, then the oldest.
  [[nodiscard]] Iterator least_valuable();

  [[nodiscard]] std::uint64_t held_bytes() const { return held_bytes_; }

 private:
  using Worth = std::tuple<std::uint8_t, bool, std::uint64_t, Position>;
  using ByWorth = std::map<Worth, Iterator>;
  using ByExpiry = std::multimap<Instant, Iterator>;
  /// Anybody can send a bundle under another's id, so an id may stand for several. The first stands in the table
  /// itself, which spares the others' lookups a node of their own.
  struct Namesakes {
    AckCommitment commitment;
    Iterator bundle;
    std::unique_ptr<std::multimap<AckCommitment, Iterator>> more;
  };

  /// Where the indexes list one bundle.
  struct Listing {
    ByWorth::iterator worth;
    ByExpiry::iterator expiry;
  };

  void add_namesake(const MeshBundle& bundle, Iterator added);
  void remove_namesake(const MeshBundle& bundle, Iterator which);

  Bundles bundles_;
  FlatTable<ContentId, Listing> by_content_;
  FlatTable<BundleId, Namesakes> by_id_;
  ByWorth by_worth_;
  ByExpiry by_expiry_;
  Position next_position_ = 0;
  std::uint64_t held_bytes_ = 0;
};

}  // namespace tvq::mesh
