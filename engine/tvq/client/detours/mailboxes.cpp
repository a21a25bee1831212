#include "tvq/client/detours/mailboxes.hpp"

namespace tvq {
namespace {

constexpr std::size_t relays_per_deposit = 5;
constexpr std::size_t relays_per_fetch = 4;

constexpr Micros first_offer_wait = 5s;
constexpr Micros longest_offer_wait = 300s;
constexpr Micros wake_interval = 60s;

/// All that an honest relay can hold.
constexpr std::uint32_t max_pages = MailboxStore::max_items / MailboxRequests::page_size;
/// A sender whose clock is behind may use last week's mailbox for this long.
constexpr Micros clock_margin = 1h;
/// A relay ignores an address that asks too often, deposits and all. Each fetch may have to be repeated with a cookie.
constexpr Micros time_per_fetch = Micros{1h} * 2 / (MailboxService::max_requests_per_hour * 9 / 10);

/// Sender and recipient work this out apart, and meet as far as they know the same nodes.
std::vector<SocketAddress> pick_mailbox_relays(const MailboxId& mailbox, const std::optional<SocketAddress>& preferred,
                                               std::vector<DhtNode> nodes, std::size_t most) {
  const auto target = DhtId::from_prefix(mailbox);
  std::ranges::stable_sort(nodes, {}, [&](const DhtNode& node) { return dht::distance(node.id, target); });
  std::vector<SocketAddress> relays;
  if (preferred) relays.push_back(*preferred);
  for (const DhtNode& node : nodes) {
    if (relays.size() < most) add_address(relays, node.address);
  }
  return relays;
}

}  // namespace

std::vector<DhtNode> Mailboxes::serving_nodes(Instant now) const {
  std::vector<DhtNode> nodes = context_.node.dht().serving_nodes(now);
  std::erase_if(nodes, [&](const DhtNode& node) { return addresses_.is_own(node.address); });
  return nodes;
}

std::optional<SocketAddress> Mailboxes::preferred_relay(const IdentityKey& peer) const {
  // The peer names its relay, and may name itself.
  if (!protect_.may_see_address(peer) && !context_.node.forward_relay()) return std::nullopt;
  return contacts_.details(peer).relay;
}

std::optional<MailboxKeys> Mailboxes::keys_to(Instant now, const IdentityKey& peer) const {
  if (!contacts_.is_in_use(peer)) return std::nullopt;
  return mailbox_epoch_keys(contacts_.find(peer)->secret, context_.own_key(), peer, mbox::epoch_at(now));
}

bool Mailboxes::is_open_for(Instant now, const IdentityKey& peer) const {
  return contacts_.is_in_use(peer) && requests_.allowed() && (preferred_relay(peer) || !serving_nodes(now).empty());
}

void Mailboxes::mailbox_deposit(Instant now, const IdentityKey& peer, ByteView message,
                                const std::optional<MessageId>& marker) {
  const auto keys = keys_to(now, peer);
  if (!keys) return;
  MailboxItem item = mbox::seal_item(*keys, message, unix_seconds(now) + mbox::week);
  if (marker) {
    parcels_[{peer, *marker}] = {item, first_offer_wait};
    offers_.set({peer, *marker}, now + first_offer_wait);
  }
  offer(now, {.contact = peer, .keys = *keys, .item = std::move(item), .marker = marker});
  wake(now, peer);
}

void Mailboxes::offer(Instant now, MailboxRequest request) {
  for (const SocketAddress& relay :
       pick_mailbox_relays(request.keys.id, preferred_relay(request.contact), serving_nodes(now), relays_per_deposit)) {
    request.relay = relay;
    requests_.start(now, request);
  }
}

void Mailboxes::offer_again(Instant now, const ParcelKey& key) {
  const auto& [peer, marker] = key;
  Parcel& parcel = parcels_.at(key);
  const auto keys = keys_to(now, peer);
  if (!keys || parcel.item.expiry.instant() <= now) return withdraw(peer, marker);
  parcel.wait = std::min(2 * parcel.wait, longest_offer_wait);
  offers_.set(key, now + parcel.wait);
  offer(now, {.contact = peer, .keys = *keys, .item = parcel.item, .marker = marker});
}

void Mailboxes::on_stored(const ParcelKey& key) {
  if (const auto parcel = parcels_.find(key); parcel != parcels_.end())
    offers_.set(key, parcel->second.item.expiry.instant());
}

void Mailboxes::withdraw(const IdentityKey& peer, const MessageId& marker) {
  parcels_.erase({peer, marker});
  offers_.erase({peer, marker});
}

void Mailboxes::wake(Instant now, const IdentityKey& peer) {
  Instant& next = next_wake_[peer];
  auto token = next <= now ? contacts_.push_token(peer) : std::nullopt;
  if (!token) return;
  next = now + wake_interval;
  context_.push_event(event::Wake{peer, std::move(*token)});
}

void Mailboxes::hurry_poll(Instant now) {
  next_poll_ = now;
  context_.hurry_maintenance(now);
}

void Mailboxes::maintain(Instant now) {
  // Just after the start few relays are known, and the mail may be at the next one.
  const bool settling = now < context_.burst_until;
  if ((now < next_poll_ && !settling) || contacts_.all().empty() || !requests_.allowed()) return;
  const std::vector<DhtNode> nodes = serving_nodes(now);
  if (nodes.empty() && !addresses_.relay()) return;
  if (now < next_poll_ && nodes.size() <= 2 * nodes_at_last_poll_) return;
  nodes_at_last_poll_ = nodes.size();
  poll(now, nodes);
}

void Mailboxes::poll(Instant now, const std::vector<DhtNode>& nodes) {
  const std::uint64_t this_week = mbox::epoch_at(now);
  if (std::exchange(drained_epoch_, this_week - 1) != this_week - 1) drained_.clear();

  std::map<SocketAddress, std::int64_t> fetches;
  std::int64_t busiest = 0;
  for (const auto& [peer, contact] : contacts_.all()) {
    if (!contacts_.is_in_use(peer)) continue;
    for (const std::uint64_t epoch : {this_week - 1, this_week}) {
      const MailboxKeys keys = mailbox_epoch_keys(contact.secret, peer, context_.own_key(), epoch);
      for (const SocketAddress& relay : pick_mailbox_relays(keys.id, addresses_.relay(), nodes, relays_per_fetch)) {
        if (drained_.contains({relay, keys.id})) continue;
        requests_.start(now, {.relay = relay, .contact = peer, .keys = keys, .epoch = epoch});
        busiest = std::max(busiest, ++fetches[relay]);
      }
    }
  }
  const ClientConfig& config = context_.config;
  const Micros interval = context_.power.foreground ? config.mailbox_poll_foreground : config.mailbox_poll_background;
  next_poll_ = now + std::max(interval, busiest * time_per_fetch);
}

std::vector<Bytes> Mailboxes::on_items(Instant now, MailboxRequest fetch, std::span<const MailboxItem> items) {
  if (items.empty()) {
    if (fetch.epoch < mbox::epoch_at(now - clock_margin)) drained_.emplace(fetch.relay, fetch.keys.id);
    return {};
  }
  items = items.first(std::min<std::size_t>(items.size(), MailboxRequests::page_size));

  std::vector<Bytes> messages;
  std::vector<MailboxItemId> ids;
  for (const MailboxItem& item : items) {
    ids.push_back(item.id);
    auto message = mbox::open_item(fetch.keys, item);
    if (message && fetched_.insert(item.id)) messages.push_back(std::move(*message));
  }
  requests_.send_delete(now, fetch, std::move(ids));
  if (items.size() == MailboxRequests::page_size && ++fetch.page < max_pages) requests_.start(now, std::move(fetch));
  return messages;
}

std::optional<Mailboxes::Outcome> Mailboxes::on_answer(Instant now, const node::MailboxAnswer& answer) {
  TVQ_TRY(request, requests_.on_answer(now, answer));
  if (!contacts_.is_in_use(request.contact)) return std::nullopt;

  Outcome outcome{.contact = request.contact};
  if (const auto* page = std::get_if<mailbox::Items>(&answer.message)) {
    outcome.fetched = on_items(now, std::move(request), page->items);
  } else if (request.marker && std::get<mailbox::DepositResult>(answer.message).status == DepositStatus::Stored) {
    on_stored({request.contact, *request.marker});
    outcome.stored = request.marker;
  }
  return outcome;
}

void Mailboxes::tick(Instant now) {
  requests_.tick(now);
  while (const auto key = offers_.pop_due(now)) offer_again(now, *key);
}

}  // namespace tvq
