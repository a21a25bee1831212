#pragma once

#include <string>

#include "tvq/foundation/crypto/curve.hpp"

namespace tvq {

/// Who somebody is within one call, meeting or live stream. The page derives the same identity from the same seed.
class CallIdentity {
 public:
  [[nodiscard]] static CallIdentity from_seed(ByteView seed);

  /// The 16 hex digits that bind a member's id to the key that signs for it.
  [[nodiscard]] static std::string id_of(ByteView public_key);

  [[nodiscard]] std::string id() const { return id_of(public_key()); }
  [[nodiscard]] const IdentityKey& public_key() const { return key_.public_key(); }
  [[nodiscard]] Signature sign(ByteInput message) const { return key_.sign(message); }

 private:
  explicit CallIdentity(const crypto::SigningKey& key) : key_(key) {}

  crypto::SigningKey key_;
};

}  // namespace tvq
