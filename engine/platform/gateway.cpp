#include "platform/gateway.hpp"

#include <bit>
#include <fstream>
#include <sstream>

namespace tvq::platform {

std::vector<std::array<std::uint8_t, 4>> default_gateways() {
  std::vector<std::array<std::uint8_t, 4>> gateways;
  std::ifstream table{"/proc/net/route"};
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields{line};
    std::string interface;
    std::string destination;
    std::uint32_t gateway = 0;
    // The kernel prints the four bytes of an address as the number that they make in memory.
    if (fields >> interface >> destination >> std::hex >> gateway && destination == "00000000" && gateway != 0) {
      gateways.push_back(std::bit_cast<std::array<std::uint8_t, 4>>(gateway));
    }
  }
  return gateways;
}

}  // namespace tvq::platform
