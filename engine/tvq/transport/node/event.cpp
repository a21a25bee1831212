#include "tvq/transport/node/event.hpp"

namespace tvq::node {

std::string_view HandshakeRefused::word() const {
  constexpr std::array words{"unknown", "used", "expired", "rate"};
  return words[std::to_underlying(code)];
}

std::string_view RefusalReceived::word() const {
  constexpr std::array words{"unknown", "used_up", "expired", "busy"};
  return words[std::to_underlying(code)];
}

}  // namespace tvq::node
