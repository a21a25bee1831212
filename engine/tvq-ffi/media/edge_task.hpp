#pragma once

#include <memory>

#include "tvq-call/edge/node.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq/client/events.hpp"

namespace tvq {
class Client;
}

namespace tvq::ffi {

/// The engine's node of an edge tree, if it has one: it ticks, takes edge frames and session ends from the peers,
/// and carries out what the node asks. Its links and stage feed the meeting media plane. Once made, it is for the
/// engine task alone.
class EdgeTask {
 public:
  explicit EdgeTask(EngineHandle& engine);

  /// Replaces the node there was, which says no goodbye. The node runs on `media_now`.
  void open(call::EdgeConfig config);
  /// Says goodbye and drops the node.
  void close(Client& client, Instant now);

  /// None while closed. Follow every call on it with `step`.
  [[nodiscard]] call::EdgeNode* node() { return node_ ? node_.get() : nullptr; }
  /// Carries out the node's outputs.
  void step(Client& client, Instant now);
  /// Hands the node's links and stage to a media plane that was opened anew or taken over by a new page.
  void feed_plane(Client& client, Instant now);

 private:
  bool route(const EngineEvent& event);
  void tick(Client& client, Instant now);
  void schedule(std::uint64_t generation);

  EngineHandle& engine_;
  std::unique_ptr<call::EdgeNode> node_;
  /// Tells the timers of an old node from those of the current one.
  std::uint64_t generation_ = 0;
};

}  // namespace tvq::ffi
