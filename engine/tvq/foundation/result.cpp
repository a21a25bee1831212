/*
 * Writes the message to stderr, then aborts without running destructors or exit handlers.
 */
#include "tvq/foundation/result.hpp"

#include <cstdio>
#include <cstdlib>

namespace tvq {

void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace tvq
