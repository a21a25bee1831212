/*
 * Turns silences and lost bindings into the pause before the next keepalive, with one record for
 * each network key. set_network picks the record that the other calls read and change, so it must
 * come before the notes about a new network.
 */
#include "tvq/client/keepalive.hpp"

namespace tvq {
namespace {

constexpr Micros shortest_lesson = 10s;
constexpr Micros min_interval = 15s;
constexpr Micros default_interval = 25s;
constexpr Micros max_interval = 240s;
constexpr Micros loss_memory = 24h;

}  // namespace

void KeepaliveLearner::set_network(std::string key) { network_ = std::move(key); }

void KeepaliveLearner::note_silence(Micros gap) {
  if (gap < shortest_lesson) return;
  Record& learned = records_[network_];
  if (learned.bad && gap >= *learned.bad) return;
  learned.good = std::max(learned.good, std::min(gap, max_interval));
}

void KeepaliveLearner::note_reflexive_addr(Instant now, const SocketAddress& before, const SocketAddress& after) {
  if (before.ip != after.ip || before.port == after.port) return;
  // The silence that lost the binding is taken to be the interval in force, so it is worked out
  // before the record changes.
  const Micros too_long = interval(now);
  Record learned = record(now);
  learned.bad = std::min(learned.bad.value_or(too_long), too_long);
  learned.bad_seen = now;
  // Keeps good below bad. With bad at 60 s and good at 59 s the interval is 59 s, so a loss sets
  // bad to 59 s and good to 47.2 s.
  if (learned.good >= too_long) learned.good = too_long * 4 / 5;
  records_[network_] = learned;
}

KeepaliveLearner::Record KeepaliveLearner::record(Instant now) const {
  const auto found = records_.find(network_);
  Record learned = found == records_.end() ? Record{} : found->second;
  if (now - learned.bad_seen > loss_memory) learned.bad.reset();
  return learned;
}

Micros KeepaliveLearner::interval(Instant now) const {
  const Record learned = record(now);
  // With no loss known the interval reaches beyond what has worked: good 40 s gives 60 s. A loss
  // at 60 s then gives max(40, 48, 15) = 48 s.
  const Micros wanted =
      learned.bad ? std::max({std::min<Micros>(learned.good, *learned.bad - 1s), *learned.bad * 4 / 5, min_interval})
                  : std::max(learned.good * 3 / 2, default_interval);
  return std::min(wanted, max_interval);
}

}  // namespace tvq
