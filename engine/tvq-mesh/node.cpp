/*
 * Routes store-and-forward messages between links without doing any I/O: calls update the tables
 * and queue frames, events and dead links for the owner to poll. Incoming traffic enters through
 * handle_frame, which dispatches on the kind of frame, while tick does the work that depends on
 * time passing. A summary tells a neighbour which tags are wanted, what is held and which acks are
 * known, and its arrival starts the offering of bundles. Acks then remove settled bundles from the
 * store, whereas floods bypass it and are only remembered by hash.
 */
#include "tvq-mesh/node.hpp"

#include "tvq/foundation/overloaded.hpp"

namespace tvq::mesh {
namespace {

// A silent link gets one ping from 15 s on and is given up at 45 s, which leaves the peer about 30
// s to answer.
constexpr Micros probe_after = 15s;
constexpr Micros dead_after = 45s;

// One budget covers both acks that come alone and those listed in a summary, as both pass through
// ack_allowed.
constexpr Micros ack_window = 60s;
constexpr std::size_t max_acks_in_window = 2048;

/// Local frames are for the host to read, and each becomes one of its events: a link may send 128 a second, about
/// 4 MiB of a nearby drop's chunks.
constexpr Micros local_window = 1s;
constexpr std::size_t max_locals_in_window = 128;

/// Whether one more fits in the window, which starts again once it has passed.
bool take(LinkWindow& window, Instant now, Micros length, std::size_t most) {
  // The new window starts at this call, not on a fixed beat. With 128 per second and a start at
  // 10.0 s, the 129th is refused at 10.9 s, and one at 11.0 s opens a new window and counts as its
  // first.
  if (now - window.start >= length) window = {.start = now};
  if (window.taken >= most) return false;
  ++window.taken;
  return true;
}

constexpr Micros flood_memory = 10s;
constexpr std::size_t max_floods_seen = 8192;

// Seven days of lifetime give 7, so rebuild_tags makes nine tags per key: seven past days, today
// and tomorrow.
constexpr std::uint64_t max_age_in_days = MeshNode::max_lifetime / 24h;

}  // namespace

MeshNode::MeshNode(MeshNodeConfig config, RandomSource& random)
    : config_(config), random_(random), id_(random.draw<NodeId>()) {}

// The tag table holds positions in keys_, so it has to be rebuilt whenever the keys change.
// Neighbours are not told here; they learn the new tags from the next summary.
void MeshNode::set_keys(std::vector<MeshKeyEntry> keys, Instant now) {
  keys_ = std::move(keys);
  rebuild_tags(now);
}

void MeshNode::rebuild_tags(Instant now) {
  const std::uint64_t today = tag_day_ = day_of(now);
  // Stops at day 0, as the unsigned subtraction would otherwise wrap round.
  const auto days_ago = [&](std::uint64_t count) { return today - std::min(today, count); };
  wanted_tags_.clear();
  key_by_tag_.clear();
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // Tomorrow's is for senders whose clock is ahead.
    for (std::uint64_t day = days_ago(max_age_in_days); day <= today + 1; ++day) {
      key_by_tag_[destination_tag(keys_[i], day)] = i;
    }
    // Neighbours are asked for today's and yesterday's tags only. A bundle with an older tag can
    // still be opened through key_by_tag_ if it arrives.
    for (const std::uint64_t day : {today, days_ago(1)}) wanted_tags_.push_back(destination_tag(keys_[i], day));
  }
}

void MeshNode::add_link(LinkId id, Instant now) {
  // Any earlier state under this id is replaced, so the link starts with no summary, no backlog
  // and fresh budgets.
  links_[id] = {.id = id, .last_heard = now};
  outgoing_.push_back({id, build_summary()});
}

void MeshNode::handle_frame(LinkId id, MeshFrame frame, Instant now) {
  const auto known = links_.find(id);
  if (known == links_.end()) return;
  MeshLink& link = known->second;
  // Any frame proves that the link is alive, which is why the handler for a pong has nothing left
  // to do.
  link.last_heard = now;
  link.probe_sent = false;

  std::visit(Overloaded{[&](const frame::Summary& summary) { on_summary(link, summary, now); },
                        [&](const frame::Bundle& bundle) { on_bundle(link, bundle.encoded, now); },
                        [&](const frame::Ack& ack) {
                          if (ack_allowed(link, now)) on_ack(link, ack, now);
                        },
                        [&](frame::Flood flood) { on_flood(link, std::move(flood), now); },
                        [&](const frame::Ping& ping) { outgoing_.push_back({id, frame::Pong{ping.value}}); },
                        [](const frame::Pong&) {},
                        [&](frame::Local local) {
                          if (take(link.locals, now, local_window, max_locals_in_window)) {
                            events_.emplace_back(event::Local{id, std::move(local.data)});
                          } else {
                            ++counters_.refused_locals;
                          }
                        }},
             std::move(frame));
}

frame::Summary MeshNode::build_summary() const {
  frame::Summary summary{.node = id_, .wanted = wanted_tags_, .acks = acks_.for_summary()};
  const auto has_room = [&] { return summary.held.size() < frame::Summary::max_held; };
  for (auto stored = store_.all().begin(); stored != store_.all().end() && has_room(); ++stored) {
    summary.held.push_back(stored->second.content);
  }
  // Bundles seen but no longer stored fill the space that is left, latest first, so that peers do
  // not offer them again. Stored ones are skipped here because they are listed already.
  seen_.visit_latest_first([&](const ContentId& content) {
    if (has_room() && !store_.contains(content)) summary.held.push_back(content);
    return has_room();
  });
  return summary;
}

void MeshNode::broadcast_summary() {
  if (!links_.empty()) send_to_all(build_summary());
}

void MeshNode::on_summary(MeshLink& link, const frame::Summary& summary, Instant now) {
  link.summary_received = true;
  link.wanted = {summary.wanted.begin(), summary.wanted.end()};
  link.listed.clear();
  for (const ContentId& content : summary.held) link.listed.insert(content);
  // A full list was probably cut. Believing it would send whatever it left out again after every summary.
  if (summary.held.size() < frame::Summary::max_held) link.exchanged.clear();

  // Acks are handled before anything is offered, so that a bundle which the peer knows to be
  // settled is released and not sent.
  for (const frame::Ack& ack : summary.acks) {
    if (!ack_allowed(link, now)) break;
    on_ack(link, ack, now);
  }
  // A link that stopped for want of room goes on where it stopped; any other is offered the store
  // from the start, less what it has listed or exchanged.
  offer_from(link, store_.from(link.resume_at.value_or(0)));
}

bool MeshNode::ack_allowed(MeshLink& link, Instant now) {
  const bool allowed = take(link.acks, now, ack_window, max_acks_in_window);
  if (!allowed) ++counters_.refused_acks;
  return allowed;
}

void MeshNode::on_ack(const MeshLink& link, const frame::Ack& ack, Instant now) {
  store_.prefetch(ack.bundle);
  // Stopping at a proved ack keeps it from going round for ever where links form a loop.
  if (acks_.is_proved(ack.bundle)) return;
  // Without the bundle there is nothing to check the token against, so the ack is kept as pending
  // and not passed on.
  if (!store_.contains(ack.bundle)) return acks_.store_pending(ack, now);
  // The token must match the commitment of a stored bundle; knowing the id alone does not remove
  // anything.
  const auto found = store_.find(ack.bundle, commitment_of(ack.token));
  if (found == store_.end()) return;

  const StoredBundle settled = release(found);
  if (settled.own) events_.emplace_back(event::Receipt{ack.bundle});
  // For a carried bundle the ack is kept no longer than the bundle could live: with two days left
  // it stays two days, while for our own it stays seven.
  acks_.store_checked(ack, settled.own ? now + max_lifetime : std::min(now + max_lifetime, settled.bundle.expiry()));
  send_to_all(ack, &link);
}

void MeshNode::flood(ByteView data, Instant now) {
  // Our own hash is recorded first, so that a copy coming back from a neighbour counts as a repeat
  // and raises no event.
  floods_seen_.put(crypto::blake3<FloodHash>(data), now + flood_memory);
  send_to_all(frame::Flood{config_.flood_ttl, to_bytes(data)});
}

void MeshNode::on_flood(const MeshLink& link, frame::Flood flood, Instant now) {
  if (flood.data.size() > max_flood_size) return;
  const auto hash = crypto::blake3<FloodHash>(flood.data);
  floods_seen_.expire(now);
  const bool repeat = floods_seen_.contains(hash);
  // When the table is full, a new flood is dropped, since it could not be recognised if it came
  // again. Repeats still get through to renew their time.
  if (!repeat && floods_seen_.size() >= max_floods_seen) return;
  floods_seen_.put(hash, now + flood_memory);
  if (repeat) return;

  // A flood with a ttl of 3 is passed on with 2, then with 1, and the node that gets it with 1
  // only reports it.
  if (flood.ttl > 1 && config_.relay) {
    --flood.ttl;
    send_to_all(flood, &link);
  }
  events_.emplace_back(event::Flood{link.id, std::move(flood.data)});
}

void MeshNode::send_to_all(const MeshFrame& frame, const MeshLink* except) {
  for (const auto& [id, link] : links_) {
    // The excluded link is recognised by its address, so `except` must point into links_ and not
    // to a copy.
    if (&link != except) outgoing_.push_back({id, frame});
  }
}

void MeshNode::tick(Instant now) {
  check_links(now);
  acks_.expire(now);
  seen_.expire(now);
  floods_seen_.expire(now);
  // The search starts afresh each time because release takes the entry out of the store.
  for (auto stored = store_.first_expired(now); stored != store_.end(); stored = store_.first_expired(now)) {
    release(stored);
  }
  // Tags depend on the day, so after midnight the tables are remade and the neighbours told what
  // to look for now.
  if (!keys_.empty() && day_of(now) != tag_day_) {
    rebuild_tags(now);
    broadcast_summary();
  }
}

void MeshNode::check_links(Instant now) {
  for (auto& [id, link] : links_) {
    const Micros silence = now - link.last_heard;
    if (silence >= dead_after) {
      dead_links_.push_back(id);
    } else if (silence >= probe_after && !std::exchange(link.probe_sent, true)) {
      outgoing_.push_back({id, frame::Ping{unix_millis(now)}});
    }
  }
  // Erasing waits until the loop above is done, as it would invalidate the iterator in use there.
  for (const LinkId id : dead_links_) forget_link(id);
}

MeshStats MeshNode::stats() const {
  MeshStats stats = counters_;
  stats.held = store_.all().size();
  stats.held_bytes = store_.held_bytes();
  stats.relay = config_.relay;
  return stats;
}

}  // namespace tvq::mesh
