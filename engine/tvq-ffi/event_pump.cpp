/*
 * Offers an event to the routes first, drops swarm packets and meeting media that none of them
 * took, and sends the rest to the host as JSON text.
 */
#include "tvq-ffi/event_pump.hpp"

#include "tvq-ffi/event_json.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::ffi {
namespace {

bool is_swarm_traffic(const EngineEvent& event) {
  const auto* const packet = std::get_if<event::Meet>(&event);
  return packet != nullptr && !packet->data.empty() && packet->data.front() == swarm_channel;
}

/// A meeting's media goes to its media tasks, or nowhere.
bool is_meeting_media(const EngineEvent& event) { return std::holds_alternative<event::MeetMedia>(event); }

}  // namespace

void EventPump::handle(const EngineEvent& event) {
  // The routes must be asked before the two drop tests, or no service would ever get this traffic.
  if (std::ranges::any_of(routes_, [&](const Route& route) { return route(event); }) || is_swarm_traffic(event) ||
      is_meeting_media(event)) {
    return;
  }
  if (const Json object = event_to_json(event); !object.is_null()) host_.send(json::dump(object));
}

}  // namespace tvq::ffi
