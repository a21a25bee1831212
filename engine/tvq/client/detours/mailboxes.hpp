#pragma once

#include "tvq/client/detours/mailbox_items.hpp"
#include "tvq/client/detours/mailbox_requests.hpp"
#include "tvq/foundation/recent_set.hpp"

namespace tvq {

/// Leaves messages for absent contacts at relays, and collects those that were left for us.
class Mailboxes {
 public:
  /// Of a message before the ratchet wraps it. Longer ones wait for a session.
  static constexpr std::size_t max_message = 1100;

  Mailboxes(Context& context, const Contacts& contacts, const Protect& protect, const Addresses& addresses)
      : context_(context), contacts_(contacts), protect_(protect), addresses_(addresses) {}

  /// Whether there is a relay at which something may be left for the peer.
  [[nodiscard]] bool is_open_for(Instant now, const IdentityKey& peer) const;

  /// A message with a `marker` is offered again, in the same bytes, until a relay has it or it is withdrawn.
  void mailbox_deposit(Instant now, const IdentityKey& peer, ByteView message, const std::optional<MessageId>& marker);
  /// Whether the message has been deposited in this run, and has not expired.
  [[nodiscard]] bool holds(const IdentityKey& peer, const MessageId& marker) const {
    return parcels_.contains({peer, marker});
  }
  void withdraw(const IdentityKey& peer, const MessageId& marker);

  /// What an answer has brought about.
  struct Outcome {
    IdentityKey contact;
    /// The marker of a message that a relay now keeps.
    std::optional<MessageId> stored;
    /// Encoded `PeerMessage`s from the contact, each handed out once.
    std::vector<Bytes> fetched;
  };

  [[nodiscard]] std::optional<Outcome> on_answer(Instant now, const node::MailboxAnswer& answer);

  /// Makes the next tick poll.
  void hurry_poll(Instant now);

  /// Polls, if it is time to.
  void maintain(Instant now);
  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const { return earliest(requests_.next_deadline(), offers_.least()); }

 private:
  using ParcelKey = std::pair<IdentityKey, MessageId>;

  struct Parcel {
    MailboxItem item;
    Micros wait;
  };

  [[nodiscard]] std::vector<DhtNode> serving_nodes(Instant now) const;
  [[nodiscard]] std::optional<SocketAddress> preferred_relay(const IdentityKey& peer) const;
  [[nodiscard]] std::optional<MailboxKeys> keys_to(Instant now, const IdentityKey& peer) const;
  void offer(Instant now, MailboxRequest request);
  void offer_again(Instant now, const ParcelKey& key);
  void wake(Instant now, const IdentityKey& peer);
  void poll(Instant now, const std::vector<DhtNode>& nodes);
  void on_stored(const ParcelKey& key);
  [[nodiscard]] std::vector<Bytes> on_items(Instant now, MailboxRequest fetch, std::span<const MailboxItem> items);

  Context& context_;
  const Contacts& contacts_;
  const Protect& protect_;
  const Addresses& addresses_;
  MailboxRequests requests_{context_, protect_};

  std::map<ParcelKey, Parcel> parcels_;
  /// When each parcel is offered again or, once a relay has it, when it expires.
  DeadlineQueue<ParcelKey> offers_;
  std::map<IdentityKey, Instant> next_wake_;

  Instant next_poll_;
  std::size_t nodes_at_last_poll_ = 0;
  /// Last week's mailboxes that a relay has shown to be empty for good, and that week.
  std::set<std::pair<SocketAddress, MailboxId>> drained_;
  std::uint64_t drained_epoch_ = 0;
  /// Several relays hold the same item.
  RecentSet<MailboxItemId> fetched_{4096};
};

}  // namespace tvq
