#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tvq::test {

/// Runs a command such as `ip route add ...`, but never on the machine's own network: only under scripts/isolated.
inline void configure_network(const std::string& command) {
  if (!std::filesystem::exists("/run/xdg/runtime")) throw std::runtime_error{"run this under scripts/isolated"};
  if (std::system(command.c_str()) != 0) throw std::runtime_error{"failed: " + command};
}

}  // namespace tvq::test
