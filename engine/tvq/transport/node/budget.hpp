#pragma once

#include "tvq/foundation/time.hpp"

namespace tvq {

/// How much a node does for others.
struct RelayLimits {
  /// Pairs of peers joined at once; 0 stands for the most that is ever allowed.
  std::size_t bindings = 4;
  std::uint64_t bytes_per_day = 200'000'000;
  Micros time_per_day = 1h;
  /// 0 for no limit.
  std::uint64_t bytes_per_second = 256'000;
};

/// The part of the budget that outlasts a restart.
struct RelayUsage {
  std::uint64_t day = 0;  ///< Since 1970.
  std::uint64_t bytes = 0;
  Micros time{};
};

struct RelayStats {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t refusals = 0;
};

/// Daily limits of bytes and busy time, and a token bucket that holds two seconds' worth.
class RelayBudget {
 public:
  explicit RelayBudget(const RelayLimits& limits) : limits_(limits) {}

  /// False, and counted as a refusal, when the bytes cannot be afforded.
  [[nodiscard]] bool charge(Instant now, std::size_t bytes);
  /// For a request that is served at once, such as a mailbox's: it costs bytes but no relay time. Mailbox polls from
  /// a handful of peers come seconds apart all day long, and counted as one stretch of relaying they would use up the
  /// day's relay time within the hour, and leave the peers behind symmetric routers without a relay until midnight.
  [[nodiscard]] bool charge_bytes(Instant now, std::size_t bytes);

  /// Whether one of the day's limits has been reached.
  [[nodiscard]] bool is_spent(Instant now) const;

  /// Zero once the day has changed.
  [[nodiscard]] RelayUsage today(Instant now) const;
  void restore(const RelayUsage& usage) { usage_ = usage; }

  void count_refusal() { ++stats_.refusals; }
  void count_relayed(std::size_t bytes);
  [[nodiscard]] const RelayStats& stats() const { return stats_; }

 private:
  [[nodiscard]] bool take_tokens(Instant now, std::size_t bytes);

  const RelayLimits& limits_;
  RelayUsage usage_;
  RelayStats stats_;
  Instant previous_charge_;
  std::uint64_t tokens_ = 0;
  Instant tokens_counted_;
};

}  // namespace tvq
