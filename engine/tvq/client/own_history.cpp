// What the devices of one account copy to each other: each new message and state, messages that one sends for
// another, and on request the history.
#include "tvq/client/dispatch.hpp"
#include "tvq/storage/backup.hpp"

namespace tvq {
namespace {

/// What a `SyncRecord` carries.
namespace kind {
// These numbers travel in the records and also enter the record ids, so devices of one account
// have to agree on them. A receiver drops a kind that it does not know.
constexpr std::uint8_t copy = 1;
constexpr std::uint8_t send_for_us = 2;
constexpr std::uint8_t state = 3;
constexpr std::uint8_t saved_copy = 4;
constexpr std::uint8_t request = 5;
constexpr std::uint8_t part = 6;
}  // namespace kind

// With `max_parts` this limits a history file to 49,152 × 2048 = 100,663,296 bytes. The receiver
// refuses a larger part or a higher count, so raising either limit on one device alone makes the
// other ignore its transfers.
constexpr std::size_t part_size = 49'152;
constexpr std::uint64_t max_parts = 2048;
// Each open transfer keeps its parts in memory until the last one arrives. While this many are
// open, parts of a further transfer are ignored.
constexpr std::size_t max_transfers = 4;
constexpr std::uint64_t history_days_ms = 180ULL * 24 * 3600 * 1000;
constexpr Micros serve_interval = 600s;
/// A transfer that gets no part for this long is given up; by then its sender would serve a new request.
constexpr Micros transfer_patience = serve_interval;
constexpr Micros ask_interval = 60s;
constexpr Micros wanted_for = 24h;
constexpr Micros check_interval = 30s;
constexpr Micros own_device_hurry = 2s;

constexpr std::string_view wanted_key = "histwant";

// Empty while the account has no device list. The result is a copy, so callers can send while they
// loop over it.
std::vector<IdentityKey> own_devices(const Client& client) {
  std::vector<IdentityKey> devices;
  if (const auto& list = client.account.devices()) {
    std::ranges::copy_if(list->devices, std::back_inserter(devices),
                         [&](const IdentityKey& device) { return client.account.is_own_device(device); });
  }
  return devices;
}

// Flushes only if the outbox took the record. A refusal is not reported to the caller.
void queue_record(Client& client, Instant now, const IdentityKey& device, const msg::SyncRecord& record) {
  if (client.outbox.enqueue(record.record_id, device, PeerMessage{record}.encode())) {
    client.outbox.flush_outbox(now, device);
  }
}

/// A record that stands for one message: each own device keeps only one of each kind and Lamport value.
msg::SyncRecord message_record(std::uint8_t kind, const ConvId& conv, const IdentityKey& counterpart,
                               const MessageEntry& message) {
  const Bytes label = concat("own", big_endian(kind), big_endian(static_cast<std::uint8_t>(message.lamport)));
  return {receipt_id(label, message.id),
          kind,
          conv,
          counterpart,
          message.id,
          message.author,
          message.lamport,
          message.time_ms,
          message.body};
}

// The reverse of `message_record`: `seq` carries the Lamport value, which together with the author
// and the message id makes up the position of the entry.
MessageEntry entry_of(const msg::SyncRecord& record) {
  return {{record.seq, record.author, record.message_id}, record.time_ms, record.body};
}

/// The other member of a one-to-one conversation of ours.
std::optional<IdentityKey> counterpart_of(const Client& client, const ConvId& conv) {
  const auto pair = client.conversations.members(conv);
  if (pair.size() != 2 || client.conversations.is_group(conv)) return std::nullopt;
  return pair[0] == client.own_key() ? pair[1] : pair[0];
}

}  // namespace

// Copies the message to the other devices once it has been accepted. The stored entry is looked up
// again because the copy must carry the Lamport value and time that it got there. If no entry or
// counterpart is found, nothing is mirrored, but the send still counts as successful.
bool Client::send_direct(Instant now, const ConvId& conv, const MessageId& id, ByteView body) {
  if (!conversations.send_direct(now, conv, id, body)) return false;
  const Conversation* conversation = conversations.find(conv);
  const MessageEntry* message = conversation ? conversation->find(id) : nullptr;
  if (const auto counterpart = counterpart_of(*this, conv); message && counterpart) {
    mirror_message(now, conv, *counterpart, *message);
  }
  return true;
}

// Writes in a conversation that belongs to another of our devices, which then sends the message
// under its own key. Nothing is returned both when the conversation is not of that sort and when
// storing or queueing fails; `send_message` then goes on to its other ways of sending.
std::optional<MessageId> Client::send_through_own_device(Instant now, const ConvId& conv, ByteView body) {
  const auto pair = conversations.members(conv);
  if (pair.size() != 2 || conversations.is_group(conv) || conversations.is_member(conv, own_key())) {
    return std::nullopt;
  }
  // We are not a member ourselves, so one of the two members must be an own device for this to
  // work; the other is the person written to.
  const auto device = std::ranges::find_if(pair, [&](const IdentityKey& key) { return account.is_own_device(key); });
  if (device == pair.end()) return std::nullopt;
  const IdentityKey& counterpart = *device == pair[0] ? pair[1] : pair[0];

  const auto id = context.random.draw<MessageId>();
  MessageEntry message = conversations.compose(now, conv, id, body);
  msg::SyncRecord record = message_record(kind::send_for_us, conv, counterpart, message);
  record.record_id = receipt_id("own-send", id);
  // Taken before the entry is moved into the store, because the undo below still needs the
  // position to find it.
  const MessagePosition position = message;
  // The message is stored first and taken out again if the outbox refuses the record. Otherwise
  // the conversation would show a message that no device is going to send.
  if (conversations.store(conv, std::move(message)) != Conversations::Stored::New) return std::nullopt;
  if (!outbox.enqueue(record.record_id, *device, PeerMessage{record}.encode())) {
    conversations.erase(conv, position);
    return std::nullopt;
  }
  outbox.note_state(id, MessageState::Queued);
  outbox.flush_outbox(now, *device);
  return id;
}

// Called for messages of one-to-one conversations; those of groups are not copied between own
// devices this way.
void Client::mirror_message(Instant now, const ConvId& conv, const IdentityKey& counterpart,
                            const MessageEntry& message) {
  if (conversations.is_group(conv)) return;
  send_to_own_devices(now, message_record(kind::copy, conv, counterpart, message), std::nullopt);
}

// A note has no counterpart, so the peer stays empty. The separate kind makes the receiver check
// it against the saved conversation instead of a pair of members.
void Client::mirror_saved_note(Instant now, const ConvId& conv, const MessageEntry& message) {
  send_to_own_devices(now, message_record(kind::saved_copy, conv, {}, message), std::nullopt);
}

// The state travels in `seq`, which holds the Lamport value in records of messages. It is also
// part of the label, so two states of one message get different record ids, while the same state
// reported twice gets the same id.
void Client::mirror_state(Instant now, const MessageId& id, MessageState state) {
  msg::SyncRecord record{.kind = kind::state, .message_id = id, .seq = std::to_underlying(state)};
  const Bytes label = concat("own", big_endian(kind::state), big_endian(std::to_underlying(state)));
  record.record_id = receipt_id(label, id);
  send_to_own_devices(now, record, std::nullopt);
}

void Client::send_to_own_devices(Instant now, const msg::SyncRecord& record,
                                 const std::optional<IdentityKey>& excluded) {
  for (const IdentityKey& device : own_devices(*this)) {
    // Three devices are passed over: the one the caller excludes, the one we are sending for,
    // which already stored the message itself, and, for a copy, the counterpart, which is a party
    // to the conversation. An empty optional equals no device, so without an exclusion nothing is
    // skipped on that account.
    if (device == excluded || device == sending_for_ || (record.kind == kind::copy && device == record.peer)) continue;
    queue_record(*this, now, device, record);
  }
}

// Opens a window of 24 hours in which history is asked for, and forgets when each device was last
// asked, so that the next request need not wait out `ask_interval`.
void Client::set_history_wanted(Instant now) {
  context.store->put(wanted_key, big_endian(unix_micros(now + wanted_for)));
  history_asked_.clear();
}

bool Client::history_wanted(Instant now) const {
  const auto until = context.store->get(wanted_key);
  // A value of any size but eight bytes counts as not wanted, which also keeps the load from
  // reading past its end.
  return until && until->size() == sizeof(std::uint64_t) && load_big_endian<std::uint64_t>(*until) > unix_micros(now);
}

// Asks each connected own device that is not already sending us a history and was not asked within
// the last minute. Asked at 12:00:00, a device is asked again from 12:01:00 on. Returns how many
// were asked; with `force` it first renews the wish, without it an expired wish ends the matter.
std::size_t Client::request_history(Instant now, bool force) {
  // Stalled transfers go first, because an open one would keep its sender from being asked again.
  drop_stalled_transfers(now);
  if (force) set_history_wanted(now);
  if (!history_wanted(now)) return 0;
  std::size_t asked = 0;
  for (const IdentityKey& device : own_devices(*this)) {
    const auto last = history_asked_.find(device);
    const bool receiving =
        std::ranges::any_of(history_transfers_, [&](const auto& open) { return open.second.sender == device; });
    if (!sessions.has_connection(device) || receiving ||
        (last != history_asked_.end() && now < last->second + ask_interval)) {
      continue;
    }
    history_asked_[device] = now;
    const auto request = context.random.draw<MessageId>();
    queue_record(*this, now, device,
                 {.record_id = receipt_id("hist-req", request), .kind = kind::request, .message_id = request});
    ++asked;
  }
  return asked;
}

// May be called as often as one likes: the check itself runs at most every 30 seconds.
void Client::ask_for_history_if_due(Instant now) {
  if (now < next_history_check_) return;
  next_history_check_ = now + check_interval;
  request_history(now, false);
}

void Client::on_own_device_session(Instant now, const IdentityKey& device) {
  if (!account.is_own_device(device)) return;
  // The minimum only ever brings maintenance forward; work that is due sooner keeps its time.
  context.maintenance_due = std::min(context.maintenance_due, now + own_device_hurry);
}

void Client::on_sync_record(Instant now, const IdentityKey& sender, const msg::SyncRecord& record) {
  if (!account.is_own_device(sender)) return;
  // The receipt goes out before the record is judged, so one that is refused below or has an
  // unknown kind is acknowledged too. Records from anyone but an own device get no receipt.
  delivery.send_or_deposit(now, sender, receipt_id("dlv", record.record_id), msg::Delivered{record.record_id});

  switch (record.kind) {
    case kind::copy:
      // The conversation id must follow from the sender and the named peer, and the author must be
      // one of these two. An own device can thus add only to its own direct conversations, not to
      // groups or to those of others.
      if (record.conv != direct_conversation_id(sender, record.peer) || conversations.is_group(record.conv) ||
          (record.author != sender && record.author != record.peer)) {
        return;
      }
      conversations.open_direct(sender, record.peer);
      // A record can arrive more than once; only the first storing raises an event.
      if (conversations.store(record.conv, entry_of(record)) == Conversations::Stored::New) {
        context.push_event(event::Message{record.conv, record.author, record.message_id, record.body});
      }
      return;
    case kind::send_for_us:
      return send_for_own_device(now, sender, record);
    case kind::state:
      return apply_state(sender, record);
    case kind::saved_copy:
      return take_saved_copy(now, sender, record);
    case kind::request:
      return serve_history(now, sender);
    case kind::part:
      return take_history_part(now, sender, record);
    default:
      return;
  }
}

void Client::send_for_own_device(Instant now, const IdentityKey& sender, const msg::SyncRecord& record) {
  const Conversation* conversation = conversations.find(record.conv);
  // The conversation must be ours with a known contact. A message id that is already there means
  // that the request was carried out before, and sending again would give the contact the message
  // twice.
  if (record.conv != direct_conversation_id(own_key(), record.peer) || !contacts.contains(record.peer) ||
      (conversation && conversation->find(record.message_id))) {
    return;
  }
  // Set just for the call below: `send_direct` mirrors the message before it returns, and
  // `send_to_own_devices` leaves this device out. It must be reset afterwards, or the device would
  // miss all later copies.
  sending_for_ = sender;
  std::ignore = send_direct(now, record.conv, record.message_id, record.body);
  sending_for_.reset();
}

void Client::apply_state(const IdentityKey& sender, const msg::SyncRecord& record) {
  const auto state = message_state_from(record.seq);
  if (!state) return;
  if (const auto noted = outbox.noted_state(record.message_id)) {
    // States only move upwards, so a record that arrives late cannot take a message back to an
    // earlier state.
    if (*noted >= *state) return;
  } else if (std::ranges::none_of(conversations.all(), [&](const auto& conversation) {
               // Without a noted state, the message must at least be in one of our conversations;
               // a state for an unknown message is dropped.
               return conversation.second.find(record.message_id) != nullptr;
             })) {
    return;
  }
  outbox.set_state(record.message_id, *state);
  context.push_event(event::Status{record.message_id, sender, *state});
}

void Client::take_saved_copy(Instant now, const IdentityKey& sender, const msg::SyncRecord& record) {
  const auto saved = account.saved_conversation_id();
  if (!saved || record.conv != *saved || (record.author != sender && record.author != own_key())) return;
  if (conversations.store(record.conv, entry_of(record)) != Conversations::Stored::New) return;
  context.push_event(event::Message{record.conv, record.author, record.message_id, record.body});
  msg::SyncRecord onward = record;
  onward.peer = {};
  send_to_own_devices(now, onward, sender);
}

void Client::serve_history(Instant now, const IdentityKey& device) {
  if (const auto last = history_served_.find(device);
      last != history_served_.end() && now < last->second + serve_interval) {
    return;
  }
  // Noted before the export, so an attempt that fails also counts towards the ten minutes.
  history_served_[device] = now;
  const Secret<32> key = context.random.bytes32();
  const std::uint64_t now_ms = unix_millis(now);
  // With a clock less than 180 days past the epoch the subtraction would wrap around, so the
  // export then starts at zero.
  const auto exported = backup::export_history(*context.store, now_ms > history_days_ms ? now_ms - history_days_ms : 0,
                                               key, context.random);
  if (!exported) return;
  const ByteView file{exported->file};
  // Rounds up: 100,000 bytes make 3 parts, two of 49,152 bytes and a last one of 1,696.
  const std::uint64_t count = (file.size() + part_size - 1) / part_size;
  if (count < 1 || count > max_parts) return;
  const auto transfer = context.random.draw<MessageId>();
  const IdentityKey carried = IdentityKey::from(ByteView{key.data(), key.size()}).value();
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView part = file.subspan(i * part_size, std::min<std::size_t>(part_size, file.size() - i * part_size));
    // A part reuses the fields of a message: the transfer id is in `message_id`, the file key in
    // `author`, the index in `seq` and the number of parts in `time_ms`. `take_history_part` reads
    // them back the same way.
    const msg::SyncRecord record{.record_id = receipt_id(concat("hist-part", big_endian(i)), transfer),
                                 .kind = kind::part,
                                 .message_id = transfer,
                                 .author = carried,
                                 .seq = i,
                                 .time_ms = count,
                                 .body = {part.begin(), part.end()}};
    if (!outbox.enqueue(record.record_id, device, PeerMessage{record}.encode())) return;
  }
  outbox.flush_outbox(now, device);
}

void Client::drop_stalled_transfers(Instant now) {
  std::erase_if(history_transfers_, [&](const auto& entry) {
    const HistoryTransfer& transfer = entry.second;
    if (now < transfer.last_part + transfer_patience) return false;
    const auto have = static_cast<std::uint64_t>(
        std::ranges::count_if(transfer.parts, [](const std::optional<Bytes>& part) { return part.has_value(); }));
    context.push_event(event::HistorySync{
        .from = transfer.sender, .have = have, .total = transfer.parts.size(), .done = true, .failed = true});
    return true;
  });
}

void Client::take_history_part(Instant now, const IdentityKey& sender, const msg::SyncRecord& record) {
  const std::uint64_t count = record.time_ms;
  // The count comes from the record, so it is limited before it decides how many slots are
  // reserved, and the index must lie below it.
  if (record.seq >= count || count < 1 || count > max_parts || record.body.size() > part_size) return;
  drop_stalled_transfers(now);
  auto open = history_transfers_.find(record.message_id);
  if (open == history_transfers_.end()) {
    if (history_transfers_.size() >= max_transfers) return;
    open = history_transfers_.emplace(record.message_id, HistoryTransfer{sender, record.author, {}, now}).first;
    open->second.parts.resize(count);
  }
  HistoryTransfer& transfer = open->second;
  // All parts must agree with the first on sender, key and count. A smaller count that changed
  // midway would otherwise let an index run past the slots.
  if (transfer.sender != sender || transfer.key != record.author || transfer.parts.size() != count) return;
  transfer.parts[record.seq] = record.body;
  transfer.last_part = now;
  // The filled slots are counted anew for each part, so a part that arrives twice only overwrites
  // itself and does not complete the transfer early.
  const auto have = static_cast<std::uint64_t>(
      std::ranges::count_if(transfer.parts, [](const std::optional<Bytes>& part) { return part.has_value(); }));
  if (have < count) {
    context.push_event(event::HistorySync{.from = sender, .have = have, .total = count});
    return;
  }

  Bytes file;
  for (const auto& part : transfer.parts) file.insert(file.end(), part->begin(), part->end());
  // Copied out before the erase, which destroys the transfer that `transfer` refers to.
  const auto key = Secret<32>::from(transfer.key).value();
  history_transfers_.erase(open);
  const auto imported = import_history(sender, file, key);
  // Only a successful import ends the wish. After a failure it stays, and the history can be asked
  // for again until the window closes.
  if (imported) context.store->erase(wanted_key);
  context.push_event(event::HistorySync{.from = sender,
                                        .have = count,
                                        .total = count,
                                        .done = true,
                                        .failed = !imported,
                                        .chats = imported ? imported->chats : 0,
                                        .messages = imported ? imported->messages : 0});
}

std::expected<Client::Imported, Client::ImportError> Client::import_history(const IdentityKey& sender, ByteView file,
                                                                            const Secret<32>& key) {
  if (!account.is_own_device(sender)) return std::unexpected{NotOwnDevice{}};
  TVQ_TRY(blob, backup::open(file, {BackupKind::Transfer, key}));
  const auto entries = backup::parse_kv_blob(blob);
  // Wiped before the result is checked, so the decrypted bytes do not linger when parsing fails.
  crypto::wipe(blob);
  if (!entries) return std::unexpected{entries.error()};

  // Thousands of messages are written at once and made durable together at the end.
  KvStore& store = *context.store;
  store.begin_batch();
  Imported imported;
  std::set<ConvId> chats;
  for (const backup::KvEntry& entry : *entries) {
    const std::string_view name = entry.key;
    // What this device already has wins: these entries only fill gaps. Names with other prefixes
    // than the three handled here are not imported.
    if ((name.starts_with("meta/") || name.starts_with("gname/")) && !store.get(name)) {
      std::ignore = store.put(name, entry.value);
      continue;
    }
    if (!name.starts_with("log/") || entry.value.size() <= IdentityKey::size() || store.get(name)) continue;
    // A log entry is the author's key followed by the encoded message. Entries that hold no more
    // than a key were skipped above, so both slices stay in range.
    const auto author = IdentityKey::from(ByteView{entry.value}.first(IdentityKey::size()));
    const auto message = PeerMessage::decode(ByteView{entry.value}.subspan(IdentityKey::size()));
    const msg::Chat* chat = message ? message->as<msg::Chat>() : nullptr;
    if (!author || !chat) continue;
    if (conversations.members(chat->conv).empty() && chat->participants.size() == 2) {
      conversations.open_direct(chat->participants[0], chat->participants[1]);
    }
    MessageEntry stored{{chat->seq, *author, chat->id}, chat->sent_ms, chat->body};
    // Only messages that were new here are counted, and `chats` collects their conversations
    // without duplicates.
    if (conversations.store(chat->conv, std::move(stored)) == Conversations::Stored::New) {
      ++imported.messages;
      chats.insert(chat->conv);
    }
  }
  std::ignore = store.flush();
  imported.chats = chats.size();
  return imported;
}

}  // namespace tvq
