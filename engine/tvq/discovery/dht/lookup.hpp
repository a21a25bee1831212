#pragma once

#include <map>

#include "tvq/discovery/dht/routing_table.hpp"

namespace tvq {

enum class LookupMode : std::uint8_t { FindNode, FindValue };

namespace dht {

/// One walk towards a target: which nodes to ask next, and when to stop.
class Lookup {
 public:
  static constexpr Micros time_limit = 20s;

  Lookup(Instant now, const DhtId& target, LookupMode mode, std::optional<DhtRecord> found);

  void add_candidate(const DhtNode& node);
  void on_reply(Instant now, const DhtId& sender, const std::optional<DhtRecord>& record);
  void on_failure(const DhtId& id);

  /// The nodes to ask now, which may be none; nothing once the walk is over.
  [[nodiscard]] std::optional<std::vector<DhtNode>> advance(Instant now, const std::set<SocketAddress>& blocked);

  [[nodiscard]] DhtMessage::Body request() const;
  [[nodiscard]] std::vector<DhtNode> nearest_answered() const;
  [[nodiscard]] const std::optional<DhtRecord>& found() const { return found_; }

  /// The first moment at which it has run out of time.
  [[nodiscard]] Instant deadline() const { return deadline_; }

 private:
  enum class State : std::uint8_t { NotAsked, Asked, Answered, Failed };

  struct Candidate {
    DhtNode node;
    State state = State::NotAsked;
  };

  void mark(const DhtId& id, State state);
  [[nodiscard]] std::size_t requests_allowed() const;

  DhtId target_;
  LookupMode mode_;
  Instant deadline_;
  /// By distance to the target.
  std::map<DhtId, Candidate> candidates_;
  std::optional<DhtRecord> found_;
  std::size_t sent_ = 0;
  std::size_t replies_after_found_ = 0;
};

}  // namespace dht
}  // namespace tvq
