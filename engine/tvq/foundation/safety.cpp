/*
 * Hashes both parties, the one with the smaller key first, and turns each five bytes of the digest
 * into five digits.
 */
#include "tvq/foundation/safety.hpp"

#include <fmt/format.h>

#include "tvq/foundation/crypto/hash.hpp"

namespace tvq {
namespace {

constexpr std::size_t group_count = 12;
constexpr std::size_t bytes_per_group = 5;
constexpr std::uint64_t group_modulus = 100'000;

// The length marks where the extra bytes end, so that different inputs cannot join into the same
// bytes.
Bytes party(const IdentityKey& key, ByteView extra) {
  return concat(key, big_endian(static_cast<std::uint32_t>(extra.size())), extra);
}

}  // namespace

std::string safety_number(const IdentityKey& key_a, ByteView extra_a, const IdentityKey& key_b, ByteView extra_b) {
  const Bytes a = party(key_a, extra_a);
  const Bytes b = party(key_b, extra_b);
  const auto digest = crypto::blake3<std::array<std::uint8_t, group_count * bytes_per_group>>(
      "tvq/v2/safety", key_a < key_b ? concat(a, b) : concat(b, a));

  std::array<std::uint64_t, group_count> groups{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    std::uint64_t& group = groups[i / bytes_per_group];
    // Reducing at each byte leaves the same remainder as reducing the whole big-endian number: 0,
    // 0, 1, 134, 161 runs through 1 and 390 to 100001, which leaves 1, printed as 00001.
    group = (group << 8 | digest[i]) % group_modulus;
  }
  return fmt::format("{:05}", fmt::join(groups, " "));
}

Hash safety_attestation_hash(ByteInput number) {
  return crypto::blake3_derive_key<Hash>("tvq/v2/safety-attest", number);
}

}  // namespace tvq
