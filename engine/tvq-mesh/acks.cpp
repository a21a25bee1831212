/*
 * Keeps proofs of delivery in three tables bounded by size and expiry: own and checked ones share
 * one limit, pending ones have another. An arriving bundle is compared with them by its
 * commitment.
 */
#include "tvq-mesh/acks.hpp"

namespace tvq::mesh {

void Acks::store(Table& table, const frame::Ack& ack, Instant expiry) {
  // Own acks are dropped only when no checked one is left to drop.
  if (own_.size() + checked_.size() >= max_proved) (checked_.empty() ? own_ : checked_).drop_earliest();
  table.put(ack.bundle, expiry, ack.token);
}

void Acks::store_pending(const frame::Ack& ack, Instant now) {
  if (pending_.size() >= max_pending && !pending_.contains(ack.bundle)) pending_.drop_earliest();
  pending_.put(ack.bundle, now + pending_lifetime, ack.token);
}

bool Acks::settles(const MeshBundle& bundle, Instant now) {
  for (Table* const table : {&own_, &checked_, &pending_}) {
    const AckToken* const token = table->find(bundle.id);
    if (token == nullptr) continue;
    if (commitment_of(*token) == bundle.ack_commitment) {
      // A pending ack that matches starts its hour anew. Its id is already in the table, so
      // nothing else is pushed out.
      if (table == &pending_) store_pending({bundle.id, *token}, now);
      return true;
    }
    table->erase(bundle.id);
  }
  return false;
}

std::vector<frame::Ack> Acks::for_summary() const {
  std::vector<frame::Ack> acks;
  for (const Table* const table : {&own_, &checked_}) {
    table->visit_latest_first([&](const BundleId& id) {
      if (acks.size() == frame::Summary::max_acks) return false;
      acks.push_back({id, *table->find(id)});
      return true;
    });
  }
  return acks;
}

void Acks::expire(Instant now) {
  for (Table* const table : {&own_, &checked_, &pending_}) table->expire(now);
}

}  // namespace tvq::mesh
