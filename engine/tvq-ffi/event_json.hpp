#pragma once

#include "tvq/client/events.hpp"
#include "tvq/foundation/json_fwd.hpp"

namespace tvq::ffi {

/// The object that the host is given, named by its "type"; null for media, which the host never sees.
[[nodiscard]] Json event_to_json(const EngineEvent& event);

}  // namespace tvq::ffi
