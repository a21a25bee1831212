/*
 * Signs, checks and serialises one identity key's voucher for another; `sign` and `verify` both
 * build their message with `signing_input`, so a change there invalidates existing signatures.
 */
#include "tvq/groups/voucher.hpp"

#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t format = 1;

}  // namespace

Voucher Voucher::sign(const crypto::SigningKey& issuer, const IdentityKey& subject, UnixSeconds time) {
  Voucher voucher{.issuer = issuer.public_key(), .subject = subject, .time = time};
  voucher.signature = issuer.sign(voucher.signing_input());
  return voucher;
}

Bytes Voucher::signing_input() const { return concat("tvq/v1/vouch", issuer, subject, big_endian(time.value)); }

bool Voucher::verify(UnixSeconds now) const {
  if (issuer == subject) return false;
  if (time > now + max_ahead) return false;
  // The end is exclusive: with a lifetime of 15,552,000 s, a voucher fails exactly 180 days after
  // its time.
  if (now >= time + lifetime) return false;
  return crypto::ed25519_verify(issuer, signing_input(), signature);
}

Bytes Voucher::encode() const {
  // 1 + 32 + 32 + 8 + 64 = 137 bytes, which `encoded_size` must match. `decode` reads the same
  // order and leaves the signature to `verify`.
  return WireWriter{encoded_size}.u8(format).raw(issuer).raw(subject).u64(time.value).raw(signature).take();
}

std::optional<Voucher> Voucher::decode(ByteView bytes) {
  WireReader in{bytes};
  Voucher voucher;
  TVQ_CHECK(in.expect_u8(format));
  TVQ_ASSIGN(voucher.issuer, in.fixed<IdentityKey>());
  TVQ_ASSIGN(voucher.subject, in.fixed<IdentityKey>());
  TVQ_ASSIGN(voucher.time.value, in.u64());
  TVQ_ASSIGN(voucher.signature, in.fixed<Signature>());
  return voucher;
}

}  // namespace tvq
