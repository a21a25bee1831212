#pragma once

#include "tvq/client/events.hpp"
#include "tvq/foundation/json_fwd.hpp"

namespace tvq::ffi {

/// The object that the host is given, named by its "type", its keys in ascending order. Null for media, which has no
/// text form.
[[nodiscard]] Json event_to_json(const EngineEvent& event);

}  // namespace tvq::ffi
