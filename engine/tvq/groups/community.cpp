/*
 * Builds, signs and reads versions of a community, each a whole record that replaces the one
 * before. The signature and the encoding share one field layout, so a change to it affects both,
 * and decoding must read in the same order. Decoding checks no signature: a caller must verify
 * what it has read, against the held version if there is one.
 */
#include "tvq/groups/community.hpp"

#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::size_t max_name_chars = 80;
constexpr std::size_t max_name_bytes = 400;

Bytes signed_fields(const Community& community) {
  WireWriter out;
  out.raw(community.id).raw(community.owner).u64(community.version).bytes(community.name);
  out.u16(static_cast<std::uint16_t>(community.groups.size()));
  for (const ConvId& group : community.groups) out.raw(group);
  return out.raw(community.announce).take();
}

}  // namespace

std::optional<Community> Community::create(const crypto::SigningKey& owner, std::string_view name,
                                           std::vector<ConvId> groups, const ConvId& announce, RandomSource& random) {
  // The draft has version 0 and no signature; next_version checks the limit and signs it, so a new
  // community starts at version 1.
  const Community unsigned_draft{.name = std::string{text::clip_chars(name, max_name_chars)},
                                 .id = random.draw<CommunityId>(),
                                 .owner = owner.public_key(),
                                 .announce = announce};
  return unsigned_draft.next_version(owner, std::move(groups));
}

std::optional<Community> Community::next_version(const crypto::SigningKey& key, std::vector<ConvId> new_groups) const {
  if (new_groups.size() > max_groups) return std::nullopt;
  Community next{name, std::move(new_groups), id, owner, version + 1, announce};
  // The key is not compared with the owner here, but with another key the result fails verify().
  next.signature = key.sign(next.signing_input());
  return next;
}

Bytes Community::signing_input() const { return concat("tvq/v1/community", signed_fields(*this)); }

bool Community::verify() const {
  // The size comes first because signed_fields writes the count in 16 bits: 65,636 groups would be
  // written as 100.
  return groups.size() <= max_groups && crypto::ed25519_verify(owner, signing_input(), signature);
}

bool Community::verify_update_of(const Community& held) const {
  // The owner must stay the same, since verify() only proves a signature by the owner that the
  // record itself names. With version 4 held, 5 or 9 passes and another 4 does not.
  return id == held.id && owner == held.owner && version > held.version && verify();
}

Bytes Community::encode() const { return concat(signed_fields(*this), signature); }

std::optional<Community> Community::decode(ByteView bytes) {
  WireReader in{bytes};
  Community community;
  TVQ_ASSIGN(community.id, in.fixed<CommunityId>());
  TVQ_ASSIGN(community.owner, in.fixed<IdentityKey>());
  TVQ_ASSIGN(community.version, in.u64());
  TVQ_ASSIGN(community.name, in.text(max_name_bytes));
  TVQ_TRY(count, in.u16());
  if (count > max_groups) return std::nullopt;
  TVQ_ASSIGN(community.groups, in.repeat(count, &WireReader::fixed<ConvId>));
  TVQ_ASSIGN(community.announce, in.fixed<ConvId>());
  TVQ_ASSIGN(community.signature, in.fixed<Signature>());
  return community;
}

}  // namespace tvq
