#include "tvq/client/routes/mainline.hpp"

namespace tvq {
namespace {

constexpr std::string_view saved_nodes_key = "ml_nodes";

/// Entries come and go with invites: one that lasts a moment is not worth joining for.
constexpr Micros start_delay = 1s;
constexpr DutyIntervals rejoin_interval{15s, 15s, 60s, 120s};
// Every entry that wants work puts and gets, so this is paid for each contact out of reach: it stays near the
// pace of our own DHT, and is quick only while a network change is recent.
constexpr DutyIntervals put_interval{60s, 600s, 600s, 600s};
constexpr DutyIntervals get_interval{20s, 120s, 300s, 600s};
constexpr Micros moved_interval = 5s;
/// The tick runs often; the entries are looked at no more than this often.
constexpr Micros announce_interval = 1s;
constexpr Micros save_interval = 300s;
/// Fewer nodes than a lookup asks at once, and the table is worth filling again.
constexpr std::size_t few_nodes = 8;
constexpr std::size_t max_gets = 256;

/// Where the address that the nodes agree on is filed among the observations.
constexpr SocketAddress voters{IpAddress::v4(0, 0, 0, 0), 6881};

/// The salt of an entry's items. Both sides know the relay token, but it must not be shown: it binds at relays.
Bytes item_salt(const BindingKey& token) {
  return to_bytes(crypto::blake3_derive_key<Hash>("tvq/v3/rdv-mainline", token));
}

}  // namespace

Mainline::Mainline(Context& context, const Protect& protect, Addresses& addresses, Rendezvous& rendezvous)
    : context_(context), protect_(protect), addresses_(addresses), rendezvous_(rendezvous) {}

void Mainline::set_bootstrap(Instant now, std::vector<SocketAddress> addresses) {
  bootstrap_ = std::move(addresses);
  if (!node_) return;
  for (const SocketAddress& address : bootstrap_) node_->add_bootstrap(address);
  if (node_->routing().size() < few_nodes) next_rejoin_ = now;
}

bool Mainline::may_take_part() const {
  return !protect_.is_on() || context_.node.forward_relay() || protect_.ip_protection_engaged();
}

bool Mainline::shows_address() const {
  return protect_.ip_mode() == IpMode::Unverified || (protect_.ip_protection_engaged() && !announcements_.empty());
}

void Mainline::on_datagram(Instant now, const SocketAddress& from, ByteView bytes) {
  if (!node_) return;
  node_->handle_datagram(now, from, bytes);
  drain_results(now);
}

std::optional<Transmit> Mainline::poll_transmit() {
  while (node_) {
    auto datagram = node_->poll_transmit();
    if (!datagram || !protect_.is_on()) return datagram;
    if (auto wrapped = context_.node.wrap_dht_forward(datagram->to, datagram->bytes)) return wrapped;
    // Without a relay to ask through, the address is shown only where it may be: hidden from the unverified alone,
    // or for an entry to announce while some contacts may see it.
    if (!context_.node.forward_relay() && shows_address()) return datagram;
    ++counters_.dropped;
  }
  return std::nullopt;
}

void Mainline::tick(Instant now) {
  if (!may_take_part()) {
    wanted_since_.reset();
    if (node_) node_->tick(now);
    return drain_results(now);
  }
  if (!node_) {
    if (rendezvous_.entries().empty()) return wanted_since_.reset();
    if (!wanted_since_) wanted_since_ = now;
    if (now - *wanted_since_ < start_delay) return;
    start(now);
  }
  node_->tick(now);
  if (wants_nodes() && next_rejoin_ <= now) {
    ++counters_.rejoins;
    rejoin(now);
  }
  drain_results(now);
  if (next_announce_ <= now) {
    next_announce_ = now + announce_interval;
    announce(now);
  }
  if (next_save_ <= now) {
    next_save_ = now + save_interval;
    if (node_->routing().size() >= few_nodes) context_.store->put(saved_nodes_key, node_->save_nodes());
  }
}

void Mainline::start(Instant now) {
  node_.emplace(context_.random);
  ++counters_.starts;
  if (const auto saved = context_.store->get(saved_nodes_key)) node_->load_nodes(now, *saved);
  next_save_ = now + save_interval;
  rejoin(now);
  context_.note_milestone(now, "mainline_join");
}

bool Mainline::wants_nodes() const {
  // With nobody to ask, a join would end at once.
  return node_->routing().size() < few_nodes && (!bootstrap_.empty() || !node_->routing().empty());
}

void Mainline::rejoin(Instant now) {
  next_rejoin_ = now + context_.power.pick(rejoin_interval);
  for (const SocketAddress& address : bootstrap_) node_->add_bootstrap(address);
  join_ = node_->join(now);
}

Micros Mainline::interval(Instant now, const DutyIntervals& intervals) const {
  return now < context_.moved_until ? moved_interval : context_.power.pick(intervals);
}

void Mainline::announce(Instant now) {
  const auto& entries = rendezvous_.entries();
  // An entry that comes back to work starts at once: its peer has just been lost.
  std::erase_if(announcements_, [&](const auto& announced) {
    const auto entry = entries.find(announced.first);
    return entry == entries.end() || !rendezvous_.wants_work(now, entry->second);
  });
  for (const auto& [token, entry] : entries) {
    if (!rendezvous_.wants_work(now, entry)) continue;
    Announcement& announced = announcements_[token];
    const bool puts = announced.next_put <= now;
    const bool gets = announced.next_get <= now && !announced.getting;
    if (!puts && !gets) continue;
    const Bytes salt = item_salt(token);
    if (puts) {
      announced.next_put = now + interval(now, put_interval);
      if (const auto item = rendezvous_.public_item(now, token, salt)) {
        std::ignore = node_->put(now, *item);
        ++counters_.puts;
      }
    }
    if (gets) {
      announced.next_get = now + interval(now, get_interval);
      announced.getting = true;
      if (gets_.size() >= max_gets) {
        gets_.clear();
        for (auto& [other, waiting] : announcements_) waiting.getting = false;
        announced.getting = true;
      }
      gets_[node_->get(now, entry.peer_key, salt)] = token;
    }
  }
}

void Mainline::drain_results(Instant now) {
  if (!node_) return;
  if (const auto voted = node_->public_address(); voted && (!protect_.is_on() || protect_.ip_protection_engaged())) {
    addresses_.note_observed(now, voters, *voted);
  }
  while (auto result = node_->pop_result()) {
    auto* found = std::get_if<mainline::ItemFound>(&*result);
    if (!found) continue;
    if (found->lookup == join_) {
      // The table has been filled: what was asked of an empty one is worth asking again.
      join_.reset();
      for (auto& [token, announced] : announcements_) announced.next_get = std::min(announced.next_get, now);
      next_announce_ = now;
      continue;
    }
    const auto token = gets_.extract(found->lookup);
    if (!token) continue;
    if (const auto announced = announcements_.find(token.mapped()); announced != announcements_.end()) {
      announced->second.getting = false;
    }
    if (!found->item) continue;
    ++counters_.found;
    if (rendezvous_.on_record(now, token.mapped(), found->item->v)) context_.note_milestone(now, "mainline_found");
  }
}

void Mainline::make_due(Instant now) {
  for (auto& [token, announced] : announcements_) announced.next_put = announced.next_get = now;
  next_rejoin_ = next_announce_ = now;
}

void Mainline::on_network_changed(Instant now) {
  if (node_) node_->forget_public_address();
  make_due(now);
}

Deadline Mainline::next_deadline() const {
  if (!may_take_part()) return node_ ? node_->next_deadline() : std::nullopt;
  if (!node_) return wanted_since_ ? Deadline{*wanted_since_ + start_delay} : std::nullopt;
  Deadline next = earliest(node_->next_deadline(), Deadline{next_save_});
  if (wants_nodes()) next = earliest(next, Deadline{next_rejoin_});
  for (const auto& [token, announced] : announcements_) {
    next = earliest(next, Deadline{std::max(announced.next_put, next_announce_)});
    if (!announced.getting) next = earliest(next, Deadline{std::max(announced.next_get, next_announce_)});
  }
  return next;
}

}  // namespace tvq
