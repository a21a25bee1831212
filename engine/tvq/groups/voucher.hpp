#pragma once

#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// One person's signed word that another is who they say.
struct Voucher {
  static constexpr std::size_t encoded_size = 137;
  /// How long a voucher is good for.
  static constexpr Micros lifetime = 15'552'000s;
  /// How far ahead of our clock its time may be.
  static constexpr Micros max_ahead = 300s;

  IdentityKey issuer;
  IdentityKey subject;
  UnixSeconds time;
  Signature signature;

  [[nodiscard]] static Voucher sign(const crypto::SigningKey& issuer, const IdentityKey& subject, UnixSeconds time);

  [[nodiscard]] Bytes signing_input() const;
  /// Not for oneself, not expired, not from the future, and signed by its issuer.
  [[nodiscard]] bool verify(UnixSeconds now) const;

  [[nodiscard]] Bytes encode() const;
  /// Ignores what follows the signature.
  [[nodiscard]] static std::optional<Voucher> decode(ByteView bytes);
};

}  // namespace tvq
