#pragma once

#include <map>

#include "tvq-onion/sphinx.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// The packets that a relay holds back. Those due at the same moment leave in the order they came.
class MixQueue {
 public:
  static constexpr std::size_t max_packets = 4096;

  /// False when it is full.
  [[nodiscard]] bool push(Instant release, const OnionDatagram& datagram) {
    if (waiting_.size() >= max_packets) return false;
    waiting_.emplace(release, datagram);
    return true;
  }

  [[nodiscard]] std::vector<OnionDatagram> take_due(Instant now) {
    std::vector<OnionDatagram> due;
    while (!waiting_.empty() && waiting_.begin()->first <= now)
      due.push_back(waiting_.extract(waiting_.begin()).mapped());
    return due;
  }

  [[nodiscard]] Deadline next_deadline() const {
    return waiting_.empty() ? std::nullopt : Deadline{waiting_.begin()->first};
  }

 private:
  std::multimap<Instant, OnionDatagram> waiting_;
};

}  // namespace tvq
