#pragma once

#include "tvq/client/delivery.hpp"

namespace tvq {

/// Messages that are sent again until their recipient acknowledges them, across restarts, and the state of each.
class Outbox {
 public:
  static constexpr std::uint32_t max_attempts = 50;

  Outbox(Context& context, Delivery& delivery);

  /// Whether the entry outlives its delivery: a copy that this device only passes on is of no use once it is
  /// delivered or has failed, since nobody asks its state.
  enum class Keep : std::uint8_t { State, Nothing };

  /// Does nothing when the pair is known. False when it could not be stored.
  [[nodiscard]] bool enqueue(const MessageId& id, const IdentityKey& peer, Bytes payload, Keep keep = Keep::State);

  /// Sends what is due for the peer, if it can be reached. Without a session, all that is pending goes to its mailbox.
  void flush_outbox(Instant now, const IdentityKey& peer);
  /// Makes all that is pending for the peer due at once.
  void make_due(const IdentityKey& peer);
  /// Gives up sending the message to the peer, which no longer counts towards its state.
  void withdraw(const MessageId& id, const IdentityKey& peer);

  /// Whether the entry is a copy that this device only passes on.
  [[nodiscard]] bool passes_on(const MessageId& id, const IdentityKey& peer) const;
  /// Raises the state for one recipient and tells the host. False when that changes nothing.
  bool note_receipt(const MessageId& id, const IdentityKey& peer, MessageState state);

  /// `Failed` if it failed for anybody, else the least far that it has come. Nothing for an unknown id.
  [[nodiscard]] std::optional<MessageState> message_state(const MessageId& id) const;
  /// For a message that has no entry under its own id.
  void set_state(const MessageId& id, MessageState state);
  /// Lets the state go with a message that is no longer kept.
  void forget_state(const MessageId& id);
  /// The same, for this run only.
  void note_state(const MessageId& id, MessageState state) { outgoing_states_[id] = state; }
  /// What `set_state` or `note_state` last gave.
  [[nodiscard]] std::optional<MessageState> noted_state(const MessageId& id) const;

  struct Pending {
    MessageId id;
    ByteView payload;
  };

  /// What the peer has not acknowledged, by id. The views last until the outbox next changes.
  [[nodiscard]] std::vector<Pending> pending_for(const IdentityKey& peer) const;

  /// Notices the onion paths and the mailboxes that have opened, and deposits what a session fails to deliver.
  void maintain(Instant now);
  void tick(Instant now);
  /// Peers that cannot be reached set no deadline.
  [[nodiscard]] Deadline next_deadline() const { return reachable_.least(); }

 private:
  using Key = std::pair<MessageId, IdentityKey>;

  struct Entry {
    /// An encoded `PeerMessage`; empty once the entry is no longer pending.
    Bytes payload;
    std::uint32_t attempts = 0;
    MessageState state = MessageState::Queued;
    Keep keep = Keep::State;

    [[nodiscard]] bool is_pending() const { return state <= MessageState::Sent; }
  };

  [[nodiscard]] static std::optional<std::pair<Key, Entry>> decode(ByteView record);
  IoResult<> save(const Key& key, const Entry& entry);
  void send_due(Instant now, const IdentityKey& peer);
  void flush_outbox_to(Instant now, const IdentityKey& peer);
  void attempt(Instant now, const Key& key);
  void finish(const Key& key, Entry& entry, MessageState state);
  void note_schedule(const IdentityKey& peer);

  Context& context_;
  Delivery& delivery_;

  std::map<Key, Entry> entries_;
  std::map<MessageId, MessageState> outgoing_states_;
  /// For each peer with pending entries, when each is next due.
  std::map<IdentityKey, DeadlineQueue<MessageId>> schedules_;
  /// The peers that could be reached when last tried, by their first due entry.
  DeadlineQueue<IdentityKey> reachable_;
};

}  // namespace tvq
