#pragma once

#include "tvq/client/invites/invites.hpp"

namespace tvq {

struct LobbyEntry {
  PskId invite;
  ConvId target;
  /// It came with the invite from within our network, and may see us there once it is let in. For this run only.
  bool nearby = false;
};

/// The door of the invites that many may use: who gets in, and who waits for the user's word.
class Lobby {
 public:
  /// Strangers may come under fresh keys without end; beyond this many waiting, more are turned away.
  static constexpr std::size_t max_waiting = 256;

  /// Raises a `JoinRequest` for everybody who was still waiting.
  Lobby(Context& context, const Contacts& contacts, Sessions& sessions, const Conversations& conversations,
        Invites& invites);

  [[nodiscard]] const std::map<IdentityKey, LobbyEntry>& entries() const { return entries_; }

  enum class Admission : std::uint8_t {
    Admitted,
    Waiting,
    Refused,  ///< The connection has been dealt with.
  };

  /// Decides about a handshake made with an `OwnInvite`, and tells the joiner.
  [[nodiscard]] Admission admit(Instant now, const node::SessionUp& joiner, const OwnInvite& invite);

  /// The contact secret that a waiting stranger holds already, and that we take up if they are approved.
  [[nodiscard]] std::optional<Secret<32>> joiner_secret(const IdentityKey& joiner) const;

  /// Ends the wait. The joiner is told now, or at its next session. The key is a copy: it may name an entry that
  /// this removes.
  void decide(Instant now, IdentityKey joiner, InviteStatus decision);
  /// False when they were not waiting.
  bool lobby_deny(Instant now, const IdentityKey& joiner);

  /// The joiner who waits came from within our network.
  void note_nearby(const IdentityKey& joiner);

  /// Tells the peer of a decision that it has missed.
  void on_session(const IdentityKey& peer);

 private:
  struct Attempts {
    std::int64_t hour = 0;
    std::uint32_t count = 0;
  };

  [[nodiscard]] bool count_attempt(Instant now, const IdentityKey& joiner);
  void enter(const node::SessionUp& joiner, const ConvId& target);
  void send_invite_status(ConnectionId connection, InviteStatus status);

  Context& context_;
  KvStore& store_;
  const Contacts& contacts_;
  Sessions& sessions_;
  const Conversations& conversations_;
  Invites& invites_;

  std::map<IdentityKey, LobbyEntry> entries_;
  std::map<IdentityKey, Attempts> attempts_;
  std::map<IdentityKey, InviteStatus> untold_;
};

}  // namespace tvq
