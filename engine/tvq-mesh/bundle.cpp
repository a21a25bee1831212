/*
 * Seals data into bundles that others can pass on, and parses and opens them again. `seal` fixes
 * the header, signs shared bundles over it and encrypts the body with the header as associated
 * data, so `open` must rebuild the same header bytes. The hop token and the copy count travel
 * between header and body, outside that protection, because they change on the way. `parse` needs
 * no key: it checks layout, ranges and the hop chain, and leaves the body sealed.
 */
#include "tvq-mesh/bundle.hpp"

#include "tvq/foundation/wire.hpp"

namespace tvq::mesh {
namespace {

constexpr std::string_view magic = "TM";
constexpr std::uint8_t version = 2;
constexpr std::size_t header_size = 82;

constexpr std::uint8_t signed_flag = 1;
// A body holds at least the sender's key, the flag byte and the tag. Shared bundles add a
// signature, so the maximum has room for one.
constexpr std::size_t min_body_size = IdentityKey::size() + sizeof(signed_flag) + crypto::tag_size;
constexpr std::size_t max_body_size = min_body_size + Signature::size() + MeshBundle::max_data_size;

constexpr std::uint8_t pairwise_priority = 2;
constexpr std::uint8_t shared_priority = 1;

Secret<32> bundle_key(const MeshKeyEntry& entry) {
  return crypto::blake3_keyed<Secret<32>>(entry.key, "tvq-mesh/v1/aead");
}

// `bundle_key` gives the same key for each bundle of an entry, so it is the random id that has to
// make the nonces differ. The id must be at least as long as a nonce.
crypto::Nonce nonce_of(const BundleId& id) {
  crypto::Nonce nonce;
  std::copy_n(id.begin(), nonce.size(), nonce.begin());
  return nonce;
}

// Hashes the token onwards until it meets the anchor, counting down from the limit meanwhile. With
// a limit of 3, a token hashed once on its way meets the anchor after 2 more hashes, which gives
// 1. A token that has not met it after `hop_limit` hashes gives nothing. Zero is tested before the
// decrement, which would otherwise wrap.
std::optional<std::uint8_t> hops_taken(const MeshBundle& bundle) {
  HopToken token = bundle.hop_token;
  for (std::uint8_t hops = bundle.hop_limit;; --hops) {
    if (token == bundle.anchor) return hops;
    if (hops == 0) return std::nullopt;
    token = hop_hash(token);
  }
}

}  // namespace

DestinationTag destination_tag(const MeshKeyEntry& entry, std::uint64_t day) {
  return crypto::blake3_keyed<DestinationTag>(entry.key, "tvq-mesh/v1/tag", big_endian(day));
}

AckToken bundle_ack_token(const MeshKeyEntry& entry, const BundleId& id) {
  return crypto::blake3_keyed<AckToken>(bundle_key(entry), "tvq-mesh/v1/ack", id);
}

AckCommitment commitment_of(const AckToken& token) { return crypto::blake3<AckCommitment>(token); }

HopToken hop_hash(const HopToken& token) { return crypto::blake3_derive_key<HopToken>("tvmesh/v2/hop", token); }

std::optional<MeshBundle> MeshBundle::seal(const MeshKeyEntry& entry, const crypto::SigningKey& sender, ByteView data,
                                           Instant now, Reach reach, RandomSource& random) {
  if (data.size() > max_data_size) return std::nullopt;
  const bool pairwise = entry.key_class == KeyClass::Pairwise;
  MeshBundle bundle{.key_class = entry.key_class,
                    .priority = pairwise ? pairwise_priority : shared_priority,
                    .id = random.draw<BundleId>(),
                    .tag = destination_tag(entry, day_of(now)),
                    .created_ms = unix_millis(now),
                    .lifetime_s = reach.lifetime_s,
                    .hop_limit = reach.hop_limit,
                    .hop_token = random.draw<HopToken>(),
                    .copies = std::max<std::uint16_t>(pairwise ? reach.copies : 1, 1)};
  // The header covers the commitment and the anchor, so both are set before it is built.
  bundle.ack_commitment = commitment_of(bundle_ack_token(entry, bundle.id));
  bundle.anchor = bundle.hop_token;
  for (std::uint8_t hop = 0; hop < reach.hop_limit; ++hop) bundle.anchor = hop_hash(bundle.anchor);

  const Bytes header = bundle.header();
  WireWriter plaintext;
  plaintext.raw(sender.public_key()).u8(pairwise ? 0 : signed_flag);
  if (!pairwise) plaintext.raw(sender.sign(concat(header, data)));
  plaintext.raw(data);
  bundle.body =
      crypto::AeadKey::chacha20_poly1305(bundle_key(entry)).seal(nonce_of(bundle.id), header, plaintext.view());
  return bundle;
}

std::optional<MeshBundle> MeshBundle::parse(ByteView bytes) {
  WireReader in{bytes};
  TVQ_CHECK(in.expect(magic));
  TVQ_CHECK(in.expect_u8(version));
  TVQ_TRY(class_byte, in.u8());
  TVQ_TRY(stated_priority, in.u8());
  MeshBundle bundle{.key_class = KeyClass{class_byte}, .priority = std::min(stated_priority, max_priority)};
  TVQ_ASSIGN(bundle.id, in.fixed<BundleId>());
  TVQ_ASSIGN(bundle.tag, in.fixed<DestinationTag>());
  TVQ_ASSIGN(bundle.ack_commitment, in.fixed<AckCommitment>());
  TVQ_ASSIGN(bundle.created_ms, in.u64());
  TVQ_ASSIGN(bundle.lifetime_s, in.u32());
  TVQ_ASSIGN(bundle.hop_limit, in.u8());
  TVQ_ASSIGN(bundle.anchor, in.fixed<HopToken>());
  TVQ_ASSIGN(bundle.hop_token, in.fixed<HopToken>());
  TVQ_ASSIGN(bundle.copies, in.u16());

  if (bundle.key_class < KeyClass::Pairwise || bundle.key_class > KeyClass::Reserved) return std::nullopt;
  // Checked before `hops_taken`, whose number of hashes it bounds.
  if (bundle.hop_limit > max_hop_limit) return std::nullopt;
  if (in.remaining() < min_body_size || in.remaining() > max_body_size) return std::nullopt;
  TVQ_ASSIGN(bundle.hops, hops_taken(bundle));
  bundle.body = to_bytes(in.rest());
  return bundle;
}

Bytes MeshBundle::header() const {
  WireWriter out{header_size};
  out.raw(magic).u8(version).u8(std::to_underlying(key_class)).u8(priority).raw(id).raw(tag).raw(ack_commitment);
  return out.u64(created_ms).u32(lifetime_s).u8(hop_limit).raw(anchor).take();
}

Bytes MeshBundle::encode_with(const HopToken& token, std::uint16_t share) const {
  return concat(header(), token, big_endian(share), body);
}

std::optional<OpenedBundle> MeshBundle::open(const MeshKeyEntry& entry) const {
  if (key_class != entry.key_class) return std::nullopt;
  const Bytes sealed_header = header();
  TVQ_TRY(plaintext, crypto::AeadKey::chacha20_poly1305(bundle_key(entry)).open(nonce_of(id), sealed_header, body));

  WireReader in{plaintext};
  TVQ_TRY(sender, in.fixed<IdentityKey>());
  TVQ_TRY(flags, in.u8());
  // Without the flag there are no signature bytes, and the data starts right after the flags.
  TVQ_TRY(signature, in.raw((flags & signed_flag) != 0 ? Signature::size() : 0));
  const ByteView data = in.rest();
  if (!is_pairwise() && !crypto::ed25519_verify(sender, concat(sealed_header, data), signature)) return std::nullopt;
  return OpenedBundle{sender, to_bytes(data)};
}

// Hashes only the id and the body, so a copy with another hop token or copy count keeps its
// content id.
ContentId MeshBundle::content_id() const { return crypto::blake3_derive_key<ContentId>("tvmesh/v1/cid", id, body); }

}  // namespace tvq::mesh
