#include "tvq/client/events.hpp"

#include <utility>

namespace tvq {

std::optional<MessageState> message_state_from(std::uint64_t stored) {
  if (stored > std::to_underlying(MessageState::Read) && stored != std::to_underlying(MessageState::Failed)) {
    return std::nullopt;
  }
  return static_cast<MessageState>(stored);
}

std::string_view to_word(MessageState state) {
  switch (state) {
    case MessageState::Queued:
      return "queued";
    case MessageState::Sent:
      return "sent";
    case MessageState::Delivered:
      return "delivered";
    case MessageState::Read:
      return "read";
    case MessageState::Failed:
      return "failed";
  }
  std::unreachable();
}

std::string_view to_word(TypingState state) {
  constexpr std::array<std::string_view, 3> words{"off", "typing", "recording"};
  return words[std::to_underlying(state)];
}

}  // namespace tvq
