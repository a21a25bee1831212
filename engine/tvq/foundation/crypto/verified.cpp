#include "tvq/foundation/crypto/verified.hpp"

#include <mutex>

#include "tvq/foundation/recent_set.hpp"

namespace tvq::crypto {
namespace {

/// About two megabytes; more than the records and requests that a busy node sees again within minutes.
constexpr std::size_t remembered_signatures = 16'384;

}  // namespace

bool ed25519_verify_remembered(const IdentityKey& key, ByteInput message, ByteView signature) {
  // The key and the signature have fixed sizes, so the message that follows them is unambiguous.
  if (signature.size() != Signature::size()) return false;
  static constinit std::mutex mutex;
  static RecentSet<Hash> verified{remembered_signatures};
  const Hash digest = blake3("tvq/verified-signature", key, signature, message);
  {
    const std::scoped_lock lock{mutex};
    if (verified.contains(digest)) return true;
  }
  if (!ed25519_verify(key, message, signature)) return false;
  const std::scoped_lock lock{mutex};
  verified.insert(digest);
  return true;
}

}  // namespace tvq::crypto
