#pragma once

#include "tvq/client/conversations.hpp"
#include "tvq/client/routes/rendezvous.hpp"

namespace tvq {

/// Clocks differ, so an invite holds for this long after its expiry.
constexpr Micros invite_grace = 300s;

[[nodiscard]] inline bool has_lapsed(UnixSeconds expiry, Instant now) {
  return unix_seconds(now) >= expiry + invite_grace;
}

/// What an inviter answers after the handshake; the code of a `LobbyDecision`.
enum class InviteStatus : std::uint8_t { UsedUp = 1, Expired = 2, Revoked = 3, Pending = 4, Denied = 5, Admitted = 6 };

/// "unknown" for a code that we do not know.
[[nodiscard]] std::string_view to_word(InviteStatus status);

/// An invite to a group, an event, a channel or a live stream, which many may use.
struct OwnInvite {
  InviteTarget kind = InviteTarget::Group;
  ConvId group;
  UnixSeconds expiry;
  /// 0 for no limit.
  std::uint32_t max_uses = 0;
  std::uint32_t used = 0;
  /// Joiners wait in the lobby.
  bool approval = false;
  bool retired = false;
  Secret<32> psk;

  [[nodiscard]] bool leads_to_group() const { return kind == InviteTarget::Group || kind == InviteTarget::Event; }

  /// Why it admits nobody more; nothing while it is open.
  [[nodiscard]] std::optional<InviteStatus> refusal(Instant now) const;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<OwnInvite> decode(ByteView record);
};

/// What the user chooses for an `OwnInvite`.
struct InviteTerms {
  InviteTarget kind = InviteTarget::Group;
  ConvId group;
  /// Zero for twelve hours; at most thirty days.
  Micros lifetime{};
  std::uint32_t max_uses = 0;
  bool approval = false;
};

/// The invites that we have issued. An invite's id is its PSK id. Making one fails when it cannot be stored.
class Invites {
 public:
  Invites(Context& context, const Account& account, const Protect& protect, const Addresses& addresses,
          const Conversations& conversations, Routes& routes, Rendezvous& rendezvous);

  /// Opens the stored invites again, and drops those that have lapsed.
  void refresh_invites(Instant now);

  /// For one person, for between a minute and a day; a day by default.
  [[nodiscard]] std::optional<Invite> create_contact_invite(Instant now, std::optional<Micros> lifetime = std::nullopt);
  /// For another device of our account.
  [[nodiscard]] std::optional<Invite> create_link_invite(Instant now);
  /// Nothing for a group that we are not in.
  [[nodiscard]] std::optional<Invite> create_invite(Instant now, const InviteTerms& terms);
  /// Retires an `OwnInvite` and issues another for what is left of its time and uses.
  [[nodiscard]] std::optional<Invite> rotate_invite(Instant now, const PskId& id);

  /// An `OwnInvite` answers "revoked" from now on. False for any other id.
  bool retire_invite(const PskId& id);
  /// The invite is no longer answered at all.
  void revoke_invite(const PskId& id);

  [[nodiscard]] const OwnInvite* find_invite(const PskId& id) const;
  [[nodiscard]] bool is_issued(const PskId& id) const { return issued_.contains(id); }
  [[nodiscard]] bool is_link_invite(const PskId& id) const { return link_invites_.contains(id); }

  /// Of our addresses, those that an invite may carry.
  [[nodiscard]] std::vector<SocketAddress> invite_addresses() const;

  /// Records, for the next start too, that a handshake has spent a single-use invite. Other ids are ignored.
  void spend(const PskId& id);
  /// Takes back a single-use invite that the node took for a session we then refused, so that another may redeem it.
  void release(const PskId& id);
  /// Counts one more use of an `OwnInvite`.
  void count_use(const PskId& id);

  /// Tells the host that a handshake was refused here, once a while for each reason: anybody can ask.
  static constexpr Micros refusal_quiet_time = 30s;
  void on_refused(Instant now, const node::HandshakeRefused& refused);

 private:
  /// The first byte of a stored invite.
  enum class Use : std::uint8_t { Single = 0, Many = 1, Spent = 2 };

  struct Issued {
    Invite invite;
    Use use = Use::Single;
  };

  [[nodiscard]] static std::optional<Issued> decode_issued(ByteView record);
  [[nodiscard]] std::optional<Invite> build_invite(Instant now, Micros lifetime, Use use);
  void register_invite(Instant now, const Issued& issued);
  void stop_meeting(const Invite& invite);
  IoResult<> save(const PskId& id, const Issued& issued);
  IoResult<> save_own_invite(const PskId& id);

  Context& context_;
  KvStore& store_;
  const Account& account_;
  const Protect& protect_;
  const Addresses& addresses_;
  const Conversations& conversations_;
  Routes& routes_;
  Rendezvous& rendezvous_;

  std::map<PskId, Issued> issued_;
  std::map<PskId, OwnInvite> my_invites_;
  std::set<PskId> link_invites_;
  std::map<RefusalCode, Instant> last_refusal_told_;
};

}  // namespace tvq
