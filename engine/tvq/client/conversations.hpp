#pragma once

#include "tvq/client/conversation.hpp"
#include "tvq/client/outbox.hpp"

namespace tvq {

/// Every conversation, kept in step with its stored log; one-to-one sending and receiving, read marks and typing.
class Conversations {
 public:
  static constexpr std::size_t max_body = msg::Chat::max_body;

  Conversations(Context& context, const Account& account, const Contacts& contacts, Sessions& sessions,
                Delivery& delivery, Outbox& outbox);

  [[nodiscard]] const std::map<ConvId, Conversation>& all() const { return conversations_; }
  [[nodiscard]] const Conversation* find(const ConvId& conv) const;

  // These are empty for an unknown conversation, and last until it next changes.
  [[nodiscard]] std::span<const IdentityKey> members(const ConvId& conv) const;
  [[nodiscard]] std::span<const MessageEntry> conversation_log(const ConvId& conv) const;
  [[nodiscard]] std::span<const MessageEntry> conversation_page(const ConvId& conv,
                                                                const std::optional<MessagePosition>& before,
                                                                std::size_t limit) const;

  [[nodiscard]] bool is_member(const ConvId& conv, const IdentityKey& peer) const;
  [[nodiscard]] bool is_group(const ConvId& conv) const;

  /// Makes sure that the one-to-one conversation of two keys exists, and returns its id.
  ConvId open_direct(const IdentityKey& a, const IdentityKey& b);
  /// Makes the conversation that of a group with these members, whatever list its logged messages carry.
  void set_group_members(const ConvId& conv, std::vector<IdentityKey> members);

  // The log.

  enum class Stored : std::uint8_t {
    New,
    Refused,  ///< It is there already, or its Lamport value is out of range.
    Failed,   ///< It could not be written, so it must be neither acknowledged nor reported as sent.
  };

  /// Writes the message to the log and adds it to the conversation, which is created if need be. It raises no event.
  [[nodiscard]] Stored store(const ConvId& conv, MessageEntry message);
  /// Takes back a message of our own that could not be sent after all.
  void erase(const ConvId& conv, MessagePosition message);

  /// A message of our own, next in the conversation; not yet stored.
  [[nodiscard]] MessageEntry compose(Instant now, const ConvId& conv, const MessageId& id, ByteView body) const;

  /// Whether there was such a message: the one from `author` when it is given, else every one under that id. A copy
  /// that still waits in the outbox goes out all the same.
  bool forget_message(const ConvId& conv, const MessageId& id, const std::optional<IdentityKey>& author = {});

  // One-to-one messages. A body must not exceed `max_body`.

  /// Stores it and queues it for the other member. A failure leaves nothing behind.
  [[nodiscard]] bool send_direct(Instant now, const ConvId& conv, const MessageId& id, ByteView body);
  /// Stores it in the account's conversation with itself.
  [[nodiscard]] bool save_note(Instant now, const ConvId& conv, const MessageId& id, ByteView body);

  /// Stores, reports and acknowledges it. True when it was new.
  bool on_chat(Instant now, const IdentityKey& sender, const msg::Chat& chat);

  // Reading.

  /// Moves the read mark up to the message, and tells its author.
  void mark_read(Instant now, const ConvId& conv, const MessageId& id);
  /// What other people wrote above the read mark.
  [[nodiscard]] std::uint64_t unread_count(const ConvId& conv) const;

  /// Returns how many members were told. The same state is not repeated within three seconds.
  std::size_t send_typing(Instant now, const ConvId& conv, TypingState state);
  void on_typing(const IdentityKey& peer, ByteView datagram);

 private:
  struct LastTyping {
    TypingState state = TypingState::Off;
    Instant sent;
  };

  void load_logs();
  [[nodiscard]] bool is_direct_with(const ConvId& conv, const IdentityKey& peer) const;

  Context& context_;
  const Account& account_;
  const Contacts& contacts_;
  Sessions& sessions_;
  Delivery& delivery_;
  Outbox& outbox_;

  std::map<ConvId, Conversation> conversations_;
  std::map<ConvId, LastTyping> last_typing_;
};

/// The store key of a logged message.
[[nodiscard]] std::string log_key(const ConvId& conv, const IdentityKey& author, const MessageId& id);

}  // namespace tvq
