// What the devices of one account copy to each other: each new message, and on request the history.
#include "tvq/client/dispatch.hpp"
#include "tvq/storage/backup.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t copy_kind = 1;
constexpr std::uint8_t request_kind = 5;
constexpr std::uint8_t part_kind = 6;
constexpr std::size_t part_size = 49'152;
constexpr std::uint64_t max_parts = 2048;
constexpr std::size_t max_transfers = 4;
constexpr std::uint64_t history_days_ms = 180ULL * 24 * 3600 * 1000;
constexpr Micros serve_interval = 600s;
constexpr Micros ask_interval = 60s;

std::vector<IdentityKey> own_devices(const Client& client) {
  std::vector<IdentityKey> devices;
  if (const auto& list = client.account.devices()) {
    std::ranges::copy_if(list->devices, std::back_inserter(devices),
                         [&](const IdentityKey& device) { return client.account.is_own_device(device); });
  }
  return devices;
}

void queue_record(Client& client, Instant now, const IdentityKey& device, const msg::SyncRecord& record) {
  if (client.outbox.enqueue(record.record_id, device, PeerMessage{record}.encode())) {
    client.outbox.flush_outbox(now, device);
  }
}

}  // namespace

void Client::mirror_message(Instant now, const ConvId& conv, const IdentityKey& counterpart,
                            const MessageEntry& message) {
  if (conversations.is_group(conv)) return;
  const Bytes label = concat("own", big_endian(copy_kind), big_endian(static_cast<std::uint8_t>(message.lamport)));
  const msg::SyncRecord record{receipt_id(label, message.id),
                               copy_kind,
                               conv,
                               counterpart,
                               message.id,
                               message.author,
                               message.lamport,
                               message.time_ms,
                               message.body};
  for (const IdentityKey& device : own_devices(*this)) {
    if (device != counterpart) queue_record(*this, now, device, record);
  }
}

std::size_t Client::request_history(Instant now) {
  std::size_t asked = 0;
  for (const IdentityKey& device : own_devices(*this)) {
    const auto last = history_asked_.find(device);
    if (!sessions.has_connection(device) || (last != history_asked_.end() && now < last->second + ask_interval)) {
      continue;
    }
    history_asked_[device] = now;
    const auto request = context.random.draw<MessageId>();
    queue_record(*this, now, device, {.record_id = receipt_id("hist-req", request), .kind = request_kind});
    ++asked;
  }
  return asked;
}

void Client::on_sync_record(Instant now, const IdentityKey& sender, const msg::SyncRecord& record) {
  if (!account.is_own_device(sender)) return;
  delivery.send_or_deposit(now, sender, receipt_id("dlv", record.record_id), msg::Delivered{record.record_id});

  if (record.kind == copy_kind) {
    if (record.conv != direct_conversation_id(sender, record.peer) || conversations.is_group(record.conv) ||
        (record.author != sender && record.author != record.peer)) {
      return;
    }
    conversations.open_direct(sender, record.peer);
    MessageEntry entry{{record.seq, record.author, record.message_id}, record.time_ms, record.body};
    if (conversations.store(record.conv, std::move(entry)) == Conversations::Stored::New) {
      context.push_event(event::Message{record.conv, record.author, record.message_id, record.body});
    }
  } else if (record.kind == request_kind) {
    serve_history(now, sender);
  } else if (record.kind == part_kind) {
    take_history_part(sender, record);
  }
}

void Client::serve_history(Instant now, const IdentityKey& device) {
  if (const auto last = history_served_.find(device);
      last != history_served_.end() && now < last->second + serve_interval) {
    return;
  }
  history_served_[device] = now;
  const Secret<32> key = context.random.bytes32();
  const std::uint64_t now_ms = unix_millis(now);
  const auto exported = backup::export_history(*context.store, now_ms > history_days_ms ? now_ms - history_days_ms : 0,
                                               key, context.random);
  if (!exported) return;
  const ByteView file{exported->file};
  const std::uint64_t count = (file.size() + part_size - 1) / part_size;
  if (count < 1 || count > max_parts) return;
  const auto transfer = context.random.draw<MessageId>();
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView part = file.subspan(i * part_size, std::min<std::size_t>(part_size, file.size() - i * part_size));
    msg::SyncRecord record{.record_id = receipt_id(concat("hist-part", big_endian(i)), transfer),
                           .kind = part_kind,
                           .message_id = transfer,
                           .seq = i,
                           .time_ms = count,
                           .body = {part.begin(), part.end()}};
    record.author = IdentityKey::from(ByteView{key.data(), key.size()}).value();
    if (!outbox.enqueue(record.record_id, device, PeerMessage{record}.encode())) return;
  }
  outbox.flush_outbox(now, device);
}

void Client::take_history_part(const IdentityKey& sender, const msg::SyncRecord& record) {
  const std::uint64_t count = record.time_ms;
  if (record.seq >= count || count < 1 || count > max_parts || record.body.size() > part_size) return;
  auto open = history_transfers_.find(record.message_id);
  if (open == history_transfers_.end()) {
    if (history_transfers_.size() >= max_transfers) return;
    open = history_transfers_.emplace(record.message_id, HistoryTransfer{sender, record.author, {}}).first;
    open->second.parts.resize(count);
  }
  HistoryTransfer& transfer = open->second;
  if (transfer.sender != sender || transfer.key != record.author || transfer.parts.size() != count) return;
  transfer.parts[record.seq] = record.body;
  const auto have = static_cast<std::uint64_t>(
      std::ranges::count_if(transfer.parts, [](const std::optional<Bytes>& part) { return part.has_value(); }));
  if (have < count) return;

  Bytes file;
  for (const auto& part : transfer.parts) file.insert(file.end(), part->begin(), part->end());
  const auto key = Secret<32>::from(transfer.key);
  history_transfers_.erase(open);
  const auto imported = key ? import_history(sender, file, *key) : std::nullopt;
  context.push_event(event::HistorySync{.from = sender,
                                        .have = count,
                                        .total = count,
                                        .done = true,
                                        .failed = !imported,
                                        .chats = imported ? imported->chats : 0,
                                        .messages = imported ? imported->messages : 0});
}

std::optional<Client::Imported> Client::import_history(const IdentityKey& sender, ByteView file,
                                                       const Secret<32>& key) {
  if (!account.is_own_device(sender)) return std::nullopt;
  const auto blob = backup::open(file, {BackupKind::Transfer, key});
  if (!blob) return std::nullopt;
  const auto entries = backup::parse_kv_blob(*blob);
  if (!entries) return std::nullopt;
  Imported imported;
  std::set<ConvId> chats;
  for (const backup::KvEntry& entry : *entries) {
    if (!entry.key.starts_with("log/") || entry.value.size() <= 32 || context.store->get(entry.key)) continue;
    const auto author = IdentityKey::from(ByteView{entry.value}.first(32));
    const auto message = PeerMessage::decode(ByteView{entry.value}.subspan(32));
    const msg::Chat* chat = message ? message->as<msg::Chat>() : nullptr;
    if (!author || !chat) continue;
    if (conversations.members(chat->conv).empty() && chat->participants.size() == 2) {
      conversations.open_direct(chat->participants[0], chat->participants[1]);
    }
    MessageEntry stored{{chat->seq, *author, chat->id}, chat->sent_ms, chat->body};
    if (conversations.store(chat->conv, std::move(stored)) == Conversations::Stored::New) {
      ++imported.messages;
      chats.insert(chat->conv);
    }
  }
  imported.chats = chats.size();
  return imported;
}

}  // namespace tvq
