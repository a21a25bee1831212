/*
 * Lets two sides that share a secret learn each other's current addresses through the DHT. Each
 * signs and seals a record of its own addresses under a name that changes every six hours, and
 * looks up the record signed with the other's key. `maintain` publishes and looks up for the
 * entries that want work, `on_lookup_done` leads a result back to its entry, and `on_record` opens
 * it, checks its time and has `routes_` connect or improve the path. A second kind of record, with
 * keys and lookups of its own, names the relay at which a contact waits.
 */
#include "tvq/client/routes/rendezvous.hpp"

namespace tvq {
namespace {

constexpr std::string_view record_label = "tvq/v3/rdv";
constexpr std::string_view seq_prefix = "mlseq/";
constexpr Micros epoch_length = 6h;

constexpr Micros contact_interval = 20s;
constexpr Micros invite_interval = 2s;
// Once the other side has been found, or there is something new to tell it.
constexpr Micros eager_interval = 5s;
constexpr Micros fast_lookup_interval = 1s;
constexpr Micros fast_publish_interval = 5s;
constexpr Micros fast_length = 30s;
constexpr Micros publish_interval = 60s;
constexpr Micros background_publish_interval = 600s;
constexpr Micros listen_interval = 20s;
constexpr Micros background_listen_interval = 60s;

constexpr Micros redeem_length = 180s;
constexpr Micros contact_record_life = 24h;
constexpr Micros invite_record_life = 600s;
constexpr Micros relay_record_life = 1h;
constexpr Micros relay_record_interval = 30min;

// A known peer may be in the background, where it publishes only every ten minutes.
constexpr Micros fresh_from_stranger = 300s;
constexpr Micros fresh_from_known = 1020s;
constexpr Micros skew_limit = 600s;
constexpr Micros skew_report_interval = 1h;
constexpr Micros patience_without_relay = 8s;

/// The keys of the record that says at which relay one side of a contact waits.
struct RelayRecordKeys {
  // The name is the same for both sides, while the signer depends on who publishes. A side
  // therefore builds these keys with its own identity to publish, and with the peer's to know
  // where to look.
  RelayRecordKeys(const Contact& contact, const IdentityKey& publisher)
      : signer(crypto::SigningKey::from_seed(crypto::hkdf32("tvq/v1/contact-rv", contact.secret, publisher))),
        name(crypto::hkdf<DhtName>("tvq/v1/contact", contact.secret, "rv-salt")) {}

  crypto::SigningKey signer;
  DhtName name;
};

Secret<32> seal_key_of(const Contact& contact) { return crypto::hkdf32("tvq/v1/contact", contact.secret, "rv-enc"); }

template <class... Material>
crypto::SigningKey derive_signer(std::string_view context, const Material&... material) {
  return crypto::SigningKey::from_seed(crypto::blake3_derive_key(context, material...));
}

/// A symmetric NAT's latest port changes all the time, and is not worth a new record.
bool says_the_same(const AddrCandidates& a, const AddrCandidates& b) {
  // With the same address and relay, a move from port 4000 to 4001 counts as no change. Only the
  // first candidates are compared, so a symmetric side must list at least one.
  if (a.symmetric && b.symmetric) return a.relay == b.relay && a.candidates.front().ip == b.candidates.front().ip;
  return a.symmetric == b.symmetric && a.relay == b.relay && std::ranges::is_permutation(a.candidates, b.candidates);
}

// Forgetting `last_seen` lets a record that was already read count as new, so a peer that has not
// published since can still set off an attempt. It also silences an entry that listens until it
// hears the other side again.
void make_due(Instant now, RendezvousEntry& entry) {
  entry.next_lookup = entry.next_publish = now;
  entry.last_seen = {};
}

}  // namespace

// Both sides work out the name from the clock alone. The division rounds down, so 06:00 to 11:59
// UTC share one name and 12:00 begins the next. A record under the old name is not found by the
// new one until its owner publishes again.
DhtName epoch_name(Instant now) {
  const std::uint64_t epoch = unix_micros(now) / to_micros(epoch_length);
  return crypto::blake3_derive_key<DhtName>("tvq/v3/slot-epoch", big_endian(epoch));
}

Rendezvous::Rendezvous(Context& context, const Contacts& contacts, const Protect& protect, const Addresses& addresses,
                       const Sessions& sessions, ConnectLog& progress, Neighbours& neighbours, Routes& routes)
    : context_(context),
      dht_(context.node.dht()),
      contacts_(contacts),
      protect_(protect),
      addresses_(addresses),
      sessions_(sessions),
      progress_(progress),
      neighbours_(neighbours),
      routes_(routes) {}

void Rendezvous::add_contact_rendezvous(Instant now, const IdentityKey& peer) {
  const auto who = routes_.counterpart(peer);
  if (!who || entries_.contains(who->keys.relay_token)) return;
  const Contact& contact = *contacts_.find(peer);
  // Each side derives both signers from the shared secret, so our `peer_key` is the public half of
  // the peer's `own_key` without any exchange.
  const auto signer = [&](const IdentityKey& side) {
    return derive_signer("tvq/v3/rdv-contact", contact.secret, side);
  };
  add(now, {.who = *who,
            .own_key = signer(context_.own_key()),
            .peer_key = signer(peer).public_key(),
            .seal_key = seal_key_of(contact),
            .is_contact = true,
            .base_interval = contact_interval});
  next_relay_records_ = now;
}

RendezvousEntry& Rendezvous::add_invite_rendezvous(Instant now, const Invite& invite, InviteSide side) {
  const MeetingKeys keys = invite.keys();
  const auto inviter = derive_signer("tvq/v3/rdv-invite-a", keys.signal_key);
  const auto redeemer = derive_signer("tvq/v3/rdv-invite-b", keys.signal_key);
  // Both roles derive both signers and differ in which one they keep as their own. The redeemer
  // knows the inviter from the invite, but the inviter cannot know who will come, so its entry has
  // no identity.
  const bool redeems = side == InviteSide::Redeemer;
  return add(now, {.who = {keys, redeems ? std::optional{invite.inviter} : std::nullopt, redeems, !redeems},
                   .own_key = redeems ? redeemer : inviter,
                   .peer_key = (redeems ? inviter : redeemer).public_key(),
                   .seal_key = keys.signal_key,
                   .expiry = redeems ? now + redeem_length : invite.expiry.instant(),
                   .base_interval = invite_interval});
}

RendezvousEntry& Rendezvous::add(Instant now, RendezvousEntry entry) {
  entry.created = now;
  make_due(now, entry);
  // The count goes on from where the last run left it, so that a record made after a restart is
  // not numbered below an earlier one. A stored value of another length is ignored, and the clock
  // in `seal_record` then sets the number.
  const auto seq = context_.store->get(records::key(seq_prefix, entry.own_key.public_key()));
  if (seq && seq->size() == sizeof entry.seq) entry.seq = load_big_endian<std::uint64_t>(*seq);
  context_.hurry_maintenance(now);
  const BindingKey token = entry.who.keys.relay_token;
  return entries_.insert_or_assign(token, std::move(entry)).first->second;
}

void Rendezvous::remove(const BindingKey& token) {
  if (const auto entry = entries_.extract(token)) {
    context_.store->erase(records::key(seq_prefix, entry.mapped().own_key.public_key()));
  }
}

RendezvousEntry* Rendezvous::entry_of(const IdentityKey& peer) {
  const Contact* contact = contacts_.find(peer);
  const auto found = contact ? entries_.find(contact->keys.relay_token) : entries_.end();
  return found == entries_.end() ? nullptr : &found->second;
}

void Rendezvous::on_session(const IdentityKey& peer) {
  fast_until_.erase(peer);
  if (RendezvousEntry* entry = entry_of(peer)) entry->base_interval = contact_interval;
}

void Rendezvous::hurry_peer(Instant now, const IdentityKey& peer) {
  RendezvousEntry* entry = entry_of(peer);
  if (!entry) return;
  fast_until_[peer] = now + fast_length;
  make_due(now, *entry);
}

void Rendezvous::restart(Instant now) {
  for (auto& [token, entry] : entries_) make_due(now, entry);
  asked_for_consent_.clear();
  without_relay_since_.reset();
  next_relay_records_ = now;
  context_.hurry_maintenance(now);
}

bool Rendezvous::in_session(const RendezvousEntry& entry) const {
  return entry.is_contact && sessions_.has_connection(*entry.who.identity);
}

bool Rendezvous::is_fast(Instant now, const RendezvousEntry& entry) const {
  return now < context_.moved_until || (entry.is_contact && fast_until_.contains(*entry.who.identity));
}

// Ask this only of an entry in session: `identity` is read without a check, and an inviter's entry
// has none. Both callers test `in_session` first.
bool Rendezvous::wants_better_path(Instant now, const RendezvousEntry& entry) const {
  return is_fast(now, entry) || (protect_.is_on() && sessions_.is_relayed(*entry.who.identity));
}

void Rendezvous::maintain(Instant now) {
  std::erase_if(fast_until_, [&](const auto& fast) { return fast.second <= now; });
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    // The iterator moves on before `remove` erases the element, and the token passed is a copy
    // because the original goes with it.
    const auto& [token, looked_at] = *entry++;
    if (looked_at.expiry <= now) remove(BindingKey{token});
  }
  if (std::exchange(helper_seen_, addresses_.helper()) != addresses_.helper() && addresses_.helper()) {
    for (auto& [token, entry] : entries_) {
      make_due(now, entry);
      entry.base_interval = std::min(entry.base_interval, eager_interval);
    }
  }
  // What was published into an empty table reached nobody.
  if (const bool alone = dht_.node_count() == 0; std::exchange(was_alone_, alone) && !alone) restart(now);

  ask_consent_without_relay(now);
  const Round round{epoch_name(now), addresses_.own_addr_candidates(), addresses_.hidden_candidates()};
  for (auto& [token, entry] : entries_) {
    if (!in_session(entry) || wants_better_path(now, entry)) work_on(now, entry, round);
  }
  if (next_relay_records_ <= now) publish_contact_rendezvous(now);
}

void Rendezvous::work_on(Instant now, RendezvousEntry& entry, const Round& round) {
  const bool hides = !entry.who.own_account && !protect_.may_see_address(entry.who.identity);
  // Without a relay, a side that hides has nothing it may publish. It asks for a helper and skips
  // the lookup too; once a helper is there, `maintain` makes the entry due again.
  if (hides && !round.hidden.relay) return neighbours_.request_helper(now);

  const AddrCandidates& ours = hides ? round.hidden : round.own;
  // An entry that listens publishes nothing until it has read a record of the other side. Until
  // then it also holds back its lookups while they would show our address. An entry that does not
  // listen speaks from the start, and its lookups are not held back.
  const bool speaks = !entry.listens || entry.last_seen != UnixSeconds{};
  if (speaks && (entry.next_publish <= now || !says_the_same(ours, entry.published))) {
    publish(now, entry, round.name, ours);
  }
  if (entry.next_lookup <= now && (speaks || !lookups_are_exposed())) {
    entry.next_lookup = now + lookup_interval(now, entry);
    const LookupId lookup = dht_.start_lookup(now, dht::record_key(entry.peer_key, round.name), LookupMode::FindValue);
    lookups_[lookup] = entry.who.keys.relay_token;
  }
}

bool Rendezvous::lookups_are_exposed() const {
  if (!protect_.is_on() || context_.node.forward_relay()) return false;
  return std::ranges::any_of(dht_.closest_nodes(dht_.own_id(), dht_.node_count()),
                             [](const DhtNode& node) { return !udp::is_private_ip(node.address.ip); });
}

std::pair<Bytes, std::uint64_t> Rendezvous::seal_record(Instant now, RendezvousEntry& entry,
                                                        const AddrCandidates& ours) {
  const UnixSeconds time = unix_seconds(now);
  const Bytes plaintext = concat(big_endian(time.value), client::encode_reach_record(ours));
  // Numbers must grow even when two records fall in one second: with `entry.seq` at 0 and the time
  // at 1000, the first gets 1000 and the second 1001, and at 1050 the clock leads again. The next
  // number is stored before the record is handed out, so a restart goes on from there.
  const std::uint64_t seq = std::max(entry.seq, time.value);
  entry.seq = seq + 1;
  context_.store->put(records::key(seq_prefix, entry.own_key.public_key()), big_endian(entry.seq));
  return {crypto::seal_counter_prefixed(entry.seal_key, record_label, plaintext, context_.random), seq};
}

// The same rules as in `work_on` decide whether there is anything to show, but `published` and
// `next_publish` stay untouched, as the caller keeps its own pace. Both kinds of publishing draw
// on one count, so either may see gaps in its numbers.
std::optional<mainline::MainlineItem> Rendezvous::public_item(Instant now, const BindingKey& token, ByteView salt) {
  const auto found = entries_.find(token);
  if (found == entries_.end()) return std::nullopt;
  RendezvousEntry& entry = found->second;
  if (entry.listens && entry.last_seen == UnixSeconds{}) return std::nullopt;
  const bool hides = !entry.who.own_account && !protect_.may_see_address(entry.who.identity);
  const AddrCandidates ours = hides ? addresses_.hidden_candidates() : addresses_.own_addr_candidates();
  if (hides && !ours.relay) return std::nullopt;
  auto [sealed, seq] = seal_record(now, entry, ours);
  // A sequence number that does not fit is as good as any other: it only has to grow.
  const auto signed_seq = static_cast<std::int64_t>(std::min<std::uint64_t>(seq, INT64_MAX));
  return mainline::MainlineItem::new_signed(entry.own_key, salt, signed_seq, sealed);
}

void Rendezvous::publish(Instant now, RendezvousEntry& entry, const DhtName& name, const AddrCandidates& ours) {
  const UnixSeconds expires = unix_seconds(now) + (entry.is_contact ? contact_record_life : invite_record_life);
  auto [sealed, seq] = seal_record(now, entry, ours);
  dht_.publish(now, DhtRecord::new_signed(entry.own_key, name, seq, expires, std::move(sealed)));
  ++counters_.published;

  entry.published = ours;
  // An invite keeps the 60 s pace in the background too, while a contact falls to 600 s.
  // `fresh_from_known` has to stay above that, or a sleeping contact's record would be refused
  // before its next one.
  const bool watched = !entry.is_contact || context_.power.foreground;
  entry.next_publish = now + (is_fast(now, entry) ? fast_publish_interval
                              : watched           ? publish_interval
                                                  : background_publish_interval);
}

Micros Rendezvous::lookup_interval(Instant now, const RendezvousEntry& entry) const {
  const bool foreground = context_.power.foreground;
  if (entry.listens) return foreground ? listen_interval : background_listen_interval;
  if (is_fast(now, entry)) return fast_lookup_interval;
  if (entry.is_contact) return entry.base_interval * (foreground ? 1 : 6);

  // An invite that nobody redeems is looked after less and less: half as often with each minute.
  const Micros idle = now - entry.created - redeem_length;
  if (idle <= Micros::zero()) return entry.base_interval;
  // With a base of 2 s, an entry 3.5 minutes past `redeem_length` is doubled three times, to 16 s.
  // From five minutes on the limit of one minute holds, which makes four in the background. The
  // shift stops at 6, so a long-lived invite cannot overflow it.
  const Micros slowed = std::min<Micros>(entry.base_interval * (1 << std::min<Micros::rep>(idle / 1min, 6)), 1min);
  return slowed * (foreground ? 1 : 4);
}

// Tells the caller whether the lookup was one of ours. Its id is taken out of the map, so a result
// counts once, and one for an entry removed meanwhile is swallowed.
bool Rendezvous::on_lookup_done(Instant now, const dht::LookupDone& done) {
  if (const auto peer = relay_lookups_.extract(done.lookup)) {
    on_relay_record(now, peer.mapped(), done.found);
    return true;
  }
  const auto token = lookups_.extract(done.lookup);
  if (!token) return false;
  const auto entry = entries_.find(token.mapped());
  if (entry != entries_.end() && done.found && done.found->signer == entry->second.peer_key) {
    on_record(now, token.mapped(), done.found->value);
  }
  return true;
}

// False means that the token is unknown or the seal does not open; a record that opens but is
// malformed or stale still gives true. `accept_time` comes last in the test because it moves
// `last_seen`, which a malformed record must not do.
bool Rendezvous::on_record(Instant now, const BindingKey& token, ByteView sealed) {
  const auto found = entries_.find(token);
  if (found == entries_.end()) return false;
  RendezvousEntry& entry = found->second;
  const auto plaintext = crypto::open_counter_prefixed(entry.seal_key, record_label, sealed);
  if (!plaintext) return false;
  WireReader in{*plaintext};
  const auto written = in.u64();
  const auto theirs = client::decode_reach_record(in.rest());
  if (!written || !theirs || !accept_time(now, entry, {*written})) return true;

  if (in_session(entry)) {
    if (!wants_better_path(now, entry) || !protect_.may_see_address(entry.who.identity)) return true;
    routes_.refresh_path(now, entry.who, *theirs);
  } else {
    entry.base_interval = std::min(entry.base_interval, eager_interval);
    entry.next_lookup = std::min(entry.next_lookup, now + entry.base_interval);
    context_.push_event(event::Rendezvous{theirs->candidates.size(), theirs->symmetric});
    progress_.report_progress(now, "found");
    routes_.attempt_connections(now, entry.who, *theirs);
  }
  // A newer record of ours sets the other side punching while we are.
  entry.next_publish = now;
  context_.hurry_maintenance(now);
  return true;
}

bool Rendezvous::accept_time(Instant now, RendezvousEntry& entry, UnixSeconds written) {
  const UnixSeconds time = unix_seconds(now);
  if (written > time + skew_limit && next_skew_report_ <= now) {
    next_skew_report_ = now + skew_report_interval;
    context_.push_event(event::ClockSkew{static_cast<std::int64_t>(to_seconds(written.instant() - time.instant()))});
  }
  // A record passes when it is newer than the last one read and not too old: from a stranger, 300
  // s still pass and 301 s do not. A time far ahead of ours is reported above, yet does not fail
  // here.
  if (written <= entry.last_seen || written + (entry.who.identity ? fresh_from_known : fresh_from_stranger) < time) {
    ++counters_.stale;
    return false;
  }
  ++counters_.found;
  entry.last_seen = written;
  return true;
}

void Rendezvous::ask_consent_without_relay(Instant now) {
  if (!protect_.is_on() || addresses_.relay()) return without_relay_since_.reset();
  if (!without_relay_since_) without_relay_since_ = now;
  // The wait gives a relay time to turn up before the user is troubled. Each peer is then asked
  // about once, until `restart` clears the set.
  if (now - *without_relay_since_ < patience_without_relay) return;
  for (const auto& [token, entry] : entries_) {
    const std::optional<IdentityKey>& peer = entry.who.identity;
    if (!peer || sessions_.has_connection(*peer) || protect_.may_see_address(peer)) continue;
    if (asked_for_consent_.insert(*peer).second) context_.push_event(event::DirectConsentNeeded{*peer, false});
  }
}

void Rendezvous::publish_contact_rendezvous(Instant now) {
  const std::optional<SocketAddress>& relay = addresses_.home_relay();
  // `next_relay_records_` is moved on only past this point, so each maintenance tries again until
  // a relay is known. From then on the records are renewed at half their life of an hour.
  if (!relay) return;
  next_relay_records_ = now + relay_record_interval;
  const IdentityKey& own = context_.own_key();
  const Bytes address = WireWriter{}.socket_address(*relay).take();
  for (const auto& [peer, contact] : contacts_.all()) {
    if (!contacts_.is_in_use(peer)) continue;
    const RelayRecordKeys keys{contact, own};
    // The publisher's key is also the label of the seal, and `on_relay_record` opens with the
    // peer's key, so the two must stay alike. The clock in microseconds numbers these records, and
    // no count has to be stored.
    dht_.publish(
        now, DhtRecord::new_signed(keys.signer, keys.name, unix_micros(now), unix_seconds(now) + relay_record_life,
                                   crypto::seal_counter_prefixed(seal_key_of(contact), own, address, context_.random)));
  }
}

void Rendezvous::lookup_contact_rendezvous(Instant now, const IdentityKey& peer) {
  if (!contacts_.is_in_use(peer)) return;
  const RelayRecordKeys keys{*contacts_.find(peer), peer};
  const DhtId target = dht::record_key(keys.signer.public_key(), keys.name);
  relay_lookups_[dht_.start_lookup(now, target, LookupMode::FindValue)] = peer;
}

void Rendezvous::on_relay_record(Instant now, const IdentityKey& peer, const std::optional<DhtRecord>& record) {
  const auto who = routes_.counterpart(peer);
  // A peer that has connected meanwhile ends this quietly. Otherwise a missing record, a seal that
  // does not open and an unreadable address all end in the same `ConnectFailed`.
  if (!who || sessions_.has_connection(peer)) return;
  const auto plaintext =
      record ? crypto::open_counter_prefixed(seal_key_of(*contacts_.find(peer)), peer, record->value) : std::nullopt;
  const auto relay = plaintext ? records::read_address(*plaintext) : std::nullopt;
  if (!relay) return context_.push_event(event::ConnectFailed{});
  routes_.add_invite_route(now, *relay, *who);
}

}  // namespace tvq
