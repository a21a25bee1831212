/*
 * Encodes, decodes, signs and seals the records of a channel: invites, admin lists and posts. For
 * the two signed kinds, one function lays out the fields for both the encoding and the signing
 * input, so the two cannot drift apart. Decoding reads the same order and judges the layout alone;
 * callers must still run `verify` before they believe a list or post. A post is sealed before it
 * is signed, so devices without the channel secret can check it too.
 */
#include "tvq/groups/channel_records.hpp"

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t invite_version = 1;

/// A body a little too long still decodes, and is then judged a forgery.
constexpr std::size_t max_decoded_body = ChannelPost::max_body + 64;

Bytes signed_fields(const AdminList& list) {
  WireWriter out;
  // The count has one byte; `sign` and `verify` test `max_admins` before they build this input.
  out.raw(list.channel).u64(list.version).u8(static_cast<std::uint8_t>(list.admins.size()));
  for (const IdentityKey& admin : list.admins) out.raw(admin);
  return out.take();
}

// Bound to the sealed body: if the channel, author or time is changed, the body no longer opens.
Bytes associated_data(const ChannelPost& post) { return concat(post.channel, post.author, big_endian(post.time_ms)); }

Bytes signed_fields(const ChannelPost& post) {
  // The body alone varies in length, so it alone carries one.
  return WireWriter{}.raw(associated_data(post)).u64(post.nonce).bytes(post.body).take();
}

crypto::AeadKey read_key(const Secret<32>& channel_secret) {
  return crypto::AeadKey::chacha20_poly1305(crypto::blake3_derive_key("tvq/v1/chan-read", channel_secret));
}

}  // namespace

SecretBytes ChannelInvite::encode() const {
  // The invite contains the channel secret, hence the writer with a secret buffer.
  return SecretWriter{}.u8(invite_version).raw(id).raw(owner).raw(secret).bytes(name).take();
}

std::optional<ChannelInvite> ChannelInvite::decode(ByteView bytes) {
  WireReader in{bytes};
  ChannelInvite invite;
  TVQ_CHECK(in.expect_u8(invite_version));
  TVQ_ASSIGN(invite.id, in.fixed<ChannelId>());
  TVQ_ASSIGN(invite.owner, in.fixed<IdentityKey>());
  TVQ_ASSIGN(invite.secret, in.fixed<Secret<32>>());
  TVQ_ASSIGN(invite.name, in.text(max_name_bytes));
  return invite;
}

std::optional<AdminList> AdminList::sign(const crypto::SigningKey& owner, const ChannelId& channel,
                                         std::uint64_t version, std::vector<IdentityKey> admins) {
  if (admins.size() > max_admins) return std::nullopt;
  AdminList list{std::move(admins), channel, version};
  list.signature = owner.sign(list.signing_input());
  return list;
}

// The leading label differs from that of posts, so a signature made for one kind of record does
// not fit the other.
Bytes AdminList::signing_input() const { return concat("tvq/v1/chan-admins", signed_fields(*this)); }

bool AdminList::verify(const IdentityKey& owner) const {
  return admins.size() <= max_admins && crypto::ed25519_verify(owner, signing_input(), signature);
}

Bytes AdminList::encode() const { return concat(signed_fields(*this), signature); }

std::optional<AdminList> AdminList::decode(ByteView bytes) {
  WireReader in{bytes};
  AdminList list;
  TVQ_ASSIGN(list.channel, in.fixed<ChannelId>());
  TVQ_ASSIGN(list.version, in.u64());
  // Any count that fits the byte decodes; `verify` applies the stricter `max_admins`.
  TVQ_ASSIGN(list.admins, in.list(UINT8_MAX, &WireReader::fixed<IdentityKey>));
  TVQ_ASSIGN(list.signature, in.fixed<Signature>());
  return list;
}

std::optional<ChannelPost> ChannelPost::seal(const ChannelInvite& channel, const crypto::SigningKey& author,
                                             std::uint64_t time_ms, ByteInput plaintext, RandomSource& random) {
  // Leaves room for the tag that sealing adds, since `verify` refuses a body above `max_body`.
  if (plaintext.size() > max_body - crypto::tag_size) return std::nullopt;
  // Posts of a channel share one key, so each draws its own nonce, which travels with the post for
  // `decrypt_body`.
  ChannelPost post{
      .channel = channel.id, .author = author.public_key(), .time_ms = time_ms, .nonce = random.next_u64()};
  // The order matters: the associated data needs the fields set above, and the signature covers
  // the sealed body.
  post.body = crypto::aead_seal(read_key(channel.secret), post.nonce, associated_data(post), plaintext);
  post.signature = author.sign(post.signing_input());
  return post;
}

std::optional<Bytes> ChannelPost::decrypt_body(const Secret<32>& channel_secret) const {
  return crypto::aead_open(read_key(channel_secret), nonce, associated_data(*this), body);
}

Bytes ChannelPost::signing_input() const { return concat("tvq/v1/chan-post", signed_fields(*this)); }

bool ChannelPost::verify() const {
  // The size is tested first, which spares an oversized body the signature check. `decode` lets up
  // to 64 bytes too many through to this point.
  return body.size() <= max_body && crypto::ed25519_verify(author, signing_input(), signature);
}

// Hashes the signature along with the fields, so the same content under another signature has
// another id.
PostId ChannelPost::id() const { return crypto::blake3<PostId>(encode()); }

Bytes ChannelPost::encode() const { return concat(signed_fields(*this), signature); }

std::optional<ChannelPost> ChannelPost::decode(ByteView bytes) {
  WireReader in{bytes};
  ChannelPost post;
  TVQ_ASSIGN(post.channel, in.fixed<ChannelId>());
  TVQ_ASSIGN(post.author, in.fixed<IdentityKey>());
  TVQ_ASSIGN(post.time_ms, in.u64());
  TVQ_ASSIGN(post.nonce, in.u64());
  TVQ_ASSIGN(post.body, in.owned_bytes(max_decoded_body));
  TVQ_ASSIGN(post.signature, in.fixed<Signature>());
  return post;
}

}  // namespace tvq
