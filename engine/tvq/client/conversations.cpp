/*
 * Keeps the conversations in memory with a log in the store behind them, and passes messages
 * between that log, the outbox and the sessions. At start the contacts' direct conversations are
 * opened, then the logs are loaded, then the read marks, which apply only to conversations known
 * by then. New messages, written here or received, go through `store`, which writes the record
 * before it changes memory. One for a peer is then queued in the outbox, and one from a peer is
 * acknowledged. Typing states skip the log and go out as datagrams.
 */
#include "tvq/client/conversations.hpp"

namespace tvq {
namespace {

constexpr std::string_view log_prefix = "log/";
constexpr std::string_view read_mark_prefix = "readmark/";
constexpr std::size_t author_bytes_in_key = 8;
constexpr Micros typing_repeat = 3s;

/// A logged message is its author's key and then its `Chat` form.
struct Logged {
  IdentityKey author;
  msg::Chat chat;
};

// A record that holds another kind of message counts as unreadable, and loading passes over it.
std::optional<Logged> decode_logged(ByteView record) {
  WireReader in{record};
  TVQ_TRY(author, in.fixed<IdentityKey>());
  TVQ_TRY(message, PeerMessage::decode(in.rest()));
  auto* chat = std::get_if<msg::Chat>(&message);
  if (!chat) return std::nullopt;
  return Logged{author, std::move(*chat)};
}

MessageEntry to_entry(const IdentityKey& author, msg::Chat chat) {
  return {{chat.seq, author, chat.id}, chat.sent_ms, std::move(chat.body)};
}

Bytes encode_chat(const ConvId& conv, std::span<const IdentityKey> members, const MessageEntry& message) {
  // Cut to what a `Chat` may carry, so the record of a larger group names only its first members.
  members = members.first(std::min(members.size(), msg::Chat::max_participants));
  const PeerMessage chat =
      msg::Chat{conv, message.id, message.lamport, message.time_ms, {members.begin(), members.end()}, message.body};
  return chat.encode();
}

}  // namespace

// The author is part of the key because two authors may use the same id. Only the first 8 bytes of
// it are here; loading takes the whole key from the record.
std::string log_key(const ConvId& conv, const IdentityKey& author, const MessageId& id) {
  return records::key(log_prefix, conv) + '/' + hex_encode_pair(ByteView{author}.first(author_bytes_in_key), id);
}

Conversations::Conversations(Context& context, const Account& account, const Contacts& contacts, Sessions& sessions,
                             Delivery& delivery, Outbox& outbox)
    : context_(context),
      account_(account),
      contacts_(contacts),
      sessions_(sessions),
      delivery_(delivery),
      outbox_(outbox) {
  for (const auto& [peer, contact] : contacts_.all()) open_direct(context_.own_key(), peer);
  load_logs();
  records::scan<ConvId>(*context_.store, read_mark_prefix, [&](const ConvId& conv, ByteView value) {
    const auto known = conversations_.find(conv);
    if (known == conversations_.end() || value.size() != sizeof(std::uint64_t)) return;
    // Capped so that `next_lamport` can add one without overflow, whatever the record holds.
    known->second.read_mark = std::min(load_little_endian<std::uint64_t>(value), Conversation::max_lamport);
  });
}

void Conversations::load_logs() {
  std::map<ConvId, std::vector<MessageEntry>> logs;
  for (const std::string& name : context_.store->list_prefix(log_prefix)) {
    const auto record = context_.store->get(name);
    auto logged = record ? decode_logged(*record) : std::nullopt;
    if (!logged) continue;
    const ConvId conv = logged->chat.conv;
    // The conversation comes from the record, not from the key's name. The first record read fills
    // an empty member list; a list that is already there stays.
    if (auto& members = conversations_[conv].members; members.empty()) members = logged->chat.participants;
    logs[conv].push_back(to_entry(logged->author, std::move(logged->chat)));
  }
  for (auto& [conv, messages] : logs) {
    // The keys are in no useful order. Sorted first, every message is appended.
    std::ranges::sort(messages, std::less<MessagePosition>{});
    Conversation& conversation = conversations_.at(conv);
    for (MessageEntry& message : messages) {
      // `insert` does not check its message, so a repeat or an out-of-range Lamport value in the
      // log must be stopped here.
      if (conversation.accepts(message)) conversation.insert(std::move(message));
    }
  }
}

const Conversation* Conversations::find(const ConvId& conv) const {
  const auto found = conversations_.find(conv);
  return found == conversations_.end() ? nullptr : &found->second;
}

// The span points into the conversation, so it must not be kept across a change of the members.
std::span<const IdentityKey> Conversations::members(const ConvId& conv) const {
  const Conversation* conversation = find(conv);
  return conversation ? conversation->members : std::span<const IdentityKey>{};
}

std::span<const MessageEntry> Conversations::conversation_log(const ConvId& conv) const {
  return conversation_page(conv, std::nullopt, SIZE_MAX);
}

std::span<const MessageEntry> Conversations::conversation_page(const ConvId& conv,
                                                               const std::optional<MessagePosition>& before,
                                                               std::size_t limit) const {
  const Conversation* conversation = find(conv);
  return conversation ? conversation->page(before, limit) : std::span<const MessageEntry>{};
}

bool Conversations::is_member(const ConvId& conv, const IdentityKey& peer) const {
  return std::ranges::count(members(conv), peer) > 0;
}

bool Conversations::is_group(const ConvId& conv) const {
  const Conversation* conversation = find(conv);
  return conversation && conversation->is_group;
}

// A group of two is not direct. Otherwise either test will do, and the derived id also matches a
// conversation that is not open yet, which lets a peer's first message in.
bool Conversations::is_direct_with(const ConvId& conv, const IdentityKey& peer) const {
  if (is_group(conv)) return false;
  const IdentityKey& own = context_.own_key();
  return (members(conv).size() == 2 && is_member(conv, own) && is_member(conv, peer)) ||
         conv == direct_conversation_id(own, peer);
}

ConvId Conversations::open_direct(const IdentityKey& a, const IdentityKey& b) {
  const ConvId conv = direct_conversation_id(a, b);
  // The smaller key goes first at both ends, so their lists agree. Members that are already set
  // stay.
  if (auto& members = conversations_[conv].members; members.empty()) members = {std::min(a, b), std::max(a, b)};
  return conv;
}

void Conversations::set_group_members(const ConvId& conv, std::vector<IdentityKey> members) {
  Conversation& conversation = conversations_[conv];
  conversation.is_group = true;
  conversation.members = std::move(members);
}

// `Refused` means a repeat or a Lamport value above the limit, `Failed` that the message could not
// be kept. The difference matters to `on_chat`, which acknowledges the first but not the second.
Conversations::Stored Conversations::store(const ConvId& conv, MessageEntry message) {
  Conversation& conversation = conversations_[conv];
  if (!conversation.accepts(message)) return Stored::Refused;
  // A longer body could be written, but never read back.
  if (message.body.size() > max_body) return Stored::Failed;
  const Bytes record = concat(message.author, encode_chat(conv, conversation.members, message));
  // Written before memory changes, so a failed write leaves no message that would be gone after a
  // restart.
  if (!context_.store->put(log_key(conv, message.author, message.id), record)) return Stored::Failed;
  conversation.insert(std::move(message));
  return Stored::New;
}

MessageEntry Conversations::compose(Instant now, const ConvId& conv, const MessageId& id, ByteView body) const {
  const Conversation* conversation = find(conv);
  // An unknown conversation starts at 1, as an empty one does in `next_lamport`.
  return {{conversation ? conversation->next_lamport() : 1, context_.own_key(), id}, unix_millis(now), to_bytes(body)};
}

bool Conversations::forget_message(const ConvId& conv, const MessageId& id, const std::optional<IdentityKey>& author) {
  const Conversation* conversation = find(conv);
  // Without an author this finds the id under any author, so the loop below erases them all. It
  // searches afresh each time, because an erasure shifts the entries and leaves the earlier
  // pointer stale. It must not run before `conversation` is known to be set.
  const auto next = [&] { return author ? conversation->find(id, *author) : conversation->find(id); };
  if (!conversation || !next()) return false;
  while (const MessageEntry* message = next()) erase(conv, *message);
  // Its state goes with the last message under its id: nothing shows it any more.
  if (std::ranges::none_of(conversations_, [&](const auto& held) { return held.second.find(id) != nullptr; })) {
    outbox_.forget_state(id);
  }
  return true;
}

// The position is a copy, as the caller's message lies in the vector that is about to change.
void Conversations::erase(const ConvId& conv, MessagePosition message) {
  context_.store->erase(log_key(conv, message.author, message.id));
  conversations_.at(conv).erase(message);
}

// True means stored and queued, not delivered.
bool Conversations::send_direct(Instant now, const ConvId& conv, const MessageId& id, ByteView body) {
  const std::span<const IdentityKey> pair = members(conv);
  if (pair.size() != 2 || is_group(conv) || !is_member(conv, context_.own_key())) return false;
  const IdentityKey peer = pair[0] == context_.own_key() ? pair[1] : pair[0];
  if (contacts_.has_key_change(peer) || contacts_.has_request(peer)) return false;

  MessageEntry message = compose(now, conv, id, body);
  // The position and the payload are taken before `message` is moved away. The position is what
  // undoes the store if the outbox refuses.
  const MessagePosition position = message;
  Bytes payload = encode_chat(conv, pair, message);
  if (store(conv, std::move(message)) != Stored::New) return false;
  if (!outbox_.enqueue(id, peer, std::move(payload))) {
    // Otherwise the log would show a message that is not queued for anyone.
    erase(conv, position);
    return false;
  }
  outbox_.flush_outbox(now, peer);
  return true;
}

bool Conversations::save_note(Instant now, const ConvId& conv, const MessageId& id, ByteView body) {
  if (store(conv, compose(now, conv, id, body)) != Stored::New) return false;
  // A note does not pass through the outbox, so its state is set here.
  outbox_.set_state(id, MessageState::Sent);
  return true;
}

bool Conversations::on_chat(Instant now, const IdentityKey& sender, const msg::Chat& chat) {
  if (!is_direct_with(chat.conv, sender)) return false;
  // With no members, only the derived id can have matched, so this opens the same conversation. It
  // must come before `store`, which writes the members into the record.
  if (members(chat.conv).empty()) open_direct(context_.own_key(), sender);

  const Stored stored = store(chat.conv, to_entry(sender, chat));
  if (stored == Stored::Failed) return false;
  if (stored == Stored::New) context_.push_event(event::Message{chat.conv, sender, chat.id, chat.body});
  // A repeat is acknowledged again but raises no second event. A message that could not be stored
  // has returned above, unacknowledged.
  delivery_.acknowledge(now, sender, chat.id);
  return stored == Stored::New;
}

void Conversations::mark_read(Instant now, const ConvId& conv, const MessageId& id) {
  const auto known = conversations_.find(conv);
  const MessageEntry* message = known == conversations_.end() ? nullptr : known->second.find(id);
  if (!message) return;
  // The mark only rises: at 9, reading a message at 7 leaves it at 9. The receipt below goes out
  // all the same.
  if (known->second.read_mark < message->lamport) {
    known->second.read_mark = message->lamport;
    context_.store->put(records::key(read_mark_prefix, conv), little_endian(message->lamport));
  }
  if (message->author == context_.own_key() || conv == account_.saved_conversation_id()) return;
  delivery_.send_or_deposit(now, message->author, receipt_id("read", id), msg::Read{id});
}

std::uint64_t Conversations::unread_count(const ConvId& conv) const {
  const Conversation* conversation = find(conv);
  if (!conversation) return 0;
  return std::ranges::count_if(conversation->after_read_mark(), [&](const MessageEntry& message) {
    return message.author != context_.own_key() && !account_.is_own_device(message.author);
  });
}

std::size_t Conversations::send_typing(Instant now, const ConvId& conv, TypingState state) {
  // Checked first so that an unknown id adds no entry to `last_typing_`.
  if (!find(conv)) return 0;
  LastTyping& last = last_typing_[conv];
  // An unchanged state is held back for 3 seconds: sent at 10 s, it is dropped at 12 s and passes
  // at 13 s. `Off` and a change of state go out at once.
  if (state != TypingState::Off && state == last.state && now < last.sent + typing_repeat) return 0;
  last = {state, now};

  const Bytes datagram = concat(conv, big_endian(std::to_underlying(state)));
  // The predicate does the sending, so the result counts the peers for whom `send_datagram`
  // succeeded.
  return std::ranges::count_if(members(conv), [&](const IdentityKey& peer) {
    return contacts_.is_in_use(peer) && !contacts_.has_request(peer) &&
           sessions_.send_datagram(peer, channel::typing, datagram);
  });
}

void Conversations::on_typing(const IdentityKey& peer, ByteView datagram) {
  // The exact size is needed for both reads below: the conversation's id, then one byte of state.
  if (datagram.size() != ConvId::size() + 1 || contacts_.is_blocked(peer) || contacts_.has_request(peer)) return;
  const auto conv = ConvId::from_prefix(datagram);
  if (!is_member(conv, peer)) return;
  // A byte above `Recording` is passed on as `Recording`.
  context_.push_event(event::Typing{peer, conv, std::min(TypingState{datagram.back()}, TypingState::Recording)});
}

}  // namespace tvq
