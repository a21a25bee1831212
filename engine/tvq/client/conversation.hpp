#pragma once

#include <map>
#include <vector>

#include "tvq/foundation/ids.hpp"

namespace tvq {

/// The same whichever of the two keys comes first.
[[nodiscard]] ConvId direct_conversation_id(const IdentityKey& a, const IdentityKey& b);

/// A message's place in its conversation: every member orders by this.
struct MessagePosition {
  std::uint64_t lamport = 0;
  IdentityKey author;
  MessageId id;

  friend auto operator<=>(const MessagePosition&, const MessagePosition&) = default;
};

struct MessageEntry : MessagePosition {
  std::uint64_t time_ms = 0;
  Bytes body;
};

/// The messages of one conversation, in order, in memory.
class Conversation {
 public:
  static constexpr std::uint64_t max_lamport = std::uint64_t{1} << 62;

  [[nodiscard]] std::span<const MessageEntry> log() const { return entries_; }
  /// Up to `limit` messages, oldest first, that come just before `before`, or the newest.
  [[nodiscard]] std::span<const MessageEntry> page(const std::optional<MessagePosition>& before,
                                                   std::size_t limit) const;
  /// The messages above the read mark.
  [[nodiscard]] std::span<const MessageEntry> after_read_mark() const;

  /// A message with this id, by any author.
  [[nodiscard]] const MessageEntry* find(const MessageId& id) const;
  /// The message with this id from this author.
  [[nodiscard]] const MessageEntry* find(const MessageId& id, const IdentityKey& author) const;

  /// Whether it is new, and its Lamport value in range.
  [[nodiscard]] bool accepts(const MessagePosition& message) const;
  /// The message must be one that it `accepts`.
  void insert(MessageEntry message);
  void erase(const MessagePosition& message);

  /// The Lamport value for a message written now.
  [[nodiscard]] std::uint64_t next_lamport() const { return std::min(std::max(clock_, read_mark) + 1, max_lamport); }

  /// Changes whenever the messages do.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }

  std::vector<IdentityKey> members;
  /// A group that we are in; its members are the group's.
  bool is_group = false;
  /// The Lamport value of the newest message that the user has read.
  std::uint64_t read_mark = 0;

 private:
  [[nodiscard]] std::vector<MessageEntry>::const_iterator lower_bound(const MessagePosition& position) const;

  std::vector<MessageEntry> entries_;
  /// The Lamport value of each message, by id and author.
  std::map<std::pair<MessageId, IdentityKey>, std::uint64_t> lamports_;
  std::uint64_t clock_ = 0;
  std::uint64_t revision_ = 0;
};

}  // namespace tvq
