#pragma once

#include <memory>

#include "tvq/foundation/crypto/pq.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/wire.hpp"
#include "tvq/groups/types.hpp"

namespace tvq {

/// The public key of a tree node or a key package: X25519, with or without ML-KEM-768.
class HybridPublicKey {
 public:
  HybridPublicKey() = default;
  explicit HybridPublicKey(const DhPublicKey& dh, ByteView kem = {});

  [[nodiscard]] const DhPublicKey& dh() const { return dh_; }

  /// The encapsulation key; empty when there is none.
  [[nodiscard]] ByteView kem() const { return kem_ ? ByteView{*kem_} : ByteView{}; }
  [[nodiscard]] bool is_hybrid() const { return kem_ != nullptr; }

  /// The suite alone fixes the length: `Classic` leaves an encapsulation key out, `Hybrid` writes zeros for none.
  void encode(WireWriter& out, GroupSuite suite) const;
  [[nodiscard]] static Decoded<HybridPublicKey> decode(WireReader& in, GroupSuite suite);

  friend bool operator==(const HybridPublicKey& a, const HybridPublicKey& b) {
    return a.dh_ == b.dh_ && same_bytes(a.kem(), b.kem());
  }

 private:
  DhPublicKey dh_;
  /// Shared, because every commit works on a copy of the whole tree.
  std::shared_ptr<const Bytes> kem_;
};

struct NodeSecret {
  Secret<32> dh;
  std::optional<crypto::MlKemSeed> kem_seed;

  [[nodiscard]] static NodeSecret generate(GroupSuite suite, RandomSource& random);
  [[nodiscard]] HybridPublicKey public_key() const;
};

/// Gives one node its keys, and the node above it its own path secret.
using PathSecret = Secret<32>;

namespace TreeKem {

/// The salt of every derivation along a path and from an epoch secret.
constexpr std::string_view salt = "tvq/v1/mls";

[[nodiscard]] NodeSecret node_keys(const PathSecret& secret, GroupSuite suite);
[[nodiscard]] PathSecret next_path_secret(const PathSecret& secret);

/// An ephemeral X25519 key, an ML-KEM ciphertext if the recipient is hybrid, then the AEAD ciphertext.
/// Nothing when the recipient's key is not a usable one.
[[nodiscard]] std::optional<Bytes> seal(const HybridPublicKey& recipient, ByteInput associated, ByteView plaintext,
                                        RandomSource& random);
[[nodiscard]] std::optional<SecretBytes> open(const NodeSecret& secret, ByteInput associated, ByteView sealed);

}  // namespace TreeKem
}  // namespace tvq
