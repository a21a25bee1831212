/*
 * Builds, signs, checks and serialises records, and derives keys and distances. The wire form and
 * the signed bytes share write_content, so a field added there changes both. Reading does not
 * check the signature; verify has to be called before a record is relied on.
 */
#include "tvq/discovery/dht/record.hpp"

#include "tvq/foundation/crypto/verified.hpp"

namespace tvq {
namespace {

WireWriter& write_content(WireWriter& out, const DhtRecord& record) {
  return out.raw(record.name).u64(record.seq).u64(record.expires.value).bytes(record.value);
}

// The label keeps a signature made for a record from fitting other data signed with the same key.
Bytes signed_bytes(const DhtRecord& record) {
  WireWriter out;
  return write_content(out.raw("tvq/v1/dht-record"), record).take();
}

}  // namespace

DhtId dht::record_key(const IdentityKey& signer, const DhtName& name) {
  return crypto::blake3<DhtId>("tvq/v1/dht-key", signer, name);
}

// Equal ids give zero. On one byte, 0x05 is nearer to 0x04 (0x01) than to 0x01 (0x04).
DhtId dht::distance(const DhtId& a, const DhtId& b) {
  DhtId between;
  std::ranges::transform(a, b, between.begin(), std::bit_xor<std::uint8_t>{});
  return between;
}

DhtRecord DhtRecord::new_signed(const crypto::SigningKey& key, const DhtName& name, std::uint64_t seq,
                                UnixSeconds expires, Bytes value) {
  DhtRecord record{key.public_key(), name, seq, expires, std::move(value)};
  // Comes after the other fields are set, as the signature covers them.
  record.signature = key.sign(signed_bytes(record));
  return record;
}

void DhtRecord::write(WireWriter& out) const { write_content(out.raw(signer), *this).raw(signature); }

Decoded<DhtRecord> DhtRecord::read(WireReader& in) {
  DhtRecord record;
  TVQ_ASSIGN(record.signer, in.fixed<IdentityKey>());
  TVQ_ASSIGN(record.name, in.fixed<DhtName>());
  TVQ_ASSIGN(record.seq, in.u64());
  TVQ_ASSIGN(record.expires.value, in.u64());
  TVQ_ASSIGN(record.value, in.owned_bytes(max_value));
  TVQ_ASSIGN(record.signature, in.fixed<Signature>());
  return record;
}

// The cheap tests run before the signature check. A record that expires at 1000 holds through 1299
// and fails at 1300.
bool DhtRecord::verify(UnixSeconds now) const {
  // Every node near the key hands out the same record, and every lookup for it sees it again.
  return value.size() <= max_value && now < lapses() &&
         crypto::ed25519_verify_remembered(signer, signed_bytes(*this), signature);
}

}  // namespace tvq
