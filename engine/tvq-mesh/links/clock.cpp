/*
 * Rounds the engine's time down, so 1,999 microseconds count as 1 millisecond.
 */
#include "tvq-mesh/links/clock.hpp"

#include "tvq/runtime/engine_clock.hpp"

namespace tvq::mesh {

Instant now() { return std::chrono::floor<std::chrono::milliseconds>(udp::now_micros()); }

}  // namespace tvq::mesh
