#pragma once

#include "tvq/client/account.hpp"
#include "tvq/client/records.hpp"
#include "tvq/content/invite.hpp"
#include "tvq/foundation/peer_message.hpp"

namespace tvq {

/// What two engines need to find each other and shake hands. An invite gives them, and so does a contact secret.
using MeetingKeys = InviteKeys;

/// The binding under which two peers meet when each stays behind a relay of its own.
[[nodiscard]] BindingKey chain_token(const BindingKey& relay_token);

struct Contact {
  [[nodiscard]] static Contact from_secret(const Secret<32>& secret);

  /// The secret that both ends of a session arrive at.
  [[nodiscard]] static Secret<32> secret_of_session(const Secret<32>& exporter);

  /// Lets the peer see whether it holds the same secret.
  [[nodiscard]] ContactCheckValue check_value() const;

  Secret<32> secret;
  MeetingKeys keys;
};

/// What a peer has told us about itself. It outlives the contact.
struct PeerDetails {
  std::optional<std::string> name;
  std::optional<SocketAddress> relay;
  /// Where its last direct session came from.
  std::optional<SocketAddress> last_address;
  std::vector<SocketAddress> addresses;

  /// The last address, then the others.
  [[nodiscard]] std::vector<SocketAddress> dialling_order() const;
};

/// The people we know, and what the user has decided about each.
class Contacts {
 public:
  Contacts(Context& context, const Account& account);

  [[nodiscard]] const std::map<IdentityKey, Contact>& all() const { return contacts_; }
  [[nodiscard]] const Contact* find(const IdentityKey& peer) const;
  [[nodiscard]] bool contains(const IdentityKey& peer) const { return contacts_.contains(peer); }
  /// A contact that is neither blocked nor revoked.
  [[nodiscard]] bool is_in_use(const IdentityKey& peer) const;

  [[nodiscard]] std::optional<IdentityKey> owner_of(const PskId& psk_id) const;
  /// By relay token or chain token.
  [[nodiscard]] std::optional<IdentityKey> owner_of(const BindingKey& token) const;

  /// Stores the contact, or its new secret, and lets the node accept its handshakes. A failure changes nothing.
  [[nodiscard]] bool register_contact(const IdentityKey& peer, const Secret<32>& secret);
  /// Its name, its addresses and a block stay.
  void remove(const IdentityKey& peer);

  // Marks.

  [[nodiscard]] bool is_blocked(const IdentityKey& peer) const { return blocked_.contains(peer); }
  void mark_blocked(const IdentityKey& peer, bool on) { blocked_.set(peer, on); }
  [[nodiscard]] const std::set<IdentityKey>& blocked() const { return blocked_.all(); }

  /// Its account has withdrawn the device.
  [[nodiscard]] bool is_revoked(const IdentityKey& peer) const { return revoked_.contains(peer); }
  void mark_revoked(const IdentityKey& peer);

  /// The peer redeemed an invite of ours, and the user has not accepted them yet.
  [[nodiscard]] bool has_request(const IdentityKey& peer) const { return requests_.contains(peer); }
  void mark_request(const IdentityKey& peer, bool on) { requests_.set(peer, on); }

  /// Nothing is sent to the peer or verified until the user acknowledges it.
  [[nodiscard]] bool has_key_change(const IdentityKey& peer) const { return key_changes_.contains(peer); }
  void on_key_change(const IdentityKey& peer);
  void ack_key_change(const IdentityKey& peer) { key_changes_.set(peer, false); }

  // Verification. What is stored is a hash of the safety number, so any change of that number undoes it.

  [[nodiscard]] std::string safety_number(const IdentityKey& peer) const;
  [[nodiscard]] Hash safety_attestation(const IdentityKey& peer) const;

  [[nodiscard]] bool is_verified(const IdentityKey& peer) const;
  /// The peer says that it has verified us.
  [[nodiscard]] bool is_attested(const IdentityKey& peer) const;

  /// Returns whether the contact is verified afterwards. A `code` other than the safety number changes nothing.
  bool set_verified(const IdentityKey& peer, bool on, std::optional<std::string_view> code = std::nullopt);
  bool accept_attestation(const IdentityKey& peer);

  /// Keeps a notice for the peer that we have verified it. False unless we have.
  [[nodiscard]] bool queue_attestation(const IdentityKey& peer);
  /// The waiting notice, if it still holds. It waits no longer.
  [[nodiscard]] std::optional<Bytes> take_attestation(const IdentityKey& peer);
  void on_attestation(const IdentityKey& peer, ByteView notice);

  // Details.

  /// All empty for a peer that has told us nothing.
  [[nodiscard]] const PeerDetails& details(const IdentityKey& peer) const;
  [[nodiscard]] std::string name(const IdentityKey& peer) const { return details(peer).name.value_or(""); }
  void note_hello(const IdentityKey& peer, const msg::PeerHello& hello);
  void note_last_address(const IdentityKey& peer, const SocketAddress& address);
  /// Puts the address first among the peer's, for this run.
  void note_nearby_address(const IdentityKey& peer, const SocketAddress& address);

  [[nodiscard]] std::optional<Bytes> push_token(const IdentityKey& peer) const;
  void note_push_token(const IdentityKey& peer, ByteView token);

 private:
  void load_details();
  void index(const IdentityKey& peer, const Secret<32>& secret);
  void unindex(const IdentityKey& peer);
  [[nodiscard]] bool holds_attestation(std::string_view prefix, const IdentityKey& peer) const;
  void forget_verification(const IdentityKey& peer);

  Context& context_;
  KvStore& store_;
  const Account& account_;

  std::map<IdentityKey, Contact> contacts_;
  std::map<PskId, IdentityKey> by_psk_id_;
  std::map<BindingKey, IdentityKey> by_token_;
  std::map<IdentityKey, PeerDetails> details_;

  records::Marks<IdentityKey> blocked_{store_, "blocked/"};
  records::Marks<IdentityKey> revoked_{store_, "revoked/"};
  records::Marks<IdentityKey> requests_{store_, "req/"};
  records::Marks<IdentityKey> key_changes_{store_, "kchg/"};
};

}  // namespace tvq
