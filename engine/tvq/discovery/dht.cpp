/*
 * Runs one DHT node with no socket or clock of its own: datagrams and the time come in as
 * arguments, and packets and events wait in queues for poll_transmit and pop_event. Requests are
 * answered at once, while answers are matched by txid to an entry in pending_. A walk moves on in
 * step, which follows a reply, a timeout or the walk's deadline and either asks more nodes or ends
 * the walk. A publish is such a walk followed by stores at the nodes it ended at. The caller has
 * to run tick by next_deadline, or unanswered requests and overdue walks stay open.
 */
#include "tvq/discovery/dht.hpp"

#include "tvq/foundation/queue.hpp"

namespace tvq {
namespace {

using namespace dht;

constexpr std::string_view store_cookie_label = "tvq/dht-store";

// When this set is full, further addresses are not noted, so their requests keep the limit for
// strangers.
constexpr std::size_t max_contacted_ips = 8192;
constexpr std::size_t max_peer_cookies = 4096;
constexpr std::size_t max_pinged = 10'000;
constexpr std::size_t max_serving_nodes = 64;
constexpr std::size_t max_exported = 200;
constexpr Micros serving_lifetime = 30min;

// How much larger than its request an answer may be: what a forger gains by using us against somebody else.
constexpr std::size_t amplification_for_strangers = 2;
// A find padded to 480 bytes may thus draw 960 bytes for a stranger and 1920 for a validated
// address.
constexpr std::size_t amplification_for_validated = 4;

/// Cuts a reply down to the limit as far as it can: first its farthest nodes go, then its record.
Bytes packet_within(std::size_t limit, DhtMessage message) {
  auto* reply = std::get_if<Reply>(&message.body);
  for (;;) {
    Bytes packet = message.to_packet();
    // Messages other than Reply have nothing to cut and go out at whatever size they are. Each
    // further round drops a node or the record, so the loop ends.
    if (packet.size() <= limit || !reply || (reply->nodes.empty() && !reply->record)) return packet;
    if (reply->nodes.empty()) {
      reply->record.reset();
    } else {
      reply->nodes.pop_back();
    }
  }
}

}  // namespace

Dht::Dht(const DhtId& own_id, RandomSource& random)
    : own_id_(own_id), table_(own_id), cookies_(random), next_txid_(random.next_u64()) {}

std::optional<Transmit> Dht::poll_transmit() { return take_front(outbox_); }

std::optional<DhtEvent> Dht::pop_event() { return take_front(events_); }

void Dht::handle_message(Instant now, const SocketAddress& from, ByteView bytes) {
  auto message = DhtMessage::decode(bytes);
  // Our own id can come back to us through node lists of others; answering or noting it would make
  // us our own contact.
  if (!message || message->sender == own_id_) return;
  // Not left to the tick alone, which never comes to a node whose requests are all answered.
  records_.expire(unix_seconds(now));
  if (message->is_answer()) return handle_answer(now, from, *message);
  // The header was stripped by the caller, yet it counts here, because the limit is compared with
  // a whole packet that includes it.
  handle_request(now, from, std::move(*message), packet_header.size() + bytes.size());
}

void Dht::handle_request(Instant now, const SocketAddress& from, DhtMessage request, std::size_t packet_size) {
  // Has to be read before ping_if_new below: that ping adds the sender's IP to contacted_ips_, and
  // a stranger would then pass for contacted, get the larger limit and never set inbound_seen_.
  const bool contacted = contacted_ips_.contains(from.ip);
  // Of the requests, decode reads a cookie from Store alone, so a ping or find is never proven and
  // gets the larger limit through contacted.
  const bool proven = request.cookie && cookies_.check(now, from, store_cookie_label, *request.cookie);
  if (!contacted) inbound_seen_ = true;

  // A request can be forged, so it refreshes a contact but neither makes nor moves one.
  if (const DhtNode sender{request.sender, from}; table_.contains(sender)) {
    note_node(now, sender);
  } else {
    // The sender joins the table once it answers this ping, through handle_answer.
    ping_if_new(now, sender);
  }

  const std::size_t factor = contacted || proven ? amplification_for_validated : amplification_for_strangers;
  // The cookie is bound to the address the request came from. A node that sends it back in a later
  // Store shows that it receives packets there.
  DhtMessage message{request.txid, own_id_, answer(now, from, std::move(request.body), proven),
                     cookies_.make(now, from, store_cookie_label)};
  push_bounded(outbox_, {from, packet_within(factor * packet_size, std::move(message))}, max_outbox);
}

// Builds the body that fits the request. Changes nothing except for Store, which may alter
// records_.
DhtMessage::Body Dht::answer(Instant now, const SocketAddress& from, DhtMessage::Body request, bool proven) {
  if (const auto* find = std::get_if<FindNode>(&request)) {
    return Reply{from, closest_nodes(find->target, closest_count), std::nullopt, serving_};
  }
  if (const auto* find = std::get_if<FindValue>(&request)) {
    // The nodes go along even when the record is held, so the asker can go on to nodes that may
    // have a newer one.
    return Reply{from, closest_nodes(find->target, closest_count), held_record(now, find->target), serving_};
  }
  if (auto* store = std::get_if<Store>(&request)) {
    return StoreAck{records_.store(std::move(store->record), unix_seconds(now), RecordSource{from.ip, proven})};
  }
  // handle_message passes requests only, so what is left here is Ping.
  return Pong{from, serving_};
}

std::optional<DhtRecord> Dht::held_record(Instant now, const DhtId& key) const {
  // Copied, because the pointer leads into the store and the entry may be replaced or expire
  // later.
  if (const DhtRecord* record = records_.find(key, unix_seconds(now))) return *record;
  return std::nullopt;
}

// Accepts an answer if its txid is pending and it comes from the address asked, with the kind
// awaited and, where one was named, the expected id.
void Dht::handle_answer(Instant now, const SocketAddress& from, const DhtMessage& message) {
  const auto pending = pending_.find(message.txid);
  // Late and repeated answers end here, as their request is already gone.
  if (pending == pending_.end()) return;
  // A copy, since the entry is erased before its fields are last used.
  const PendingRequest request = pending->second;
  const auto* pong = std::get_if<Pong>(&message.body);
  const auto* reply = std::get_if<Reply>(&message.body);
  const Awaits kind = pong ? Awaits::Pong : reply ? Awaits::Reply : Awaits::StoreAck;
  // A mismatch leaves the request pending, so the right answer can still arrive before the
  // timeout.
  if (from != request.to || kind != request.awaits) return;
  if (request.expected_id && message.sender != *request.expected_id) return;

  pending_.erase(pending);
  // pending_ and request_timeouts_ must hold the same txids: tick extracts the pending entry for
  // each one that falls due and uses it unchecked.
  request_timeouts_.erase(message.txid);
  note_node(now, {message.sender, from});
  if (pong) {
    note_answerer(now, message.sender, {from, pong->observed}, pong->serving, message.cookie);
  } else if (reply) {
    note_answerer(now, message.sender, {from, reply->observed}, reply->serving, message.cookie);
    // A request that awaits a Reply or StoreAck is made with its lookup set, so the optional is
    // not tested.
    on_lookup_reply(now, *request.lookup, message.sender, *reply);
  } else {
    on_store_result(*request.lookup, std::get<StoreAck>(message.body).stored);
  }
}

// Takes what a Pong or Reply says besides its main content: the cookie for later stores, whether
// the node serves others, and our address as it sees it.
void Dht::note_answerer(Instant now, const DhtId& id, const Observed& observed, bool serving,
                        const std::optional<Cookie>& cookie) {
  const SocketAddress& from = observed.responder;
  if (cookie) {
    // Dropping all cookies at once keeps the map bounded without tracking age. Stores to those
    // nodes go without a cookie until they answer a ping or find again.
    if (peer_cookies_.size() >= max_peer_cookies) peer_cookies_.clear();
    peer_cookies_[from] = *cookie;
  }
  // Removing the old entry and adding the new one at the back keeps the deque oldest first. It
  // also drops a node that has stopped serving.
  std::erase_if(serving_nodes_, [&](const ServingNode& node) { return node.address == from; });
  if (serving && !blocked_.contains(from)) serving_nodes_.push_back({{id, from}, now});
  if (serving_nodes_.size() > max_serving_nodes) serving_nodes_.pop_front();
  events_.emplace_back(observed);
}

void Dht::on_lookup_reply(Instant now, LookupId id, const DhtId& sender, const Reply& reply) {
  // The walk may have ended while this request was in flight. The nodes in the reply are then
  // still worth a ping.
  const auto search = searches_.find(id);
  if (search != searches_.end()) search->second.lookup.on_reply(now, sender, reply.record);
  for (const DhtNode& node : std::span{reply.nodes}.first(std::min(reply.nodes.size(), closest_count))) {
    // Without the id check the walk could end up sending a request to ourselves.
    if (search != searches_.end() && node.id != own_id_) search->second.lookup.add_candidate(node);
    ping_if_new(now, node);
  }
  step(now, id);
}

// Counts off one store request, whether acknowledged, refused or timed out. With three sent, two
// taken and one timed out, the third call brings acks_pending to 0 and reports 2 acks.
void Dht::on_store_result(LookupId id, bool stored) {
  // store_at makes this entry when it sends the first request, and it lives until the last one is
  // counted off, so at() finds it.
  Storing& storing = storing_.at(id);
  if (stored) ++storing.acks;
  if (--storing.acks_pending > 0) return;
  events_.emplace_back(StoreDone{id, storing.acks});
  storing_.erase(id);
}

void Dht::tick(Instant now) {
  while (const auto txid = request_timeouts_.pop_due(now)) on_timeout(now, pending_.extract(*txid).mapped());
  while (const auto id = search_deadlines_.pop_due(now)) step(now, *id);
  records_.expire(unix_seconds(now));
}

// Leaves out the lapse of records, which are swept whenever tick or handle_message runs.
Deadline Dht::next_deadline() const { return earliest(request_timeouts_.least(), search_deadlines_.least()); }

void Dht::on_timeout(Instant now, const PendingRequest& request) {
  // One unanswered request is enough to lose a contact. A ping to a bare address names no id and
  // removes nobody.
  if (request.expected_id) table_.remove(*request.expected_id);
  if (!request.lookup) return;
  if (request.awaits == Awaits::StoreAck) return on_store_result(*request.lookup, false);
  if (const auto search = searches_.find(*request.lookup); search != searches_.end()) {
    // Requests of a walk carry the id of the node asked, which the lookup needs to find its
    // candidate.
    search->second.lookup.on_failure(*request.expected_id);
    step(now, *request.lookup);
  }
}

// Registers the request and its timeout and queues the packet. False means that the address is
// blocked and nothing is pending, so no answer or timeout will follow.
bool Dht::send_request(Instant now, const PendingRequest& request, DhtMessage::Body body) {
  if (blocked_.contains(request.to)) return false;
  DhtMessage message{next_txid_++, own_id_, std::move(body)};
  pending_.emplace(message.txid, request);
  request_timeouts_.set(message.txid, now + request_timeout);
  if (contacted_ips_.size() < max_contacted_ips) contacted_ips_.insert(request.to.ip);

  if (request.awaits == Awaits::StoreAck) {
    // Cookies go with stores alone, as decode reads them from no other request. A find with a
    // cookie would also lose its padding in to_packet.
    if (const auto known = peer_cookies_.find(request.to); known != peer_cookies_.end()) message.cookie = known->second;
  }
  // If a full outbox drops this packet unsent, the request still ends through its timeout.
  push_bounded(outbox_, {request.to, message.to_packet()}, max_outbox);
  return true;
}

void Dht::ping(Instant now, const SocketAddress& to) { send_request(now, {.to = to, .awaits = Awaits::Pong}, Ping{}); }

void Dht::note_node(Instant now, const DhtNode& node) {
  if (!blocked_.contains(node.address)) table_.note_node(now, node);
}

void Dht::ping_if_new(Instant now, const DhtNode& node) {
  // wants comes first, so ids that the table has no use for do not fill pinged_. The insert both
  // tests and marks the id, which limits it to one ping until the set is cleared.
  if (!table_.wants(node.id) || !pinged_.insert(node.id).second) return;
  // This forgets the id just added too, so it may be pinged once more.
  if (pinged_.size() > max_pinged) pinged_.clear();
  send_request(now, {.to = node.address, .expected_id = node.id, .awaits = Awaits::Pong}, Ping{});
}

LookupId Dht::start_lookup(Instant now, const DhtId& target, LookupMode mode) {
  // A record held here starts the walk as already found: replies replace it only with a higher
  // seq, and the very first reply counts as a second opinion.
  auto found = mode == LookupMode::FindValue ? held_record(now, target) : std::nullopt;
  return begin(now, target, {Lookup{now, target, mode, std::move(found)}});
}

LookupId Dht::publish(Instant now, const DhtRecord& record) {
  // No source is given, so the record falls under no group limit or hourly count.
  records_.store(record, unix_seconds(now), std::nullopt);
  const DhtId key = record.key();
  return begin(now, key, {Lookup{now, key, LookupMode::FindNode, std::nullopt}, record});
}

LookupId Dht::begin(Instant now, const DhtId& target, Search search) {
  const LookupId id{next_lookup_id_++};
  for (const DhtNode& node : closest_nodes(target, closest_count)) search.lookup.add_candidate(node);
  search_deadlines_.set(id, search.lookup.deadline());
  searches_.emplace(id, std::move(search));
  // With no contacts the walk ends inside this call, so its closing event can be queued before the
  // caller has the id.
  step(now, id);
  return id;
}

void Dht::step(Instant now, LookupId id) {
  const auto search = searches_.find(id);
  // Deadlines, late replies and timeouts may name a walk that is over; that is not an error.
  if (search == searches_.end()) return;
  auto& [lookup, to_store] = search->second;

  if (const auto chosen = lookup.advance(now, blocked_)) {
    // An empty list sends nothing: the walk waits for requests still in flight.
    for (const DhtNode& node : *chosen) send_request(now, {node.address, node.id, id, Awaits::Reply}, lookup.request());
    return;
  }
  if (to_store) {
    store_at(now, id, lookup.nearest_answered(), *to_store);
  } else {
    events_.emplace_back(LookupDone{id, lookup.nearest_answered(), lookup.found()});
  }
  search_deadlines_.erase(id);
  // Erased last, because lookup and to_store are references into this entry.
  searches_.erase(search);
}

void Dht::store_at(Instant now, LookupId id, const std::vector<DhtNode>& nodes, const DhtRecord& record) {
  for (const DhtNode& node : nodes) {
    // Requests that were refused are not counted, since nothing would ever count them off.
    if (send_request(now, {node.address, node.id, id, Awaits::StoreAck}, Store{record})) ++storing_[id].acks_pending;
  }
  // No entry means that nothing was sent, so no ack or timeout will come to report the end.
  if (!storing_.contains(id)) events_.emplace_back(StoreDone{id, 0});
}

std::vector<DhtNode> Dht::closest_nodes(const DhtId& target, std::size_t count) const {
  return table_.closest(target, count);
}

std::vector<DhtNode> Dht::serving_nodes(Instant now) const {
  std::vector<DhtNode> nodes;
  for (const ServingNode& node : serving_nodes_) {
    // Older entries stay in the deque and are merely passed over here.
    if (now - node.last_heard < serving_lifetime) nodes.push_back({node.id, node.address});
  }
  std::ranges::reverse(nodes);
  return nodes;
}

std::vector<SocketAddress> Dht::recent_nodes(Instant now) const {
  std::vector<SocketAddress> addresses;
  for (const DhtNode& node : serving_nodes(now)) addresses.push_back(node.address);
  return addresses;
}

Bytes Dht::export_nodes() const {
  WireWriter out;
  // Written back to back without a count; import_nodes reads until no whole node is left.
  for (const DhtNode& node : table_.most_recent(max_exported)) node.write(out);
  return out.take();
}

std::size_t Dht::import_nodes(Instant now, ByteView exported) {
  WireReader in{exported};
  std::size_t count = 0;
  // Pings by address alone, so a node that has since changed its id is welcome too. Blocked
  // addresses are counted although no ping goes out.
  for (; const auto node = DhtNode::read(in); ++count) ping(now, node->address);
  return count;
}

// Replaces the former set rather than adding to it. Walks under way learn of it at their next
// advance.
void Dht::set_blocked(std::set<SocketAddress> addresses) {
  blocked_ = std::move(addresses);
  table_.remove_at(blocked_);
  std::erase_if(serving_nodes_, [&](const ServingNode& node) { return blocked_.contains(node.address); });
}

}  // namespace tvq
