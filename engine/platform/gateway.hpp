#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tvq::platform {

/// The IPv4 next hop of every default route, in network order.
[[nodiscard]] std::vector<std::array<std::uint8_t, 4>> default_gateways();

}  // namespace tvq::platform
