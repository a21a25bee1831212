#pragma once

#include "tvq/discovery/dht/record.hpp"
#include "tvq/foundation/ordered_index.hpp"

namespace tvq::dht {

/// Who asks for a record to be stored.
struct RecordSource {
  IpAddress ip;
  /// It showed a cookie, so the address is not forged.
  bool proven = false;
};

/// The records that a node holds for others, within limits that keep any one network from filling it.
class RecordStore {
 public:
  static constexpr std::size_t max_records = 10'000;
  static constexpr std::size_t max_per_group = 512;
  static constexpr std::uint32_t max_unproven_per_hour = 32;
  static constexpr Micros max_lifetime = 31 * 24h + DhtRecord::grace;

  /// True when the record is held afterwards. The node's own records have no source.
  bool store(DhtRecord record, UnixSeconds now, const std::optional<RecordSource>& source);

  /// Null when there is none, or it has lapsed.
  [[nodiscard]] const DhtRecord* find(const DhtId& key, UnixSeconds now) const;

  void expire(UnixSeconds now);
  [[nodiscard]] std::size_t size() const { return records_.size(); }

 private:
  /// An IPv4 address, or an IPv6 /64: what one subscriber has.
  using SourceGroup = IpAddress;

  struct Held {
    DhtRecord record;
    std::optional<SourceGroup> group;
  };

  [[nodiscard]] bool admit_new_key(UnixSeconds now, const std::optional<RecordSource>& source);
  [[nodiscard]] bool charge_unproven(UnixSeconds now, const IpAddress& ip);
  [[nodiscard]] bool trim_largest_group();
  void insert(const DhtId& key, Held held);
  void remove(DhtId key);

  std::map<DhtId, Held> records_;
  OrderedIndex<DhtId, UnixSeconds> by_lapse_;
  std::map<SourceGroup, std::set<std::pair<UnixSeconds, DhtId>>> groups_;
  OrderedIndex<SourceGroup, std::size_t> groups_by_size_;
  std::map<IpAddress, std::uint32_t> hourly_counts_;
  UnixSeconds next_hourly_reset_;
};

}  // namespace tvq::dht
