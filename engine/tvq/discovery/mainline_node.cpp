/*
 * Runs a Mainline DHT node as a state machine without sockets or a clock: the caller passes in
 * datagrams and the time, and takes datagrams and results out of queues. An answer must match an
 * entry in pending_; it then feeds the routing list, the address votes and the lookup that asked.
 * A lookup advances through step until finish reports it or, for a put, first sends the item out.
 * The caller has to run tick when next_deadline passes, or unanswered queries would hold their
 * lookups open.
 */
#include "tvq/discovery/mainline_node.hpp"

#include <algorithm>

#include "tvq/foundation/queue.hpp"

namespace tvq::mainline {
namespace {

constexpr std::size_t max_observed = 16;
constexpr std::size_t max_voted_addresses = 32;
constexpr std::size_t max_voters = 64;
constexpr std::size_t max_responded = 200;
constexpr std::size_t max_candidates = 128;
constexpr std::size_t max_items = 512;
constexpr std::size_t max_info_hashes = 256;
constexpr std::size_t max_peers = 64;
constexpr std::size_t max_pinged_back = 1024;
constexpr std::size_t max_queried = 8192;
constexpr std::size_t max_contacted = 8192;
constexpr std::size_t max_saved = 200;
constexpr std::size_t width = 8;
constexpr Micros ping_back_interval = 600s;
constexpr Micros recent_query = 1800s;
constexpr Micros peer_lifetime = 1800s;

NodeId distance(const NodeId& a, const NodeId& b) {
  NodeId out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// The id farthest from `a`: their distance has every bit set.
NodeId complement(const NodeId& a) {
  NodeId out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(~a[i]);
  return out;
}

const Bytes* twenty_bytes(const BencodeValue& dict, std::string_view key) {
  const auto* value = dict.find<Bytes>(key);
  return value && value->size() == 20 ? value : nullptr;
}

}  // namespace

MainlineNode::MainlineNode(RandomSource& random)
    : random_(random),
      id_(random.draw<NodeId>()),
      next_txid_(static_cast<std::uint16_t>(random.next_u32())),
      token_secret_(random.bytes32()) {}

void MainlineNode::add_bootstrap(const SocketAddress& address) {
  if (std::ranges::find(bootstrap_, address) == bootstrap_.end()) bootstrap_.push_back(address);
}

std::optional<Transmit> MainlineNode::poll_transmit() {
  auto next = take_front(outbox_);
  if (next) ++counters_.datagrams_sent;
  return next;
}

std::optional<MainlineResult> MainlineNode::pop_result() {
  if (results_.empty()) return std::nullopt;
  MainlineResult next = std::move(results_.front());
  results_.pop_front();
  return next;
}

// A new id in a full list takes the place of the entry seen longest ago, so the list stays within
// max_routing.
void MainlineNode::note_node(const NodeId& id, const SocketAddress& address, Instant seen) {
  if (address.port == 0 || id == id_) return;
  if (const auto known = std::ranges::find(routing_, id, &RoutingEntry::id); known != routing_.end()) {
    known->address = address;
    known->seen = seen;
    return;
  }
  if (routing_.size() >= max_routing) {
    const auto oldest = std::ranges::min_element(routing_, {}, &RoutingEntry::seen);
    *oldest = routing_.back();
    routing_.pop_back();
  }
  routing_.push_back({address, id, seen});
}

void MainlineNode::forget_node(const SocketAddress& address) {
  std::erase_if(routing_, [&](const RoutingEntry& entry) { return entry.address == address; });
  std::erase_if(responded_, [&](const Responded& entry) { return entry.address == address; });
}

std::vector<RoutingEntry> MainlineNode::closest(const NodeId& target, std::size_t count) const {
  std::vector<RoutingEntry> sorted = routing_;
  std::ranges::stable_sort(sorted, {}, [&](const RoutingEntry& entry) { return distance(entry.id, target); });
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

void MainlineNode::observe(const SocketAddress& responder, const SocketAddress& seen) {
  observed_.emplace_back(responder, seen);
  if (observed_.size() > max_observed) observed_.pop_front();
  // A node's latest report is its vote, so one node cannot decide alone by answering often.
  for (auto& [address, voters] : votes_) {
    if (address != seen) voters.erase(responder);
  }
  auto& voters = votes_[seen];
  if (voters.size() < max_voters) voters.insert(responder);
  // On overflow the addresses with fewer than two voters go, which may include the one just
  // entered. Those that public_address could choose stay.
  if (votes_.size() > max_voted_addresses) {
    std::erase_if(votes_, [](const auto& entry) { return entry.second.size() < 2; });
  }
}

std::optional<SocketAddress> MainlineNode::public_address() const {
  std::optional<SocketAddress> best;
  // Starting at 1 means that an address needs at least two voters. If two addresses have 3 each,
  // the one visited first wins, since a tie does not replace it.
  std::size_t most = 1;
  for (const auto& [address, voters] : votes_) {
    if (voters.size() > most) {
      most = voters.size();
      best = address;
    }
  }
  return best;
}

void MainlineNode::forget_public_address() {
  observed_.clear();
  votes_.clear();
}

void MainlineNode::send_query(Instant now, const SocketAddress& to, std::string_view method, BencodeDict arguments,
                              LookupId lookup) {
  ++next_txid_;
  pending_.insert_or_assign(next_txid_, Pending{to, lookup, now + query_timeout});
  if (contacted_ips_.size() < max_contacted) contacted_ips_.insert(to.ip);
  // When the table is full, entries too old to count as recent are dropped. If that frees nothing,
  // known addresses are still refreshed and new ones are not recorded, but the query goes out all
  // the same.
  if (queried_.size() >= max_queried) {
    std::erase_if(queried_, [&](const auto& entry) { return now - entry.second >= recent_query; });
  }
  if (queried_.size() < max_queried || queried_.contains(to)) queried_.insert_or_assign(to, now);
  push_bounded(outbox_, {to, encode_query(next_txid_, method, id_, std::move(arguments))}, max_outbox);
  ++counters_.queries_sent;
}

void MainlineNode::handle_datagram(Instant now, const SocketAddress& from, ByteView bytes) {
  const auto message = KrpcMessage::decode(bytes);
  if (!message) return;
  ++counters_.datagrams_received;
  if (message->kind == 'r' || message->kind == 'e') handle_answer(now, from, *message);
  if (message->kind == 'q') handle_query(now, from, *message);
}

void MainlineNode::handle_answer(Instant now, const SocketAddress& from, const KrpcMessage& message) {
  const auto txid = message.transaction_id();
  if (!txid) return;
  const auto entry = pending_.find(*txid);
  // A matching number is not enough: the answer must also come from the address that was asked.
  if (entry == pending_.end() || entry->second.to != from) return;
  const LookupId lookup_id = entry->second.lookup;
  pending_.erase(entry);

  const bool answered = message.kind == 'r';
  if (const auto seen = message.reported_address()) observe(from, *seen);
  const auto sender = message.sender_id();
  const auto nodes = message.nodes();
  if (sender) {
    note_node(*sender, from, now);
    if (answered) {
      // Keeps one entry per id with the newest at the back, the order that save_nodes relies on.
      std::erase_if(responded_, [&](const Responded& known) { return known.id == *sender; });
      responded_.push_back({from, *sender, now});
      if (responded_.size() > max_responded) responded_.pop_front();
    }
  }
  for (const CompactNode& node : nodes) note_node(node.id, node.address, now);

  // The lookup may have ended while the query was out; what the answer taught about other nodes is
  // kept all the same.
  const auto found = lookups_.find(lookup_id);
  if (found == lookups_.end()) return;
  Lookup& lookup = found->second;
  // In the put phase only the number of answers matters, and the lookup ends when no query of it
  // is left. An error settles its query without being counted.
  if (lookup.put_phase) {
    if (answered) ++lookup.put_answers;
    if (!has_pending(lookup_id)) finish(lookup_id, now);
    return;
  }
  const BencodeValue* body = message.body();
  if (const auto candidate = std::ranges::find(lookup.candidates, from, &Candidate::address);
      candidate != lookup.candidates.end()) {
    candidate->state = answered ? Candidate::Answered : Candidate::Failed;
    // Bootstrap nodes start with a made-up id; the real one lets step sort them by their true
    // distance.
    if (sender) candidate->id = *sender;
    const Bytes* token = body ? body->find<Bytes>("token") : nullptr;
    candidate->token = token ? std::optional{*token} : std::nullopt;
  }
  if (answered && lookup.wanted && body) {
    auto item = MainlineItem::from_get_answer(*body, *lookup.wanted, lookup.salt);
    // An item must verify, belong to this lookup's target and have a higher seq than the one held.
    // With seq 5 held, another 5 is not taken and counts below as a reply that brought nothing
    // newer.
    if (item && item->verify() && item->target() == lookup.target && (!lookup.found || item->seq > lookup.found->seq)) {
      lookup.found = std::move(item);
      lookup.replies_since_found = 0;
    } else if (lookup.found && lookup.replies_since_found < 255) {
      ++lookup.replies_since_found;
    }
  }
  if (answered) {
    for (const CompactNode& node : nodes) {
      if (lookup.candidates.size() >= max_candidates) break;
      // Others list this node too: it would ask itself.
      if (node.id == id_) continue;
      if (std::ranges::find(lookup.candidates, node.address, &Candidate::address) == lookup.candidates.end()) {
        lookup.candidates.push_back({node.address, node.id});
      }
    }
  }
  // step may end and erase the lookup, so the reference to it must not be used after this.
  step(lookup_id, now);
}

void MainlineNode::handle_query(Instant now, const SocketAddress& from, const KrpcMessage& message) {
  const Bytes* transaction = message.transaction();
  const auto method = message.method();
  const BencodeValue* arguments = message.body();
  if (!transaction || !method || !arguments) return;

  // An unknown sender is not entered on its own word. It is sent a ping, and the answer enters it
  // through handle_answer, which shows that it can be reached at this address. Between two such
  // pings to one address at least ping_back_interval passes.
  if (const auto sender = message.sender_id()) {
    const auto known = std::ranges::find(routing_, *sender, &RoutingEntry::id);
    if (known != routing_.end()) {
      if (known->address == from) known->seen = now;
    } else if (from.port != 0) {
      const auto last = pinged_back_.find(from);
      if (last == pinged_back_.end() || now - last->second >= ping_back_interval) {
        if (last == pinged_back_.end() && pinged_back_.size() >= max_pinged_back) {
          std::erase_if(pinged_back_, [&](const auto& entry) { return now - entry.second >= ping_back_interval; });
        }
        if (last != pinged_back_.end() || pinged_back_.size() < max_pinged_back) {
          pinged_back_.insert_or_assign(from, now);
          send_query(now, from, "ping", {}, 0);
        }
      }
    }
  }
  if (!contacted_ips_.contains(from.ip)) inbound_seen_ = true;
  ++counters_.queries_received;

  const auto asked_before = queried_.find(from);
  const bool recent = asked_before != queried_.end() && now - asked_before->second < recent_query;
  // The room for an answer grows with the query. A 100-byte query allows 800 bytes if queried_
  // holds a recent entry for the sender and 300 otherwise; node lists, peers and items are fitted
  // to that.
  const std::size_t budget = bencode_encode(message.message).size() * (recent ? 8 : 3);

  const auto answer = [&](BencodeDict results) {
    push_bounded(outbox_, {from, encode_response(*transaction, from, id_, std::move(results))}, max_outbox);
  };
  const auto refuse = [&](std::int64_t code, std::string_view why) {
    push_bounded(outbox_, {from, encode_error(*transaction, code, why)}, max_outbox);
  };
  const auto nodes_near = [&](const NodeId& target, std::size_t reserved) {
    std::vector<CompactNode> near;
    for (const RoutingEntry& entry : closest(target, width)) {
      if (entry.address.ip.unmapped().is_v4()) near.push_back({entry.id, entry.address});
    }
    // The comparison keeps the unsigned subtraction from wrapping. A budget of 300 with nothing
    // reserved leaves 180 bytes, room for 6 entries of 26 bytes.
    const std::size_t room = budget > 120 + reserved ? budget - 120 - reserved : 0;
    near.resize(std::min(near.size(), room / 26));
    return BencodeValue{compact_nodes(near)};
  };
  const auto token = [&] { return BencodeValue{to_bytes(write_token(token_secret_, from))}; };

  if (*method == "ping") return answer({});

  if (*method == "find_node") {
    const Bytes* target = twenty_bytes(*arguments, "target");
    if (!target) return;
    return answer({{"nodes", nodes_near(NodeId::from_prefix(*target), 0)}});
  }

  if (*method == "get_peers") {
    const Bytes* info_hash = twenty_bytes(*arguments, "info_hash");
    if (!info_hash) return;
    const NodeId key = NodeId::from_prefix(*info_hash);
    BencodeDict results{{"token", token()}};
    std::size_t values = 0;
    if (const auto stored = peers_.find(key); stored != peers_.end()) {
      auto& list = stored->second;
      std::erase_if(list, [&](const Peer& peer) { return now - peer.announced >= peer_lifetime; });
      // An IPv4 peer takes 8 bytes on the wire, "6:" and its 6 address bytes. A budget of 300 has
      // room for 17, but without a recent query to the sender at most 2 are given.
      const std::size_t room = budget > 160 ? (budget - 160) / 8 : 0;
      values = std::min({list.size(), recent ? std::size_t{50} : std::size_t{2}, room});
      if (values > 0) {
        BencodeList addresses;
        for (std::size_t i = 0; i < values; ++i) addresses.push_back(BencodeValue{compact_address(list[i].address)});
        results.emplace("values", BencodeValue{std::move(addresses)});
      }
    }
    results.emplace("nodes", nodes_near(key, (8 * values) + 30));
    return answer(std::move(results));
  }

  if (*method == "announce_peer") {
    const Bytes* info_hash = twenty_bytes(*arguments, "info_hash");
    if (!info_hash) return;
    const Bytes* presented = arguments->find<Bytes>("token");
    const auto* implied = arguments->find<std::int64_t>("implied_port");
    const auto* port = arguments->find<std::int64_t>("port");
    std::optional<std::uint16_t> chosen;
    // An implied_port of 1 overrides "port" with the port the datagram came from, which helps a
    // peer behind address translation.
    if (implied && *implied == 1) {
      chosen = from.port;
    } else if (port && *port >= 1 && *port <= 65535) {
      chosen = static_cast<std::uint16_t>(*port);
    }
    if (!presented || !token_verifies(token_secret_, from, *presented) || !chosen || *chosen == 0) {
      return refuse(krpc_error::bad_token, "bad token");
    }
    const NodeId key = NodeId::from_prefix(*info_hash);
    // At the limit a new info hash is dropped without a reply; those already held still take
    // peers.
    if (!peers_.contains(key) && peers_.size() >= max_info_hashes) return;
    auto& list = peers_[key];
    const SocketAddress peer{from.ip, *chosen};
    // Announcing again removes the earlier entry and appends a new one. That keeps the list
    // ordered by age, so the front is the oldest when room is needed.
    std::erase_if(list,
                  [&](const Peer& known) { return known.address == peer || now - known.announced >= peer_lifetime; });
    if (list.size() >= max_peers) list.erase(list.begin());
    list.push_back({peer, now});
    return answer({});
  }

  if (*method == "get") {
    const Bytes* target = twenty_bytes(*arguments, "target");
    if (!target) return;
    const NodeId key = NodeId::from_prefix(*target);
    BencodeDict results{{"token", token()}};
    std::size_t reserved = 0;
    if (const auto stored = items_.find(key); stored != items_.end()) {
      const std::size_t size = stored->second.v.size() + 140;
      // The item goes in whole or not at all. A value of 1000 bytes needs a budget of 1260, that
      // is a query of 158 bytes at factor 8 or 420 bytes at factor 3. If it does not fit, the
      // asker still gets the token and nodes.
      if (budget >= size + 120) {
        stored->second.write_into(results, false);
        reserved = size;
      }
    }
    results.emplace("nodes", nodes_near(key, reserved));
    return answer(std::move(results));
  }

  if (*method == "put") {
    const Bytes* presented = arguments->find<Bytes>("token");
    auto item = MainlineItem::from_put_query(*arguments);
    if (!presented || !token_verifies(token_secret_, from, *presented) || !item || !item->verify()) {
      return refuse(krpc_error::invalid, "invalid");
    }
    const NodeId target = item->target();
    const auto stored = items_.find(target);
    if (stored == items_.end()) {
      if (items_.size() >= max_items) items_.erase(items_.begin());
      items_.emplace(target, std::move(*item));
    } else if (stored->second.seq <= item->seq) {
      // An equal seq replaces the stored item too. A lower one leaves it alone, yet the sender
      // gets the same answer.
      stored->second = std::move(*item);
    }
    return answer({});
  }
}

// Searches for the node's own id, which brings its neighbours into the routing list. It ends in an
// ItemFound without an item, as no key is wanted.
LookupId MainlineNode::join(Instant now) { return start_lookup(now, id_, std::nullopt, {}, std::nullopt); }

LookupId MainlineNode::get(Instant now, const IdentityKey& key, ByteView salt) {
  return start_lookup(now, MainlineItem::target(key, salt), key, salt, std::nullopt);
}

// The item is kept here first, replacing a held one without comparing seq, so this node can serve
// it while the lookup runs. The lookup asks with "get" because those answers bring the write
// tokens that a put needs.
LookupId MainlineNode::put(Instant now, const MainlineItem& item) {
  const NodeId target = item.target();
  if (!items_.contains(target) && items_.size() >= max_items) items_.erase(items_.begin());
  items_.insert_or_assign(target, item);
  return start_lookup(now, target, item.k, item.salt, item);
}

// The lookup can end within this call, for instance when there is no node to ask, so its result
// may be queued before the caller has the id.
LookupId MainlineNode::start_lookup(Instant now, const NodeId& target, std::optional<IdentityKey> wanted, ByteView salt,
                                    std::optional<MainlineItem> to_put) {
  const LookupId id = next_lookup_++;
  Lookup lookup{target, {}, now, now + lookup_time, wanted, to_bytes(salt), std::move(to_put)};
  for (const RoutingEntry& entry : closest(target, 2 * width)) lookup.candidates.push_back({entry.address, entry.id});
  if (lookup.candidates.size() < width) {
    // Their ids are not known, so they get the farthest one and sort behind the nodes from the
    // routing list.
    for (const SocketAddress& address : bootstrap_) lookup.candidates.push_back({address, complement(target)});
  }
  lookups_.emplace(id, std::move(lookup));
  step(id, now);
  return id;
}

bool MainlineNode::has_pending(LookupId id) const {
  return std::ranges::any_of(pending_, [&](const auto& entry) { return entry.second.lookup == id; });
}

// Sorts the candidates, decides whether the lookup is over, and otherwise sends new queries up to
// the limit. It may erase the lookup through finish.
void MainlineNode::step(LookupId id, Instant now) {
  const auto found = lookups_.find(id);
  if (found == lookups_.end()) return;
  Lookup& lookup = found->second;
  auto& candidates = lookup.candidates;
  std::ranges::stable_sort(candidates, {}, [&](const Candidate& c) { return distance(c.id, lookup.target); });
  std::set<SocketAddress> seen;
  std::erase_if(candidates, [&](const Candidate& c) { return !seen.insert(c.address).second; });

  const auto in_flight = static_cast<std::size_t>(std::ranges::count(candidates, Candidate::Asked, &Candidate::state));
  bool closest_answered = true;
  std::size_t closest_count = 0;
  for (const Candidate& candidate : candidates) {
    // Failed nodes are passed over, so with two failures among the nearest ten, the tenth still
    // belongs to the eight that must answer.
    if (candidate.state == Candidate::Failed) continue;
    if (closest_count++ == width) break;
    closest_answered = closest_answered && candidate.state == Candidate::Answered;
  }
  const bool none_new = std::ranges::none_of(candidates, [](const Candidate& c) { return c.state == Candidate::New; });
  // Over when the eight closest have answered or nobody new is left, both only with no query in
  // flight, or when time is up. A search without a put also ends once two replies since the item
  // was found brought nothing newer. A put goes on, as it wants tokens from the closest nodes.
  if ((closest_answered && in_flight == 0) || (!lookup.to_put && lookup.found && lookup.replies_since_found > 1) ||
      (none_new && in_flight == 0) || now >= lookup.deadline) {
    return finish(id, now);
  }

  std::size_t asked = 0;
  std::size_t examined = 0;
  std::vector<SocketAddress> to_ask;
  for (Candidate& candidate : candidates) {
    // With 5 queries in flight at most 3 more go out. Looking at no more than 16 candidates that
    // have not failed keeps the search near the target.
    if (in_flight + asked >= width || examined == 2 * width) break;
    if (candidate.state == Candidate::Failed) continue;
    ++examined;
    if (candidate.state != Candidate::New) continue;
    candidate.state = Candidate::Asked;
    ++asked;
    to_ask.push_back(candidate.address);
  }
  const bool wants_item = lookup.wanted.has_value();
  const NodeId target = lookup.target;
  for (const SocketAddress& address : to_ask) {
    send_query(now, address, wants_item ? "get" : "find_node", {{"target", BencodeValue{to_bytes(target)}}}, id);
  }
}

// Runs twice for a put that has somewhere to go: first it sends the item and leaves the lookup
// alive for the answers, then it reports their number. Other lookups are reported and erased at
// once.
void MainlineNode::finish(LookupId id, Instant now) {
  const auto found = lookups_.find(id);
  if (found == lookups_.end()) return;
  Lookup& lookup = found->second;
  if (lookup.to_put && !lookup.put_phase) {
    lookup.put_phase = true;
    lookup.deadline = now + put_time;
    std::vector<std::pair<SocketAddress, Bytes>> targets;
    // step has sorted the candidates by distance, so the closest ones with a token are taken. Each
    // token is kept with its address because it is meant for the node that issued it.
    for (const Candidate& candidate : lookup.candidates) {
      if (targets.size() == width) break;
      if (candidate.state == Candidate::Answered && candidate.token)
        targets.emplace_back(candidate.address, *candidate.token);
    }
    const MainlineItem item = *lookup.to_put;
    for (const auto& [address, token] : targets) {
      BencodeDict arguments{{"token", BencodeValue{token}}};
      item.write_into(arguments, true);
      send_query(now, address, "put", std::move(arguments), id);
    }
    // With no node to send to, no answer would ever lead back here, so the put is reported right
    // away with a count of zero.
    if (!targets.empty()) return;
  }
  if (lookup.put_phase) {
    results_.push_back(PutDone{id, lookup.put_answers});
  } else {
    results_.push_back(ItemFound{id, std::move(lookup.found)});
  }
  lookups_.erase(found);
}

// Fails the queries whose time is up, then advances each lookup touched by that or past its own
// deadline. The ids are gathered first because step and finish erase from lookups_, which must not
// happen while it is being walked.
void MainlineNode::tick(Instant now) {
  std::set<LookupId> affected;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    const Pending expired = it->second;
    it = pending_.erase(it);
    // A single unanswered query costs a node its place in the routing list.
    forget_node(expired.to);
    if (const auto lookup = lookups_.find(expired.lookup); lookup != lookups_.end()) {
      for (Candidate& candidate : lookup->second.candidates) {
        if (candidate.address == expired.to && candidate.state == Candidate::Asked) candidate.state = Candidate::Failed;
      }
      affected.insert(expired.lookup);
    }
  }
  for (const auto& [id, lookup] : lookups_) {
    if (lookup.deadline <= now) affected.insert(id);
  }
  for (const LookupId id : affected) {
    const auto lookup = lookups_.find(id);
    if (lookup == lookups_.end()) continue;
    if (!lookup->second.put_phase) {
      step(id, now);
    } else if (!has_pending(id) || lookup->second.deadline <= now) {
      // Ends a put as soon as each of its queries is answered or expired, without waiting for the
      // deadline of the lookup.
      finish(id, now);
    }
  }
}

Deadline MainlineNode::next_deadline() const {
  Deadline next;
  for (const auto& [txid, pending] : pending_) next = earliest(next, pending.deadline);
  for (const auto& [id, lookup] : lookups_) next = earliest(next, lookup.deadline);
  return next;
}

// Each record is a length byte, the 20-byte id and the compact address: 27 bytes for IPv4, 39 for
// IPv6. Nodes that have answered come first, the latest in front, then the routing list by when
// each was last seen, up to max_saved distinct ids.
Bytes MainlineNode::save_nodes() const {
  Bytes out;
  std::set<NodeId> written;
  const auto write = [&](const NodeId& id, const SocketAddress& address) {
    if (written.size() == max_saved || !written.insert(id).second) return;
    const Bytes compact = compact_address(address);
    out.push_back(static_cast<std::uint8_t>(compact.size()));
    append(out, id);
    append(out, compact);
  };
  for (auto it = responded_.rbegin(); it != responded_.rend(); ++it) write(it->id, it->address);
  std::vector<RoutingEntry> by_age = routing_;
  std::ranges::stable_sort(by_age, std::greater{}, &RoutingEntry::seen);
  for (const RoutingEntry& entry : by_age) write(entry.id, entry.address);
  return out;
}

void MainlineNode::load_nodes(Instant now, ByteView saved) {
  while (!saved.empty()) {
    const std::size_t length = saved[0];
    // Without a valid length the next record cannot be found, so reading stops here; nodes already
    // loaded are kept.
    if ((length != 6 && length != 18) || saved.size() < 1 + 20 + length) return;
    const auto address = read_compact_address(saved.subspan(21, length));
    // Dated just before now, so a node heard from at this moment counts as newer and outlasts a
    // loaded one when the list is full.
    if (address) note_node(NodeId::from_prefix(saved.subspan(1)), *address, now - 1us);
    saved = saved.subspan(1 + 20 + length);
  }
}

}  // namespace tvq::mainline
