/*
 * Makes and reads signed invites to live calls, and derives a call's key from the host's identity.
 * `LiveInvite::create` draws an id and leaves the rest to `reissue`, which signs the fields;
 * `to_code` writes them with the signature as hex, and `parse` returns an invite only if that
 * signature verifies. `signed_fields` fixes the byte layout for signing and for the code, so
 * `parse` must read in the same order.
 */
#include "tvq/content/live.hpp"

#include "tvq/foundation/call_identity.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::string_view code_prefix = "tvlive1:";
constexpr std::string_view signing_label = "tvlive/v1/invite";
constexpr std::uint8_t version = 1;
constexpr std::size_t max_own_title = 120;
constexpr std::size_t max_received_title = 480;
constexpr std::size_t size_without_title = 155;
// Two digits for each byte: 2 * (155 + 480) = 1270.
constexpr std::size_t max_hex_digits = 2 * (size_without_title + max_received_title);

// Clipping comes last, so the limit of 120 bytes applies to what is left after control characters
// and outer spaces have gone.
std::string clean_title(std::string_view title) {
  std::string printable;
  for (const char32_t character : text::code_points(title)) {
    if (!text::is_control(character)) text::append_code_point(printable, character);
  }
  return std::string{text::clip_bytes(text::trim(printable), max_own_title)};
}

// The title's length goes before it, so the reader knows where the title ends and the signature
// begins.
Bytes signed_fields(const LiveInvite& invite) {
  WireWriter out;
  out.u8(version).raw(invite.id).raw(invite.host).raw(invite.call_key).u64(invite.created.value);
  return out.u16(static_cast<std::uint16_t>(invite.title.size())).raw(invite.title).take();
}

}  // namespace

LiveInvite::Created LiveInvite::create(const crypto::SigningKey& host, std::string_view title, UnixSeconds now,
                                       RandomSource& random) {
  const auto id = random.draw<LiveId>();
  return {reissue(host, id, title, now), live::call_seed(host, id)};
}

// The call key depends only on the host and the id, so a new title or time leaves it as it was.
LiveInvite LiveInvite::reissue(const crypto::SigningKey& host, const LiveId& id, std::string_view title,
                               UnixSeconds now) {
  LiveInvite invite{clean_title(title), id, live::host_key(live::call_seed(host, id)), host.public_key(), now};
  // The label is signed but not part of the code; `parse` puts it in front again before verifying.
  invite.signature = host.sign(concat(signing_label, signed_fields(invite)));
  return invite;
}

std::string LiveInvite::to_code() const {
  return std::string{code_prefix} + hex_encode(concat(signed_fields(*this), signature));
}

std::optional<LiveInvite> LiveInvite::parse(std::string_view code) {
  code = text::trim(code);
  if (!code.starts_with(code_prefix) || code.size() > code_prefix.size() + max_hex_digits) return std::nullopt;
  TVQ_TRY(bytes, hex::decode(code.substr(code_prefix.size())));

  WireReader in{bytes};
  LiveInvite invite;
  TVQ_CHECK(in.expect_u8(version));
  TVQ_ASSIGN(invite.id, in.fixed<LiveId>());
  TVQ_ASSIGN(invite.host, in.fixed<IdentityKey>());
  TVQ_ASSIGN(invite.call_key, in.fixed<IdentityKey>());
  TVQ_ASSIGN(invite.created.value, in.u64());
  TVQ_TRY(title_size, in.u16());
  TVQ_TRY(title, in.raw(title_size));
  invite.title = text_of(title);
  // Must be taken before the signature is read, so that it covers exactly the bytes that were
  // signed.
  const Bytes signed_input = concat(signing_label, in.consumed());
  TVQ_ASSIGN(invite.signature, in.fixed<Signature>());

  if (!in.at_end() || !text::is_utf8(title)) return std::nullopt;
  if (!crypto::ed25519_verify(invite.host, signed_input, invite.signature)) return std::nullopt;
  return invite;
}

namespace live {

Secret<32> call_seed(const crypto::SigningKey& identity, ByteView meeting_id) {
  // Ed25519 signatures are deterministic, and this one is never shown to anybody.
  Signature proof = identity.sign(concat("tvlive/v1/seed", meeting_id));
  const Secret<32> seed = crypto::blake3_derive_key("tavrin live call seed v1", proof);
  // Whoever has the signature can compute the seed, so it does not stay in memory.
  crypto::wipe(proof);
  return seed;
}

IdentityKey host_key(const Secret<32>& call_seed) { return CallIdentity::from_seed(call_seed).public_key(); }

// Each row assumes that the whole upload goes to that one quality. At 5000 kbps, 4000 are usable:
// 4000 / 214 gives 18 viewers for "low", 4000 / 564 gives 7 for "sd" and 4000 / 1564 gives 2 for
// "hd".
std::array<Fanout, 3> fanout_plan(std::uint32_t upload_kbps) {
  constexpr std::uint64_t overhead_kbps = 64;
  constexpr std::uint64_t max_viewers = 24;
  // Widened first, because eight times a large 32-bit value would overflow.
  const std::uint64_t usable_kbps = std::uint64_t{upload_kbps} * 8 / 10;
  const auto viewers_at = [&](std::uint64_t stream_kbps) {
    return static_cast<std::uint32_t>(std::min(max_viewers, usable_kbps / (stream_kbps + overhead_kbps)));
  };
  return {{{"low", viewers_at(150)}, {"sd", viewers_at(500)}, {"hd", viewers_at(1500)}}};
}

}  // namespace live
}  // namespace tvq
