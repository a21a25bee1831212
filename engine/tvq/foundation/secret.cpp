#include "tvq/foundation/secret.hpp"

#include <sodium.h>

#include "tvq/foundation/result.hpp"

namespace tvq::crypto {
namespace {

// libsodium picks its fastest code here. Whatever handles a key links this file, so nothing can forget the call.
[[gnu::constructor]] void initialise_sodium() {
  if (sodium_init() < 0) fatal("libsodium cannot start");
}

}  // namespace

void wipe(MutableByteView bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void wipe_storage(Bytes& bytes) {
  // Within its capacity a buffer grows in place, so what a shorter value left behind is wiped too.
  bytes.resize(bytes.capacity());
  wipe(bytes);
  bytes.clear();
}

bool ct_eq(ByteView a, ByteView b) {
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace tvq::crypto
