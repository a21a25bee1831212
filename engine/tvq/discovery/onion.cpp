/*
 * Sends messages to contacts through relays, passes on packets for others and opens what is meant
 * for this node. The contacts' announcements and the peers in session feed two caches, the relay
 * peers and the paths, which are reset after a change to either. A message is cut into fragments,
 * sealed for the contact and wrapped for up to two paths, each with a reply block good for one
 * answer. An incoming packet loses one layer, and what that layer holds decides whether it is
 * queued, delivered, matched to an issued block or dropped.
 */
#include "tvq/discovery/onion.hpp"

#include "tvq/foundation/queue.hpp"

namespace tvq {
namespace {

using Kind = SphinxDestination::Kind;

constexpr std::size_t paths_per_message = 2;
constexpr double mean_mix_delay_ms = 500;

}  // namespace

OnionNode::OnionNode(const crypto::SigningKey& identity, OnionMode mode, Instant now, RandomSource& random)
    : random_(random),
      secret_(crypto::blake3_derive_key("tvq/v3/onion-sk", identity.seed())),
      self_{onion_node_id(identity.public_key()), crypto::x25519_public(secret_)},
      cover_(mode, now) {}

void OnionNode::set_peers(std::vector<IdentityKey> peers) {
  if (peers == peers_) return;
  peers_ = std::move(peers);
  peers_by_id_.clear();
  for (const IdentityKey& peer : peers_) peers_by_id_.emplace(onion_node_id(peer), peer);
  on_topology_changed();
}

std::optional<IdentityKey> OnionNode::first_hop(const OnionDatagram& datagram) const {
  const auto peer = peers_by_id_.find(datagram.first_hop);
  return peer == peers_by_id_.end() ? std::nullopt : std::optional{peer->second};
}

bool OnionNode::learn(const IdentityKey& contact, OnionNodeList list) {
  // Whoever could announce another's key would be taken for the author of the other's messages.
  const auto owner = senders_.find(list.key);
  if (owner != senders_.end() && owner->second != contact) return false;

  if (const auto known = table_.find(contact); known != table_.end()) {
    if (known->second == list) return false;
    // The old key goes first: when only the relays changed, the new list has the same key, and
    // erasing it later would remove the entry just made.
    senders_.erase(known->second.key);
  } else if (table_.size() > max_contacts) {
    return false;
  }
  senders_[list.key] = contact;
  table_[contact] = std::move(list);
  on_topology_changed();
  return true;
}

void OnionNode::forget(const IdentityKey& contact) {
  held_.erase(contact);
  const auto entry = table_.extract(contact);
  if (!entry) return;
  senders_.erase(entry.mapped().key);
  on_topology_changed();
}

// Has to run after each change to the table or the peers, because `relay_peers_` points at lists
// inside the table and the cached paths were worked out from both.
void OnionNode::on_topology_changed() {
  paths_.clear();
  relay_peers_.clear();
  for (const auto& [id, peer] : peers_by_id_) {
    const auto entry = table_.find(peer);
    if (entry != table_.end() && entry->second.relays) {
      relay_peers_.emplace_back(SphinxHop{id, entry->second.key}, &entry->second);
    }
  }
}

OnionNodeList OnionNode::relay_descriptors() const {
  OnionNodeList own{self_.key, relaying_, {}};
  for (const auto& [relay, list] : relay_peers_) {
    RelayDescriptor& descriptor = own.descriptors.emplace_back(RelayDescriptor{relay.id, relay.key, {}});
    for (const RelayDescriptor& neighbour : list->descriptors) {
      if (descriptor.neighbours.size() < RelayDescriptor::max_neighbours) descriptor.neighbours.push_back(neighbour.id);
    }
  }
  return own;
}

// The set is built only if the contact has none cached; the reference holds until the next
// topology change clears the cache.
const onion::PathSet& OnionNode::paths_to(const IdentityKey& contact) const {
  return paths_.try_emplace(contact, table_, peers_, self_.id, contact).first->second;
}

std::vector<OnionPath> OnionNode::choose_paths(const IdentityKey& contact, std::size_t most) const {
  return paths_to(contact).choose(most, random_);
}

std::uint32_t OnionNode::draw_mix_delay() {
  if (mode() != OnionMode::Maximal) return 0;
  constexpr auto longest = static_cast<double>(to_millis(max_mix_delay));
  // The cap is the one `on_forward` applies as well: a draw of 7200 ms becomes 5000.
  return static_cast<std::uint32_t>(std::min(random_.exponential(mean_mix_delay_ms), longest));
}

OnionResult<Surb> OnionNode::issue_block(const IdentityKey& contact, const OnionPath& relays) {
  // The answer travels the same relays backwards: for A, B the way back is B, A and then this
  // node.
  OnionPath back{relays.rbegin(), relays.rend()};
  back.push_back(self_);
  TVQ_TRY(made, Surb::create(back, random_));
  const ReplyId id = made.second.id;
  issued_.emplace(id, std::move(made.second));
  issued_to_.emplace(id, contact);
  issue_order_.push_back(id);
  // Each call adds one id, so dropping one keeps the bound. Ids already answered stay queued and
  // count towards it.
  if (issue_order_.size() > max_issued_blocks) {
    const ReplyId oldest = *take_front(issue_order_);
    issued_.erase(oldest);
    issued_to_.erase(oldest);
  }
  return made.first;
}

OnionResult<void> OnionNode::build_over(const OnionPath& relays, const IdentityKey& contact,
                                        std::span<const onion::Fragment> fragments, std::vector<OnionDatagram>& out) {
  OnionPath hops = relays;
  for (SphinxHop& hop : hops) hop.delay_ms = draw_mix_delay();
  // Added after the delays are drawn, so those go to the relays alone. The contact must be in the
  // table, which `build_packet` has checked; `at` throws otherwise.
  hops.push_back({onion_node_id(contact), table_.at(contact).key});

  std::optional<Surb> block;
  TVQ_ASSIGN(block, issue_block(contact, relays));
  for (const onion::Fragment& fragment : fragments) {
    // The exchange hands the block to the first fragment and leaves none for the rest: three
    // fragments over two paths make six datagrams and two blocks.
    TVQ_TRY(envelope, seal_envelope(secret_, hops.back().key, std::exchange(block, {}), fragment.encode(), random_));
    TVQ_TRY(packet, build_sphinx_packet(hops, {Kind::Deliver}, envelope, random_));
    out.push_back({hops.front().id, packet});
  }
  return {};
}

std::vector<OnionDatagram> OnionNode::build_packet(const IdentityKey& contact, ByteView data) {
  if (mode() == OnionMode::Off || !table_.contains(contact)) return {};
  const std::vector<OnionPath> paths = choose_paths(contact, paths_per_message);
  counters_.hops = paths.empty() ? 0 : paths.front().size();
  if (paths.empty()) return {};

  const auto fragments = onion::Fragment::split(random_.draw<onion::Fragment::Id>(), data);
  if (fragments.empty()) return {};
  std::vector<OnionDatagram> datagrams;
  for (const OnionPath& path : paths) {
    // One failed path discards the datagrams of the earlier ones too, and the data counter stays
    // as it was.
    if (!build_over(path, contact, fragments, datagrams)) return {};
  }
  counters_.data += datagrams.size();
  return datagrams;
}

std::optional<OnionDatagram> OnionNode::reply_via_surb(const IdentityKey& contact, ByteView data) {
  const auto held = held_.find(contact);
  if (data.size() > max_reply || held == held_.end() || held->second.empty()) return std::nullopt;
  const Surb block = held->second.back();
  // Taken out before the reply is built, so the block is spent even if that fails.
  held->second.pop_back();
  // The two length bytes tell `on_reply` where the message ends; `max_reply` leaves room for them.
  TVQ_TRY(datagram, block.reply(concat(big_endian(static_cast<std::uint16_t>(data.size())), data), random_));
  ++counters_.replies;
  return datagram;
}

std::vector<OnionDatagram> OnionNode::build_cover_packets(std::span<const CoverKind> kinds) {
  std::vector<OnionDatagram> datagrams;
  for (const CoverKind kind : kinds) {
    if (relay_peers_.empty() || (kind != CoverKind::Loop && kind != CoverKind::Drop)) continue;
    const auto& [relay, list] = relay_peers_[random_.below(relay_peers_.size())];
    OnionPath hops{relay};
    // The first entry other than this node becomes the second hop; without one, the relay is the
    // only one used.
    const auto second = std::ranges::find_if(list->descriptors, [&](const auto& next) { return next.id != self_.id; });
    if (second != list->descriptors.end()) hops.push_back({second->id, second->key});
    for (SphinxHop& hop : hops) hop.delay_ms = draw_mix_delay();
    if (kind == CoverKind::Loop) hops.push_back(self_);
    if (const auto packet = build_sphinx_packet(hops, {Kind::Drop}, {}, random_))
      datagrams.push_back({relay.id, *packet});
  }
  counters_.cover += datagrams.size();
  return datagrams;
}

std::optional<OnionReceived> OnionNode::handle_packet(Instant now, ByteView packet) {
  TVQ_TRY(layer, peel_sphinx_layer(secret_, packet, replays_));
  if (const auto* delivered = std::get_if<peeled::Deliver>(&layer)) return on_deliver(now, *delivered);
  if (const auto* reply = std::get_if<peeled::Reply>(&layer)) return on_reply(*reply);
  if (const auto* forward = std::get_if<peeled::Forward>(&layer)) on_forward(now, *forward);
  return std::nullopt;
}

void OnionNode::on_forward(Instant now, const peeled::Forward& forward) {
  // The delay comes with the packet, so it is capped here: one of 60000 ms is held for 5 s.
  const Instant release = now + std::min(from_millis(forward.delay_ms), max_mix_delay);
  if (relaying_ && mix_queue_.push(release, forward.next)) ++counters_.forwarded;
}

std::optional<OnionReceived> OnionNode::on_deliver(Instant now, const peeled::Deliver& delivered) {
  TVQ_TRY(envelope, open_sealed_envelope(secret_, delivered.data));
  const auto sender = senders_.find(envelope.sender);
  // Checked before reassembly, so fragments from unknown keys take no room there.
  if (sender == senders_.end()) return std::nullopt;
  TVQ_TRY(whole, reassembly_.add(now, envelope));
  if (whole.surb) {
    std::vector<Surb>& blocks = held_[sender->second];
    // A ninth block pushes out the oldest at the front, while `reply_via_surb` spends from the
    // back.
    if (blocks.size() >= max_held_blocks) blocks.erase(blocks.begin());
    blocks.push_back(*whole.surb);
  }
  return OnionReceived{sender->second, std::move(whole.message)};
}

std::optional<OnionReceived> OnionNode::on_reply(const peeled::Reply& reply) {
  // Extracting makes an id good for one answer: a second finds no holder and is dropped, even if
  // the first could not be opened.
  const auto holder = issued_to_.extract(reply.id);
  if (!holder) return std::nullopt;
  TVQ_TRY(data, open_surb_reply(issued_, reply));
  WireReader in{data};
  TVQ_TRY(length, in.u16());
  TVQ_TRY(message, in.raw(length));
  return OnionReceived{holder.mapped(), to_bytes(message)};
}

}  // namespace tvq
