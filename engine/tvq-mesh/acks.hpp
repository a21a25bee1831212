#pragma once

#include "tvq-mesh/bundle.hpp"
#include "tvq-mesh/expiring_table.hpp"
#include "tvq-mesh/frame.hpp"

namespace tvq::mesh {

/// The proofs of delivery that a node knows.
class Acks {
 public:
  static constexpr std::size_t max_proved = 8192;
  static constexpr std::size_t max_pending = 1024;
  static constexpr Micros pending_lifetime = 1h;

  /// One that this engine made as the recipient. A full table gives these up last.
  void store_own(const frame::Ack& ack, Instant expiry) { store(own_, ack, expiry); }
  /// One that has matched its bundle.
  void store_checked(const frame::Ack& ack, Instant expiry) { store(checked_, ack, expiry); }
  /// One whose bundle is not here, so that it cannot be checked yet.
  void store_pending(const frame::Ack& ack, Instant now);

  [[nodiscard]] bool is_proved(const BundleId& id) const { return own_.contains(id) || checked_.contains(id); }

  /// Whether an arriving bundle has been delivered already. An ack for its id that does not match it is forgotten.
  [[nodiscard]] bool settles(const MeshBundle& bundle, Instant now);

  /// As many proved acks as a summary takes: our own first, and the latest first.
  [[nodiscard]] std::vector<frame::Ack> for_summary() const;

  void expire(Instant now);

 private:
  using Table = ExpiringTable<BundleId, AckToken>;

  void store(Table& table, const frame::Ack& ack, Instant expiry);

  Table own_;
  Table checked_;
  Table pending_;
};

}  // namespace tvq::mesh
