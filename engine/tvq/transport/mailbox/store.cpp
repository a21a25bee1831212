#include "tvq/transport/mailbox/store.hpp"

namespace tvq {
namespace {

constexpr Micros lifetime_if_already_expired = 1h;
constexpr Micros wake_interval = 60s;
/// When the store is full, the mailboxes of a source that deposited more than this in the hour are trimmed first.
constexpr std::size_t heavy_source_bytes = 64 << 20;
/// Trimming frees this share of the budget at once, so that it is rare.
constexpr std::size_t trim_divisor = 64;
/// No mailbox takes more than this share of the budget.
constexpr std::size_t mailbox_divisor = 4;

}  // namespace

DepositStatus MailboxStore::accept(UnixSeconds now, const std::optional<IpAddress>& source, const MailboxId& id,
                                   MailboxItem item, const WakeHook& wake) {
  purge(now);
  SourceUsage uncounted;
  SourceUsage& usage = source ? sources_.at(now.instant(), *source) : uncounted;
  const auto existing = mailboxes_.find(id);
  const bool is_new = existing == mailboxes_.end();
  const std::size_t size = item.body.size();

  if (usage.bytes + size > max_source_bytes) return DepositStatus::DepositRefused;
  if (is_new && usage.mailboxes >= max_source_mailboxes) return DepositStatus::DepositRefused;
  if (size > MailboxItem::max_body) return DepositStatus::BodyTooLarge;

  if (is_new || std::ranges::count(existing->second.items, item.id, &MailboxItem::id) == 0) {
    if (!fits(is_new ? nullptr : &existing->second, size)) return DepositStatus::MailboxFull;
    if (!make_room(now, is_new, size)) return DepositStatus::DepositRefused;
    append_item(now, source, id, std::move(item), wake);
  }
  if (is_new) ++usage.mailboxes;
  usage.bytes += size;
  if (usage.bytes > heavy_source_bytes) heavy_until_ = now + 1h;
  return DepositStatus::Stored;
}

bool MailboxStore::fits(const Mailbox* mailbox, std::size_t bytes) const {
  const std::size_t limit = std::min(budget_ / mailbox_divisor, max_mailbox_bytes);
  return mailbox ? mailbox->items.size() < max_items && mailbox->bytes + bytes <= limit : bytes <= limit;
}

void MailboxStore::append_item(UnixSeconds now, const std::optional<IpAddress>& source, const MailboxId& id,
                               MailboxItem item, const WakeHook& wake) {
  Mailbox& mailbox = mailboxes_.try_emplace(id, Mailbox{.created = now, .creator = source}).first->second;
  item.expiry = item.expiry <= now ? now + lifetime_if_already_expired : std::min(item.expiry, now + max_lifetime);
  mailbox.items.push_back(std::move(item));
  settle(id);

  if (mailbox.wake_target && now >= mailbox.next_wake) {
    mailbox.next_wake = now + wake_interval;
    if (wake) wake(*mailbox.wake_target);
  }
}

// Everything is decided before anything is removed.
bool MailboxStore::make_room(UnixSeconds now, bool new_mailbox, std::size_t bytes) {
  std::optional<MailboxId> evicted;
  if (new_mailbox && mailboxes_.size() >= max_mailboxes) {
    if (evictable_.empty()) return false;
    evicted = evictable_.entries().begin()->second;
  }

  const std::size_t needed = total_ + bytes - (evicted ? mailboxes_.at(*evicted).bytes : 0);
  if (needed > budget_) {
    const auto victim = trim_victim(now, evicted);
    if (!victim || mailboxes_.at(*victim).bytes < needed - budget_) return false;
    trim(*victim, std::max({needed - budget_, bytes, budget_ / trim_divisor}));
  }
  if (evicted) evict_mailbox(*evicted);
  return true;
}

std::optional<MailboxId> MailboxStore::trim_victim(UnixSeconds now, const std::optional<MailboxId>& spared) const {
  std::optional<MailboxId> largest;
  for (auto entry = by_size_.entries().rbegin(); entry != by_size_.entries().rend() && entry->first > 0; ++entry) {
    const MailboxId& id = entry->second;
    if (id == spared) continue;
    if (now >= heavy_until_) return id;
    const auto& creator = mailboxes_.at(id).creator;
    if (creator && sources_.peek(now.instant(), *creator).bytes > heavy_source_bytes) return id;
    if (!largest) largest = id;
  }
  return largest;
}

void MailboxStore::trim(const MailboxId& id, std::size_t bytes) {
  auto& items = mailboxes_.at(id).items;
  auto kept = items.begin();
  for (std::size_t freed = 0; freed < bytes && kept != items.end(); ++kept) freed += kept->body.size();
  items.erase(items.begin(), kept);
  settle(id);
}

void MailboxStore::evict_mailbox(const MailboxId& id) {
  Mailbox& mailbox = mailboxes_.at(id);
  mailbox.items.clear();
  mailbox.wake_target.reset();
  settle(id);
}

void MailboxStore::settle(const MailboxId& id) {
  Mailbox& mailbox = mailboxes_.at(id);
  UnixSeconds next_expiry = mailbox.wake_target ? mailbox.wake_lapse : UnixSeconds{UINT64_MAX};
  total_ -= std::exchange(mailbox.bytes, 0);
  for (const MailboxItem& item : mailbox.items) {
    mailbox.bytes += item.body.size();
    next_expiry = std::min(next_expiry, item.expiry);
  }
  total_ += mailbox.bytes;

  const bool in_use = !mailbox.items.empty() || mailbox.wake_target;
  const auto when = [](bool condition, auto rank) { return condition ? std::optional{rank} : std::nullopt; };
  by_size_.set(id, when(in_use, mailbox.bytes));
  by_next_expiry_.set(id, when(in_use, next_expiry));
  evictable_.set(id, when(in_use && mailbox.items.size() <= 1, mailbox.created));
  if (!in_use) mailboxes_.erase(id);
}

void MailboxStore::purge(UnixSeconds now) {
  while (const auto id = by_next_expiry_.pop_due(now)) {
    Mailbox& mailbox = mailboxes_.at(*id);
    std::erase_if(mailbox.items, [&](const MailboxItem& item) { return item.expiry <= now; });
    if (mailbox.wake_lapse <= now) mailbox.wake_target.reset();
    settle(*id);
  }
}

std::vector<MailboxItem> MailboxStore::list_items(UnixSeconds now, const MailboxId& id, std::size_t limit,
                                                  std::size_t room) {
  purge(now);
  const auto mailbox = mailboxes_.find(id);
  if (mailbox == mailboxes_.end()) return {};

  std::vector<MailboxItem> listed;
  std::size_t used = 0;
  for (const MailboxItem& item : mailbox->second.items) {
    if (item.encoded_size() > room) continue;
    used += item.encoded_size();
    if (used > room || listed.size() == limit) break;
    listed.push_back(item);
  }
  return listed;
}

void MailboxStore::delete_items(const MailboxId& id, std::vector<MailboxItemId> ids) {
  const auto mailbox = mailboxes_.find(id);
  if (mailbox == mailboxes_.end()) return;
  std::ranges::sort(ids);
  std::erase_if(mailbox->second.items, [&](const auto& item) { return std::ranges::binary_search(ids, item.id); });
  settle(id);
}

void MailboxStore::set_wake_target(UnixSeconds now, const MailboxId& id, Bytes target) {
  purge(now);
  if (!mailboxes_.contains(id) && !make_room(now, true, 0)) return;
  Mailbox& mailbox = mailboxes_.try_emplace(id, Mailbox{.created = now}).first->second;
  mailbox.wake_target = std::move(target);
  mailbox.wake_lapse = now + max_lifetime + 1s;
  settle(id);
}

}  // namespace tvq
