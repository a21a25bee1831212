/*
 * Chooses which peer a node should dial, whether ahead of need, after losing its parent, or next
 * in a list of candidates. Both warm_target and failover_candidates put elders before standbys.
 * next_candidate then uses up such a list, consulting Refusals for peers to skip, so the caller
 * has to keep the shortened list between attempts.
 */
#include "tvq-call/edge/choice.hpp"

#include <algorithm>
#include <utility>

namespace tvq::call {

void Refusals::mark_refused(const PeerName& name, Millis now) {
  // Expired entries are dropped only when a new refusal is recorded, which keeps the map from
  // growing for ever; is_refused therefore compares the time itself.
  std::erase_if(until_, [now](const auto& entry) { return entry.second <= now; });
  until_[name] = now + lifetime;
}

bool Refusals::is_refused(const PeerName& name, Millis now) const {
  const auto found = until_.find(name);
  return found != until_.end() && now < found->second;
}

PeerNames first_names(const PeerNames& names, std::size_t count) {
  return {names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(count, names.size()))};
}

PeerNames joined(PeerNames front, const PeerNames& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

PeerNames elders(const PeerNames& up) {
  PeerNames names = first_names(up, 3);
  if (!names.empty()) names.erase(names.begin());
  return names;
}

std::optional<PeerName> warm_target(const PeerName& self, const PeerName& parent, const PeerNames& up,
                                    const PeerNames& standbys) {
  // Only the grandparent is taken from the elders; after it come the standbys.
  for (const PeerName& name : joined(first_names(elders(up), 1), standbys)) {
    if (name != self && name != parent) return name;
  }
  return std::nullopt;
}

PeerNames failover_candidates(const PeerName& self, const PeerName& lost_parent, const PeerNames& up,
                              const PeerNames& standbys, const PeerName& fallback) {
  PeerNames candidates = joined(elders(up), standbys);
  std::erase_if(candidates, [&](const PeerName& name) { return name == self || name == lost_parent; });
  // The fallback is added only when nobody else is left, and is not itself compared with `self` or
  // the lost parent.
  if (candidates.empty()) candidates.push_back(fallback);
  return candidates;
}

std::optional<PeerName> next_candidate(PeerNames& candidates, const PeerName& self,
                                       const std::optional<PeerName>& parent, const EdgeChildren& children,
                                       const Refusals& refusals, Millis now) {
  auto rest = std::ranges::find_if(candidates, [&](const PeerName& name) {
    return name != self && name != parent && !children.contains(name) && !refusals.is_refused(name, now);
  });
  std::optional<PeerName> next;
  // Stepping past the chosen name makes the erase below remove it along with those skipped, which
  // are not retried even once their refusal expires. If no name qualifies, the whole list is
  // emptied.
  if (rest != candidates.end()) next = std::move(*rest++);
  candidates.erase(candidates.begin(), rest);
  return next;
}

}  // namespace tvq::call
