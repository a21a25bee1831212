#pragma once

#include "tvq/client/detours/mailboxes.hpp"
#include "tvq/client/detours/onion_routing.hpp"
#include "tvq/client/ratchets.hpp"

namespace tvq {

/// Names a receipt, or another item that stands for a message, so that sending it again is known for a repeat.
[[nodiscard]] MessageId receipt_id(ByteInput label, const MessageId& message);

/// Whether a kind of message goes under the ratchet. Nothing else is accepted from inside an envelope.
[[nodiscard]] bool is_ratcheted(std::uint8_t tag);

/// One attempt at getting a message to a peer, under its ratchet where there is one: by onion, in the session, or
/// through a mailbox.
class Delivery {
 public:
  /// Nobody reports a broken onion path, so what has gone unanswered takes the session if there is one.
  enum class Prefer : std::uint8_t { Onion, Session };

  Delivery(Context& context, const Contacts& contacts, Sessions& sessions, OnionRouting& onion, Mailboxes& mailboxes);

  [[nodiscard]] bool in_session(const IdentityKey& peer) const;
  /// Whether a chat message would go out now.
  [[nodiscard]] bool can_reach(const IdentityKey& peer) const;
  /// Whether the session, if there is one, can carry more now. What waits behind a long queue may never leave before
  /// the connection is replaced, and would only have spent its attempt and its place in the ratchet.
  [[nodiscard]] bool has_room(const IdentityKey& peer) const {
    return !in_session(peer) || sessions_.has_room(peer, 0);
  }
  /// Whether this one would: only the kinds that go under the ratchet also go by onion.
  [[nodiscard]] bool can_send(const IdentityKey& peer, ByteView message) const;

  /// Whether it went out.
  bool send_to_peer(const IdentityKey& peer, const PeerMessage& message);
  bool send_encoded(const IdentityKey& peer, ByteView message, Prefer prefer = Prefer::Onion);

  /// Tells the peer that the message has arrived.
  void acknowledge(Instant now, const IdentityKey& peer, const MessageId& id);

  /// For what is not worth the outbox. Without a session it is left in a mailbox. `item` names the message.
  void send_or_deposit(Instant now, const IdentityKey& peer, const MessageId& item, const PeerMessage& message);

  [[nodiscard]] bool can_deposit(Instant now, const IdentityKey& peer) const;
  /// Leaves an outbox entry in the peer's mailbox, unless it is there or too long. Ask `can_deposit` first.
  void deposit(Instant now, const IdentityKey& peer, const MessageId& id, ByteView message);
  /// Stops offering it to relays.
  void withdraw(const IdentityKey& peer, const MessageId& id) { mailboxes_.withdraw(peer, id); }

  // The ratchet. The side with the smaller key starts it, when the other names none or another.

  void send_ratchet_hello(const IdentityKey& peer);
  void on_ratchet_hello(const IdentityKey& peer, const msg::RatchetHello& hello);
  /// True when this set up a ratchet.
  bool on_ratchet_init(const IdentityKey& peer, const msg::RatchetInit& init);
  /// The message inside, if there is one and it is of a kind that belongs there.
  [[nodiscard]] std::optional<PeerMessage> open_envelope(const IdentityKey& peer, const msg::RatchetMessage& envelope);
  /// Zeros while there is none.
  [[nodiscard]] RatchetSessionId ratchet_id(const IdentityKey& peer) const { return ratchets_.session_id(peer); }

  void forget_ratchet(const IdentityKey& peer) { ratchets_.forget(peer); }

 private:
  /// The message in an envelope, where its kind belongs in one and there is a ratchet.
  [[nodiscard]] std::optional<Bytes> seal(const IdentityKey& peer, ByteView message);
  void leave(Instant now, const IdentityKey& peer, ByteView message, const std::optional<MessageId>& marker);
  [[nodiscard]] std::optional<Secret<32>> starting_secret(const IdentityKey& peer) const;
  void send_empty_envelope(const IdentityKey& peer);
  void offer_start(const IdentityKey& peer, const Secret<32>& secret);
  /// Asks for a new ratchet with a peer whose messages the one we hold can no longer follow.
  void start_over(const IdentityKey& peer);

  Context& context_;
  const Contacts& contacts_;
  Sessions& sessions_;
  OnionRouting& onion_;
  Mailboxes& mailboxes_;
  RatchetStore ratchets_;
  RecentSet<std::pair<IdentityKey, MessageId>> items_sent_{256};
  /// The start that each peer has been asked for last, so that a run of messages that fail asks only once.
  std::map<IdentityKey, RatchetSessionId> started_over_;
  /// The start last offered to each peer in answer to its hello.
  std::map<IdentityKey, RatchetSessionId> hellos_answered_;
};

}  // namespace tvq
