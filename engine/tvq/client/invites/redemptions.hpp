#pragma once

#include <functional>

#include "tvq/client/invites/invites.hpp"

namespace tvq {

/// An inviter whose link we have redeemed, and whose answers and group invitations we therefore take.
struct PendingRedeem {
  Instant deadline;
  /// The group that the link named.
  std::optional<ConvId> group;
  /// The groups that the inviter has asked us into and that we have not joined yet.
  std::vector<ConvId> asked_into;
  /// The inviter is a contact only because of this redemption, and has not let us in yet.
  bool on_trial = false;
};

/// We asked to become a device of the issuer's account.
struct PendingDeviceLink {
  IdentityKey issuer;
  Instant deadline;
};

/// Other people's invites, as we redeem them.
class Redemptions {
 public:
  /// The invite whose inviter is now being sought.
  using Outcome = std::expected<Invite, InviteError>;

  /// How many groups the inviter of a link that names none may have asked us into that we have not joined yet.
  static constexpr std::size_t max_groups_waiting = 32;
  /// Whether we are in the group, so that it is no longer waited for.
  using Joined = std::function<bool(const ConvId&)>;

  Redemptions(Context& context, ConnectLog& progress, Neighbours& neighbours, Routes& routes, Rendezvous& rendezvous);

  Outcome redeem_invite(Instant now, std::string_view link);
  /// As `redeem_invite`, in order to join the inviter's account.
  Outcome redeem_device_link(Instant now, std::string_view link);
  /// Whether a session with this peer is up already.
  using ReachedAlready = std::function<bool(const IdentityKey&)>;
  /// As `redeem_invite`, for a session as a guest. One whose session with the host is up needs none: its link is
  /// refused.
  Outcome join_live_link(Instant now, std::string_view link, const ReachedAlready& reached);

  [[nodiscard]] bool is_redeemed(const PskId& id) const { return redeemed_.contains(id); }
  [[nodiscard]] bool is_live_link(const PskId& id) const;

  /// Null unless we are waiting to hear from this inviter.
  [[nodiscard]] const PendingRedeem* pending(Instant now, const IdentityKey& inviter) const;
  /// Whether the inviter may ask us into the group: only into the one that its link named, and with a link that named
  /// none into any while only a few of those it asked us into are still to be joined, so that it cannot make us keep
  /// a key package for every group id it invents.
  [[nodiscard]] bool may_ask_into(Instant now, const IdentityKey& inviter, const ConvId& group,
                                  const Joined& joined) const;
  /// The inviter has asked us into the group, so the wait need not outlast this run.
  void settle(const IdentityKey& inviter, const ConvId& group, const Joined& joined);

  [[nodiscard]] const std::optional<PendingDeviceLink>& device_link() const { return device_link_; }
  void clear_device_link() { device_link_.reset(); }
  /// We no longer ask to join the issuer's account: a later approval takes us nowhere, and the issuer, now a contact
  /// like any other, may not ask us into its groups on the strength of that link.
  void give_up_device_link();

  /// The inviter has been reached, and the search ends.
  void on_session(const node::SessionUp& handshake, bool new_contact);
  /// The user lets the inviter see our address: the addresses that its links named are tried again.
  void on_consent(Instant now, const IdentityKey& inviter);
  /// An inviter greets only those whom it has let in.
  void on_greeted(const IdentityKey& inviter);
  void on_refusal(const node::RefusalReceived& refusal);

  /// Reports the inviter's answer. True when it turned us away and nothing else makes it a contact.
  [[nodiscard]] bool on_lobby_decision(Instant now, const IdentityKey& inviter, InviteStatus status);

 private:
  struct Redeemed {
    MeetingKeys keys;
    Counterpart who;
    std::vector<SocketAddress> addresses;
    bool live = false;
    bool answered = false;
  };

  void stop_seeking(Redeemed& redeemed);

  Context& context_;
  KvStore& store_;
  ConnectLog& progress_;
  Neighbours& neighbours_;
  Routes& routes_;
  Rendezvous& rendezvous_;

  std::map<PskId, Redeemed> redeemed_;
  std::map<IdentityKey, PendingRedeem> pending_;
  std::optional<PendingDeviceLink> device_link_;
};

}  // namespace tvq
