#pragma once

#include "tvq/foundation/secret.hpp"

namespace tvq::crypto {

/// HKDF-SHA256 (RFC 5869) into `out`, at most 8,160 bytes. By convention the salt is the caller's domain label.
void hkdf_into(ByteInput salt, ByteInput key_material, ByteInput info, MutableByteView out);

/// HKDF-SHA256 into a `Secret` or a `FixedBytes`.
template <class Out>
[[nodiscard]] Out hkdf(ByteInput salt, ByteInput key_material, ByteInput info) {
  Out derived{};
  hkdf_into(salt, key_material, info, derived);
  return derived;
}

[[nodiscard]] inline Secret<16> hkdf16(ByteInput salt, ByteInput key_material, ByteInput info) {
  return hkdf<Secret<16>>(salt, key_material, info);
}

[[nodiscard]] inline Secret<32> hkdf32(ByteInput salt, ByteInput key_material, ByteInput info) {
  return hkdf<Secret<32>>(salt, key_material, info);
}

[[nodiscard]] inline Secret<64> hkdf64(ByteInput salt, ByteInput key_material, ByteInput info) {
  return hkdf<Secret<64>>(salt, key_material, info);
}

struct Argon2Cost {
  std::uint32_t memory_kib;
  std::uint32_t passes;
  std::uint32_t lanes;
};

/// Argon2id, version 0x13. Nothing when it refuses the salt or the cost, or memory runs out.
[[nodiscard]] std::optional<Secret<32>> argon2id(ByteInput passcode, ByteInput salt, const Argon2Cost& cost);

}  // namespace tvq::crypto
