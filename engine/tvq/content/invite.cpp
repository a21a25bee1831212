/*
 * Turns invites into links and back, and derives the keys that follow from their secrets.
 * `Invite::to_link` writes the fields in binary, appends a short hash as a check and encodes the
 * whole in base 32; `Invite::parse_link` undoes these steps in reverse. The field order in
 * `to_link` and `decode_payload` must stay the same. A group id travels outside the encoded part,
 * as a query parameter, so `split_group_suffix` has to run before `parse_link`.
 */
#include "tvq/content/invite.hpp"

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::string_view link_prefix = "tavrin://i/";
constexpr std::size_t max_link_length = 711;
constexpr std::string_view group_marker = "?g=";
constexpr std::string_view group_parameter = "g=";

// Each version adds one list of addresses to the one before.
constexpr std::uint8_t version_relays = 1;
constexpr std::uint8_t version_addresses = 2;
constexpr std::uint8_t version_nodes = 3;

/// The last second whose count of microseconds fits a signed 64-bit integer.
constexpr UnixSeconds never{9'223'372'036'854};

/// Catches typing mistakes; it proves nothing.
using LinkCheck = FixedBytes<4, struct LinkCheckTag>;

constexpr std::string_view base32_alphabet = "abcdefghijklmnopqrstuvwxyz234567";

// Takes five bits at a time from the top and fills the last letter with zero bits. The byte 0xFF
// gives 31, then its remaining three bits shifted to 28, so "74". Old bits that run out of
// `pending` have been written already.
std::string base32_encode(ByteView bytes) {
  std::string text;
  unsigned pending = 0;
  unsigned bits = 0;
  for (const std::uint8_t byte : bytes) {
    pending = pending << 8 | byte;
    for (bits += 8; bits >= 5; bits -= 5) text += base32_alphabet[pending >> (bits - 5) & 31];
  }
  if (bits > 0) text += base32_alphabet[pending << (5 - bits) & 31];
  return text;
}

// Only the lower-case alphabet is accepted; any other character fails the whole text. For "74" the
// values 31 and 28 make ten bits: the upper eight are the byte 0xFF and the two left over are
// dropped.
std::optional<SecretBytes> base32_decode(std::string_view text) {
  SecretBytes bytes;
  std::size_t pending = 0;
  unsigned bits = 0;
  for (const char letter : text) {
    const std::size_t value = base32_alphabet.find(letter);
    if (value == std::string_view::npos) return std::nullopt;
    pending = pending << 5 | value;
    bits += 5;
    if (bits < 8) continue;
    bits -= 8;
    bytes.push_back(static_cast<std::uint8_t>(pending >> bits));
  }
  return bytes;
}

// The count that goes ahead is the one after clipping, so it matches the addresses that follow.
// The limits are at most 8 and fit the single byte.
void write_addresses(SecretWriter& out, std::span<const SocketAddress> addresses, std::size_t limit) {
  const std::size_t count = std::min(addresses.size(), limit);
  out.u8(static_cast<std::uint8_t>(count));
  for (const SocketAddress& address : addresses.first(count)) out.socket_address(address);
}

std::optional<Invite> decode_payload(ByteView payload) {
  WireReader in{payload};
  TVQ_TRY(version, in.u8());
  if (version < version_relays || version > version_nodes) return std::nullopt;

  Invite invite;
  TVQ_TRY(mode, in.u16());
  invite.mode = Suite{mode};
  if (invite.mode != Suite::ChaCha20Poly1305 && invite.mode != Suite::Aes256Gcm) return std::nullopt;
  TVQ_ASSIGN(invite.secret, in.fixed<Secret<32>>());
  TVQ_ASSIGN(invite.expiry.value, in.u64());
  TVQ_ASSIGN(invite.inviter, in.fixed<IdentityKey>());

  constexpr auto address = &WireReader::socket_address;
  TVQ_ASSIGN(invite.relays, in.list(Invite::max_relays, address));
  // An older version ends before this list, which then stays empty.
  if (version >= version_addresses) TVQ_ASSIGN(invite.addresses, in.list(Invite::max_addresses, address));
  if (version >= version_nodes) TVQ_ASSIGN(invite.nodes, in.list(Invite::max_nodes, address));
  // Bytes left over after the last list of the version make the payload invalid.
  if (!in.at_end()) return std::nullopt;
  return invite;
}

}  // namespace

std::string_view to_string(InviteError error) {
  // Indexed by the enumerator's value, so the names must keep the order of `InviteError`.
  constexpr std::array<std::string_view, 7> names{"Malformed", "Checksum", "Expired", "Used",
                                                  "Unknown",   "Own",      "Contact"};
  return names[std::to_underlying(error)];
}

InviteTarget parse_invite_target(std::string_view word) {
  if (word == "group") return InviteTarget::Group;
  if (word == "event") return InviteTarget::Event;
  if (word == "channel") return InviteTarget::Channel;
  if (word == "live") return InviteTarget::Live;
  return InviteTarget::Contact;
}

// All four values come from the same secret and salt, and only the label sets them apart. Both
// ends must use identical labels, or they derive different keys.
InviteKeys Invite::keys() const {
  constexpr std::string_view salt = "tvq/v1/invite";
  return {
      .relay_token = crypto::hkdf<BindingKey>(salt, secret, "relay-token"),
      .psk = crypto::hkdf32(salt, secret, "psk"),
      .psk_id = crypto::hkdf<PskId>(salt, secret, "psk-id"),
      .signal_key = crypto::hkdf32(salt, secret, "signal-key"),
  };
}

std::string Invite::to_link() const {
  // Takes the lowest version that can carry the lists in use. With nodes but no addresses it is 3,
  // and the address list is written with a count of zero.
  const std::uint8_t version = !nodes.empty() ? version_nodes : !addresses.empty() ? version_addresses : version_relays;
  SecretWriter out;
  out.u8(version).u16(std::to_underlying(mode)).raw(secret).u64(expiry.value).raw(inviter);
  write_addresses(out, relays, max_relays);
  if (version >= version_addresses) write_addresses(out, addresses, max_addresses);
  if (version >= version_nodes) write_addresses(out, nodes, max_nodes);
  out.raw(crypto::blake3<LinkCheck>(out.view()));
  return std::string{link_prefix} + base32_encode(out.view());
}

std::expected<Invite, InviteError> Invite::parse_link(std::string_view link) {
  constexpr std::unexpected malformed{InviteError::Malformed};
  if (link.size() > max_link_length || !link.starts_with(link_prefix)) return malformed;
  TVQ_TRY_OR(bytes, malformed, base32_decode(link.substr(link_prefix.size())));
  // Without this the subtraction below would wrap around for a very short link.
  if (bytes.size() < LinkCheck::size()) return malformed;

  const ByteView payload = ByteView{bytes}.first(bytes.size() - LinkCheck::size());
  // Compared before the fields are read, so a mistyped letter that is still in the alphabet is
  // reported as `Checksum`, not `Malformed`.
  if (!crypto::ct_eq(ByteView{bytes}.last(LinkCheck::size()), crypto::blake3<LinkCheck>(payload))) {
    return std::unexpected(InviteError::Checksum);
  }
  TVQ_TRY_OR(invite, malformed, decode_payload(payload));
  return invite;
}

std::string with_group_suffix(std::string link, InviteTarget target, const ConvId& group) {
  if (target == InviteTarget::Group || target == InviteTarget::Event) link.append(group_marker).append(group.hex());
  return link;
}

// Both views point into the text behind `link`, which must outlive the result.
SplitLink split_group_suffix(std::string_view link) {
  const std::size_t query = link.find('?');
  if (query == std::string_view::npos) return {link, std::nullopt};
  // The first parameter "g" names the group by its first 32 characters; whatever follows them is not ours to read.
  std::optional<ConvId> group;
  // Both "?" and "&" separate parameters. In "?x=1&g=" with 32 digits, "x=1" is passed over and
  // the next round finds the group.
  for (std::string_view rest = link.substr(query + 1);;) {
    const std::size_t end = rest.find_first_of("?&");
    const std::string_view parameter = rest.substr(0, end);
    if (parameter.starts_with(group_parameter)) {
      constexpr std::size_t digits = 2 * ConvId::size();
      if (parameter.size() >= group_parameter.size() + digits) {
        group = ConvId::from_hex(parameter.substr(group_parameter.size(), digits));
      }
      // The first "g" decides, even when it is too short or not hexadecimal; a later one is not
      // tried.
      break;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Without a group the link stays whole. `parse_link` then refuses it, since "?" is not in the
  // base 32 alphabet.
  return {group ? link.substr(0, query) : link, group};
}

// The label is the one `Invite::keys` uses for its relay token; the different salt keeps the two
// kinds of token apart.
BindingKey derive_contact_relay_token(const Secret<32>& contact_secret) {
  return crypto::hkdf<BindingKey>("tvq/v1/contact", contact_secret, "relay-token");
}

// Sets only the secret and the expiry. The address lists stay empty and the mode keeps its
// default, so equal roots give equal invites.
Invite session::own_rendezvous(const Secret<32>& account_root) {
  return {.secret = crypto::hkdf32("tvq/v1/own-rdv", account_root, "secret"), .expiry = never};
}

}  // namespace tvq
