#pragma once

#include <expected>

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/crypto/aead.hpp"
#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// Reading a link gives only the first two; the others arise when it is redeemed (`Own`: a link of this account's).
enum class InviteError : std::uint8_t { Malformed, Checksum, Expired, Used, Unknown, Own, Contact };

/// The enumerator's name, as error messages carry it.
[[nodiscard]] std::string_view to_string(InviteError error);

/// What an invite leads to.
enum class InviteTarget : std::uint8_t { Contact, Group, Event, Channel, Live };

/// "group", "event", "channel" or "live"; any other word means a contact.
[[nodiscard]] InviteTarget parse_invite_target(std::string_view word);

/// What inviter and redeemer both derive from an invite's secret.
struct InviteKeys {
  /// Names the invite at the inviter's relay and in the route table.
  BindingKey relay_token;
  /// The pre-shared key of the first handshake.
  Secret<32> psk;
  PskId psk_id;
  /// The source of the rendezvous key pairs.
  Secret<32> signal_key;
};

/// All that a stranger needs to find and authenticate the inviter.
struct Invite {
  // How many of each list travel in a link, taken from the front.
  static constexpr std::size_t max_relays = 4;
  static constexpr std::size_t max_addresses = 8;
  static constexpr std::size_t max_nodes = 4;

  /// The relay token is registered at the first.
  std::vector<SocketAddress> relays;
  /// The inviter's own.
  std::vector<SocketAddress> addresses;
  /// DHT nodes for the redeemer to start from.
  std::vector<SocketAddress> nodes;
  Secret<32> secret;
  UnixSeconds expiry;
  IdentityKey inviter;
  Suite mode = Suite::ChaCha20Poly1305;

  [[nodiscard]] InviteKeys keys() const;

  /// "tavrin://i/" and base 32.
  [[nodiscard]] std::string to_link() const;

  /// Reads a bare link; `split_group_suffix` comes first. The expiry is not looked at.
  [[nodiscard]] static std::expected<Invite, InviteError> parse_link(std::string_view link);

  friend bool operator==(const Invite&, const Invite&) = default;
};

/// The link with "?g=" and the group's id when it leads to a group or an event; any other link as it is.
[[nodiscard]] std::string with_group_suffix(std::string link, InviteTarget target, const ConvId& group);

struct SplitLink {
  std::string_view bare;
  std::optional<ConvId> group;
};

/// Takes the group parameter off a link: "?g=" or "&g=" with 32 hex digits, whatever follows them.
[[nodiscard]] SplitLink split_group_suffix(std::string_view link);

/// The token under which both ends of a contact announce themselves at a relay.
[[nodiscard]] BindingKey derive_contact_relay_token(const Secret<32>& contact_secret);

namespace session {

/// The invite by which the devices of one account find each other: the same for the same root, and never expiring.
[[nodiscard]] Invite own_rendezvous(const Secret<32>& account_root);

}  // namespace session
}  // namespace tvq
