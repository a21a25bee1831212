/*
 * Holds one conversation's messages in a vector sorted by position, beside a map from id and
 * author to Lamport value. A lookup by id takes the Lamport value from the map and then finds the
 * place by binary search, so insert and erase must change both together.
 */
#include "tvq/client/conversation.hpp"

#include "tvq/foundation/crypto.hpp"

namespace tvq {

ConvId direct_conversation_id(const IdentityKey& a, const IdentityKey& b) {
  return crypto::blake3_derive_key<ConvId>("tvq/v1/direct-conv", std::min(a, b), std::max(a, b));
}

std::vector<MessageEntry>::const_iterator Conversation::lower_bound(const MessagePosition& position) const {
  return std::lower_bound(entries_.begin(), entries_.end(), position, std::less<MessagePosition>{});
}

std::span<const MessageEntry> Conversation::page(const std::optional<MessagePosition>& before,
                                                 std::size_t limit) const {
  // With ten messages, `before` at the eighth and a limit of three, this gives the fifth to the
  // seventh.
  const std::span older{entries_.begin(), before ? lower_bound(*before) : entries_.end()};
  return older.last(std::min(limit, older.size()));
}

std::span<const MessageEntry> Conversation::after_read_mark() const {
  return {std::ranges::upper_bound(entries_, read_mark, {}, &MessageEntry::lamport), entries_.end()};
}

const MessageEntry* Conversation::find(const MessageId& id) const {
  // Entries with one id lie side by side; the search may run on to the next id, hence the check.
  const auto found = lamports_.lower_bound({id, {}});
  if (found == lamports_.end() || found->first.first != id) return nullptr;
  return &*lower_bound({found->second, found->first.second, id});
}

const MessageEntry* Conversation::find(const MessageId& id, const IdentityKey& author) const {
  const auto found = lamports_.find({id, author});
  if (found == lamports_.end()) return nullptr;
  return &*lower_bound({found->second, author, id});
}

bool Conversation::accepts(const MessagePosition& message) const {
  return message.lamport <= max_lamport && !lamports_.contains({message.id, message.author});
}

void Conversation::insert(MessageEntry message) {
  lamports_[{message.id, message.author}] = message.lamport;
  clock_ = std::max(clock_, message.lamport);
  const auto place = lower_bound(message);
  entries_.insert(place, std::move(message));
  ++revision_;
}

// The Lamport value must be the stored one, as the vector is searched by the whole position.
void Conversation::erase(const MessagePosition& message) {
  if (lamports_.erase({message.id, message.author}) == 0) return;
  entries_.erase(lower_bound(message));
  ++revision_;
}

}  // namespace tvq
