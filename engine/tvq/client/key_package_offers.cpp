// Offering a key package again: an answer to an invite that is lost on its way would otherwise leave the join stalled
// until somebody asks again.
#include "tvq/client/groups.hpp"

namespace tvq {

void Groups::send_key_package(Instant now, const ConvId& group, const IdentityKey& peer,
                              const KeyPackageSecrets& secrets) {
  delivery_.send_or_deposit(now, peer, context_.random.draw<MessageId>(),
                            msg::KeyPackageReply{group, secrets.package.encode()});
}

void Groups::note_offer(Instant now, const ConvId& group, const IdentityKey& peer) {
  const std::pair key{group, peer};
  if (!offers_.contains(key) && offers_.size() >= max_offers) {
    offers_.erase(std::ranges::min_element(offers_, {}, [](const auto& entry) { return entry.second.offered; }));
  }
  // The offer that has just left counts from now.
  const Offer offer{now, std::nullopt};
  offers_.insert_or_assign(key, offer);
  reoffer_due_ = earliest(reoffer_due_, offer.due());
}

void Groups::reoffer_key_packages(Instant now) {
  if (!reoffer_due_ || now < *reoffer_due_) return;
  std::vector<std::pair<ConvId, IdentityKey>> due;
  for (const auto& [key, offer] : offers_) {
    if (offer.due() <= now) due.push_back(key);
  }
  for (const auto& key : due) {
    const auto& [group, peer] = key;
    const auto secrets = key_packages_.find(group);
    // A welcome has used the package: nothing is awaited any more. One offered from inside the group, to the member
    // who welcomed us, is awaited only while that member would take it.
    const bool lapsed = groups_.contains(group) && offers_.at(key).offered + pending_add_time <= now;
    if (secrets == key_packages_.end() || lapsed) {
      offers_.erase(key);
      if (lapsed) drop_key_package(group);
      continue;
    }
    offers_.at(key).reoffered = now;
    // The package whose secrets we keep goes again, not a fresh one: a welcome may already be on its way for it, built
    // while our first answer was slow, and a fresh package would leave that welcome unreadable and the join lost.
    send_key_package(now, group, peer, secrets->second);
  }
  reoffer_due_.reset();
  for (const auto& [key, offer] : offers_) reoffer_due_ = earliest(reoffer_due_, offer.due());
}

}  // namespace tvq
