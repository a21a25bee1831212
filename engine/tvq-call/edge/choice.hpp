#pragma once

#include <cstddef>
#include <map>
#include <optional>

#include "tvq-call/edge/capacity.hpp"

namespace tvq::call {

/// The peers that lately redirected us, and are not worth asking again yet.
class Refusals {
 public:
  static constexpr Millis lifetime{8000};

  void mark_refused(const PeerName& name, Millis now);
  [[nodiscard]] bool is_refused(const PeerName& name, Millis now) const;
  void clear_refused() { until_.clear(); }

 private:
  std::map<PeerName, Millis> until_;
};

/// The first `count` names, or all of them.
[[nodiscard]] PeerNames first_names(const PeerNames& names, std::size_t count);

/// `front` followed by `back`.
[[nodiscard]] PeerNames joined(PeerNames front, const PeerNames& back);

/// The grandparent and its parent, where the ancestor list `up` (parent first) has them.
[[nodiscard]] PeerNames elders(const PeerNames& up);

/// The peer to connect to ahead of need, so that a failover skips the connection's set-up.
[[nodiscard]] std::optional<PeerName> warm_target(const PeerName& self, const PeerName& parent, const PeerNames& up,
                                                  const PeerNames& standbys);

/// Whom to try after losing a parent. The grandparent is first: its other children are likely to have room.
[[nodiscard]] PeerNames failover_candidates(const PeerName& self, const PeerName& lost_parent, const PeerNames& up,
                                            const PeerNames& standbys, const PeerName& fallback);

/// Takes names off the front of `candidates` up to and including the first one worth dialling.
[[nodiscard]] std::optional<PeerName> next_candidate(PeerNames& candidates, const PeerName& self,
                                                     const std::optional<PeerName>& parent,
                                                     const EdgeChildren& children, const Refusals& refusals,
                                                     Millis now);

}  // namespace tvq::call
