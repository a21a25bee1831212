#pragma once

#include <chrono>

namespace tvq::call {

/// Live media counts in whole milliseconds, as the page does: spans, and readings of a node's or a stream's own clock.
using Millis = std::chrono::milliseconds;

}  // namespace tvq::call
