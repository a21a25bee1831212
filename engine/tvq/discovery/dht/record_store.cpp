/*
 * Holds verified records under a size limit and shares the room out by where they came from. A new
 * key passes the limits of its group, then the hourly count if its source is unproven, and a full
 * store must first take a record from its largest group. insert and remove keep the records, the
 * lapse queue and both group indexes in step, so changes have to go through them.
 */
#include "tvq/discovery/dht/record_store.hpp"

namespace tvq::dht {
namespace {

/// Sources that may be forged get no more than half of the store.
constexpr std::size_t max_records_for_unproven = RecordStore::max_records / 2;
constexpr std::size_t max_unproven_sources = 4096;
/// In a full store, a group that holds more than this has to give way, however few groups there are.
constexpr std::size_t max_fair_share = 128;

// An IPv4 address is its own group, also when mapped into IPv6. IPv6 addresses share a group by
// their first 8 bytes, as one host often has a whole /64.
IpAddress group_of(const IpAddress& source) {
  const IpAddress ip = source.unmapped();
  if (ip.is_v4()) return ip;
  std::array<std::uint8_t, 16> prefix{};
  std::ranges::copy(ip.bytes().first(8), prefix.begin());
  return *IpAddress::from(prefix);
}

}  // namespace

bool RecordStore::store(DhtRecord record, UnixSeconds now, const std::optional<RecordSource>& source) {
  if (record.expires > now + max_lifetime) return false;
  const DhtId key = record.key();
  // Publishers repeat their records; the copy held passed the check when it came, and only its lapse can fail now.
  if (const auto held = records_.find(key); held != records_.end() && held->second.record == record) {
    if (now >= record.lapses()) return false;
    expire(now);
    return true;
  }
  if (!record.verify(now)) return false;
  // Sweeping before the lookups keeps lapsed records from taking up room or blocking a new one
  // under their key.
  expire(now);

  std::optional<SourceGroup> group;
  if (source) group = group_of(source->ip);

  if (const auto held = records_.find(key); held != records_.end()) {
    if (held->second.record.seq >= record.seq) return held->second.record == record;
    // The replacement stays in the group that first brought the record, so passing on an update
    // does not move it to another group's share.
    if (held->second.group) group = held->second.group;
    // insert uses emplace, which would leave the old record in place if it were still there.
    remove(key);
  } else if (!admit_new_key(now, source)) {
    return false;
  }
  insert(key, {std::move(record), group});
  return true;
}

// Hides records that have lapsed but are not yet swept. The pointer holds until the record is
// removed.
const DhtRecord* RecordStore::find(const DhtId& key, UnixSeconds now) const {
  const auto held = records_.find(key);
  return held != records_.end() && now < held->second.record.lapses() ? &held->second.record : nullptr;
}

void RecordStore::expire(UnixSeconds now) {
  while (const auto key = by_lapse_.pop_due(now)) remove(*key);
}

// Trimming comes last, so that a refused record displaces nothing.
bool RecordStore::admit_new_key(UnixSeconds now, const std::optional<RecordSource>& source) {
  if (source) {
    const auto group = groups_.find(group_of(source->ip));
    // Tested before the charge, so a source whose group is full does not use up its hourly count.
    if (group != groups_.end() && group->second.size() >= max_per_group) return false;
    if (!source->proven && !charge_unproven(now, source->ip)) return false;
  }
  return records_.size() < max_records || trim_largest_group();
}

bool RecordStore::charge_unproven(UnixSeconds now, const IpAddress& ip) {
  // The hour starts with the first unproven store after the last one ended, and all counts restart
  // together.
  if (now >= next_hourly_reset_) {
    hourly_counts_.clear();
    next_hourly_reset_ = now + 1h;
  }
  if (records_.size() >= max_records_for_unproven || hourly_counts_.size() > max_unproven_sources) return false;
  std::uint32_t& count = hourly_counts_[ip];
  if (count >= max_unproven_per_hour) return false;
  ++count;
  return true;
}

bool RecordStore::trim_largest_group() {
  if (groups_.empty()) return false;
  const auto [size, group] = *groups_by_size_.entries().rbegin();
  // If an even share were 300, the limit would be 128: a largest group of 129 loses a record,
  // while one of 128 stays and the new record is refused.
  if (size <= std::min(max_records / groups_.size(), max_fair_share)) return false;
  // Members are ordered by expiry, so the one that expires soonest goes.
  remove(groups_.at(group).begin()->second);
  return true;
}

void RecordStore::insert(const DhtId& key, Held held) {
  by_lapse_.set(key, held.record.lapses());
  if (held.group) {
    auto& members = groups_[*held.group];
    members.emplace(held.record.expires, key);
    groups_by_size_.set(*held.group, members.size());
  }
  // Moved last, because the lines above still read held.
  records_.emplace(key, std::move(held));
}

// The key is taken by value: trim_largest_group passes one that lives in the member set and is
// erased here.
void RecordStore::remove(DhtId key) {
  const Held held = std::move(records_.extract(key).mapped());
  by_lapse_.erase(key);
  if (!held.group) return;

  auto& members = groups_.at(*held.group);
  members.erase({held.record.expires, key});
  if (members.empty()) {
    // An empty group must go, since it would lower the fair share and leave trim_largest_group no
    // first member.
    groups_.erase(*held.group);
    groups_by_size_.erase(*held.group);
  } else {
    groups_by_size_.set(*held.group, members.size());
  }
}

}  // namespace tvq::dht
