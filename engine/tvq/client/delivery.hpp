#pragma once

#include "tvq/client/ratchets.hpp"
#include "tvq/client/sessions.hpp"

namespace tvq {

/// Names a receipt, or another item that stands for a message, so that sending it again replaces it.
[[nodiscard]] MessageId receipt_id(ByteInput label, const MessageId& message);

/// Whether a kind of message goes under the ratchet. Nothing else is accepted from inside an envelope.
[[nodiscard]] bool is_ratcheted(std::uint8_t tag);

/// One attempt at getting a message to a peer, under its ratchet where there is one.
class Delivery {
 public:
  Delivery(Context& context, const Contacts& contacts, Sessions& sessions);

  /// Whether a message would go out now.
  [[nodiscard]] bool can_reach(const IdentityKey& peer) const;

  /// Whether it went out.
  bool send_to_peer(const IdentityKey& peer, const PeerMessage& message);
  bool send_encoded(const IdentityKey& peer, ByteView message);

  /// Tells the peer that the message has arrived.
  void acknowledge(Instant now, const IdentityKey& peer, const MessageId& id);

  /// For what is not worth the outbox. `item` names the message wherever it has to wait for the peer.
  void send_or_deposit(Instant now, const IdentityKey& peer, const MessageId& item, const PeerMessage& message);

  // The ratchet. The side with the smaller key starts it, when the other names none or another.

  void send_ratchet_hello(const IdentityKey& peer);
  void on_ratchet_hello(const IdentityKey& peer, const msg::RatchetHello& hello);
  /// True when this set up a ratchet.
  bool on_ratchet_init(const IdentityKey& peer, const msg::RatchetInit& init);
  /// The message inside, if there is one and it is of a kind that belongs there.
  [[nodiscard]] std::optional<PeerMessage> open_envelope(const IdentityKey& peer, const msg::RatchetMessage& envelope);

  void forget_ratchet(const IdentityKey& peer) { ratchets_.forget(peer); }

 private:
  /// The message in an envelope, where its kind belongs in one and there is a ratchet.
  [[nodiscard]] std::optional<Bytes> seal(const IdentityKey& peer, ByteView message);
  [[nodiscard]] std::optional<Secret<32>> starting_secret(const IdentityKey& peer) const;
  void send_empty_envelope(const IdentityKey& peer);

  Context& context_;
  const Contacts& contacts_;
  Sessions& sessions_;
  RatchetStore ratchets_;
};

}  // namespace tvq
