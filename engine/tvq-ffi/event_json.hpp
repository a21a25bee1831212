#pragma once

#include "tvq/client/events.hpp"
#include "tvq/foundation/json_fwd.hpp"

namespace tvq::ffi {

/// The object that the host is given: its "type" first, then its fields in a fixed order. Null for a call's media,
/// which has no text form.
[[nodiscard]] OrderedJson event_to_json(const EngineEvent& event);

}  // namespace tvq::ffi
