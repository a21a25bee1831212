#pragma once

#include <vector>

#include "tvq-ffi/event_channel.hpp"
#include "tvq/client/events.hpp"

namespace tvq::ffi {

/// The first byte of a peer's application packet when it is for the segment swarm of a livestream.
constexpr std::uint8_t swarm_channel = 10;

/// Hands each of the client's events to the service that it is meant for, or else to the host. Media and swarm
/// traffic that no service takes is dropped. Only for the runtime's thread.
class EventPump {
 public:
  /// True when it has consumed the event. It runs between two turns of the run loop and must not block.
  using Route = std::function<bool(const EngineEvent&)>;

  explicit EventPump(EventChannel& host) : host_(host) {}

  /// Routes are asked in the order added. A service adds its own when it is made:
  /// `engine.runtime().post([&] { engine.pump().add_route(...); })`.
  void add_route(Route route) { routes_.push_back(std::move(route)); }

  void handle(const EngineEvent& event);

 private:
  EventChannel& host_;
  std::vector<Route> routes_;
};

}  // namespace tvq::ffi
