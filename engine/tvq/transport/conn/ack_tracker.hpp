#pragma once

#include "tvq/transport/conn/frame.hpp"

namespace tvq::conn {

/// Which packets have arrived, and when the peer must be told.
class AckTracker {
 public:
  static constexpr std::size_t max_ranges = 32;

  void record(Instant now, std::uint64_t number, bool ack_eliciting);

  /// Set while an acknowledgement is owed.
  [[nodiscard]] Deadline deadline() const { return deadline_; }

  /// The acknowledgement that is owed, due yet or not.
  [[nodiscard]] std::optional<Ack> take_ack();

 private:
  void insert(std::uint64_t number);

  std::vector<AckRange> ranges_;  // Highest first.
  Deadline deadline_;
};

}  // namespace tvq::conn
