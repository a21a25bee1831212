#pragma once

#include <optional>

#include "tvq/client/conversation.hpp"

namespace tvq::ffi {

/// Where a reader of a conversation's log left off, so that each message is read once. A log that only grew since is
/// read on from here; any other change (a message inserted further up, or one taken away) reads it again.
struct LogCursor {
  std::uint64_t revision = 0;
  std::size_t size = 0;
  std::optional<MessagePosition> last;

  [[nodiscard]] bool continues(const Conversation& conversation) const {
    const std::span<const MessageEntry> log = conversation.log();
    if (conversation.revision() < revision || log.size() < size) return false;
    if (conversation.revision() - revision != log.size() - size) return false;
    return size == 0 ? !last : last && MessagePosition{log[size - 1]} == *last;
  }

  /// What is left to read, from the start when the log changed otherwise.
  [[nodiscard]] std::span<const MessageEntry> unread(const Conversation& conversation) const {
    return conversation.log().subspan(continues(conversation) ? size : 0);
  }

  [[nodiscard]] static LogCursor at_end(const Conversation& conversation) {
    return *after(conversation, conversation.log().size());
  }

  /// As if the first `read` messages had been read and the rest written since; nothing when the log's record of its
  /// changes cannot tell that apart.
  [[nodiscard]] static std::optional<LogCursor> after(const Conversation& conversation, std::size_t read) {
    const std::span<const MessageEntry> log = conversation.log();
    const std::uint64_t written_since = log.size() - read;
    if (conversation.revision() < written_since) return std::nullopt;
    return LogCursor{conversation.revision() - written_since, read,
                     read == 0 ? std::nullopt : std::optional<MessagePosition>{log[read - 1]}};
  }
};

}  // namespace tvq::ffi
