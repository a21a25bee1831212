#pragma once

#include <functional>

#include "tvq/foundation/time.hpp"

namespace tvq::mesh {

/// The mesh's time: the engine's clock in whole milliseconds. It never goes back, and counts time spent suspended.
/// Any thread may ask.
[[nodiscard]] Instant now();

/// Whatever runs the mesh is handed its clock, which is `now` outside tests.
using Clock = std::function<Instant()>;

}  // namespace tvq::mesh
