/*
 * Follows each connection from its finished handshake to its close and picks the one that serves
 * as a peer's session. A connection enters through open, is handed out by take_confirmed, and then
 * waits in the lobby, contends or is turned away as the caller decides. take_verdict settles the
 * contests and is the one place that puts an entry into current_. records_ holds the state, while
 * current_, the unconfirmed set and the deadline queues refer to it by id, so on_closed has to
 * clear an id from all of them. Deadlines take effect only when the caller runs tick, take_verdict
 * and maintain.
 */
#include "tvq/client/sessions.hpp"

namespace tvq {
namespace {

constexpr Micros confirmation_timeout = 30s;
constexpr Micros repeat_window = 60s;

// A session that is challenged by a new connection has this long, and a few round trips, to show that it lives.
constexpr Micros challenge_time = 1s;
constexpr Micros longest_challenge = 3s;

// The old connection stays open a little longer: data already in flight on it would otherwise be lost.
constexpr Micros superseded_grace = 10s;

// Bytes held for one lobby connection. Each frame also counts with frame_overhead, so that many
// empty frames use up the limit too.
constexpr std::size_t lobby_hold_limit = 256 << 10;
constexpr std::size_t frame_overhead = sizeof(Frame);

constexpr Micros probe_interval = 300ms;
constexpr Micros probe_length = 5s;
// This and dead_after count from the maintain pass that first noticed data in flight, not from the
// moment it was sent.
constexpr Micros quiet_after = 1500ms;
constexpr Micros dead_after = 10s;

/// Both ends work this out alike, in whichever order their connections came up. The smaller is better.
auto rank(const node::SessionUp& handshake) { return std::pair{handshake.path.is_relayed(), handshake.transcript}; }

}  // namespace

Connection* Sessions::peer_connection(const IdentityKey& peer) {
  const auto session = current_.find(peer);
  return session == current_.end() ? nullptr : context_.node.connection(session->second);
}

const Connection* Sessions::peer_connection(const IdentityKey& peer) const {
  const auto session = current_.find(peer);
  return session == current_.end() ? nullptr : view(session->second);
}

std::optional<PacketPath> Sessions::path(const IdentityKey& peer) const {
  const Connection* connection = peer_connection(peer);
  return connection ? std::optional{connection->remote()} : std::nullopt;
}

bool Sessions::is_relayed(const IdentityKey& peer) const {
  const Connection* connection = peer_connection(peer);
  return connection && connection->remote().is_relayed();
}

bool Sessions::has_room(const IdentityKey& peer, std::uint64_t lead) const {
  const Connection* connection = peer_connection(peer);
  if (!connection) return false;
  // With a window of 100 KB, a lead of 50 KB and a backlog limit of 120 KB, room is 120 KB, and
  // exactly that much unacknowledged data already leaves none.
  const std::uint64_t room =
      std::min(connection->config().stream_backlog_limit, connection->congestion_window() + lead);
  return connection->unacked(stream::messages) < room;
}

const node::SessionUp* Sessions::handshake(const IdentityKey& peer) const {
  const auto session = current_.find(peer);
  // The pointer leads into the record, so it must not be kept past the close of that connection.
  return session == current_.end() ? nullptr : &records_.at(session->second).handshake;
}

bool Sessions::send_frame(const IdentityKey& peer, StreamId stream, ByteView body) {
  Connection* connection = peer_connection(peer);
  // The size is checked before anything is queued, since a length without its body would put the
  // reader at the other end out of step.
  if (!connection || body.size() > messaging::max_frame_size) return false;
  // The length and the body go in one after the other, which spares a copy of a large body.
  connection->queue_stream_data(stream, big_endian(static_cast<std::uint32_t>(body.size())));
  connection->queue_stream_data(stream, body);
  return true;
}

void Sessions::send_on(ConnectionId id, StreamId stream, ByteView body) {
  if (Connection* connection = context_.node.connection(id)) {
    connection->queue_stream_data(stream, messaging::encode_frame(body));
  }
}

bool Sessions::send_datagram(const IdentityKey& peer, std::uint64_t channel, ByteView data) {
  Connection* connection = peer_connection(peer);
  if (!connection || data.size() > Connection::max_datagram_size) return false;
  connection->send_datagram(channel, data);
  return true;
}

bool Sessions::send_app_packet(const IdentityKey& peer, ByteView packet, bool reliable) {
  if (!reliable) {
    if (packet.size() <= Connection::max_datagram_size) return send_datagram(peer, channel::app_packets, packet);
    const Connection* connection = peer_connection(peer);
    // An unreliable packet is dropped here, yet the result is true: false is left to mean that
    // there is no session or that the packet exceeds the frame limit.
    if (connection && connection->is_backlogged(stream::app_packets)) return true;
  }
  return send_frame(peer, stream::app_packets, packet);
}

bool Sessions::send_media_packet(const IdentityKey& peer, ByteView packet) {
  return send_datagram(peer, channel::meeting_media, packet);
}

bool Sessions::add_guest(const IdentityKey& peer, const Guest& guest) {
  // A peer that is a guest already can have its entry replaced even when the table is full.
  if (guests_.size() >= max_guests && !guests_.contains(peer)) return false;
  guests_[peer] = guest;
  return true;
}

void Sessions::open(Instant now, node::SessionUp handshake) {
  // Copied first, because the next statement moves the handshake away.
  const ConnectionId id = handshake.connection;
  records_[id] = {.handshake = std::move(handshake), .opened = now};
  unconfirmed_.insert(id);
  // tick closes the connection at this time unless take_confirmed has removed the deadline.
  closes_.set(id, now + confirmation_timeout);
}

std::optional<node::SessionUp> Sessions::take_confirmed() {
  // The responder has the last word on a handshake, so the initiator waits for a packet from it.
  const auto confirmed = std::ranges::find_if(unconfirmed_, [&](ConnectionId id) {
    const Connection* connection = view(id);
    return connection && (!records_.at(id).handshake.initiator || connection->stats().bytes_received > 0);
  });
  if (confirmed == unconfirmed_.end()) return std::nullopt;
  const ConnectionId id = unconfirmed_.extract(confirmed).value();
  // From here no deadline ends the connection, and its role stays Unconfirmed until the caller
  // acts on it.
  closes_.erase(id);
  return records_.at(id).handshake;
}

bool Sessions::awaits_confirmation(const PskId& psk_id) const {
  return std::ranges::any_of(unconfirmed_, [&](ConnectionId id) { return records_.at(id).handshake.psk_id == psk_id; });
}

bool Sessions::is_repeat(Instant now, const node::SessionUp& handshake) const {
  return std::ranges::any_of(connections_of(handshake.peer), [&](ConnectionId id) {
    const Record& other = records_.at(id);
    // The connection asked about has a record as well and is skipped only while it is Unconfirmed.
    // Asked after contend or hold_in_lobby, it would count as its own repeat.
    const bool accepted = other.role != Role::Unconfirmed && other.role != Role::TurnedAway;
    return accepted && other.handshake.psk_id == handshake.psk_id && now - other.opened < repeat_window;
  });
}

void Sessions::hold_in_lobby(ConnectionId id) { records_.at(id).role = Role::InLobby; }

std::vector<ConnectionId> Sessions::lobby_connections(const IdentityKey& peer) const {
  std::vector<ConnectionId> waiting = connections_of(peer);
  std::erase_if(waiting, [&](ConnectionId id) { return records_.at(id).role != Role::InLobby; });
  return waiting;
}

// The ids are copied out, so close_all can erase records while it loops over them.
std::vector<ConnectionId> Sessions::connections_of(const IdentityKey& peer) const {
  std::vector<ConnectionId> found;
  for (const auto& [id, record] : records_) {
    if (record.handshake.peer == peer) found.push_back(id);
  }
  return found;
}

void Sessions::contend(Instant now, ConnectionId id, bool newcomer) {
  Record& contender = records_.at(id);
  contender.role = Role::Contender;
  contender.contending_since = now;
  contender.newcomer = newcomer;
  const Connection* session = peer_connection(contender.handshake.peer);
  // A round trip of 200 ms gives 1 s + 4 × 0.2 s = 1.8 s; from 500 ms on, the cap of 3 s holds.
  // Without a session there is nobody to wait for, so the contest is due at once.
  contenders_.set(id, session ? now + std::min(challenge_time + 4 * session->srtt(), longest_challenge) : now);
  // This pings the current session, not the contender. An idle session might otherwise receive
  // nothing in time and lose although it lives.
  probe(now, contender.handshake.peer);
}

bool Sessions::heard_since(ConnectionId id, Instant moment) const {
  const Connection* connection = view(id);
  // A connection that is gone counts as silent, and so does one last heard from at exactly
  // `moment`.
  return connection && connection->last_receive() > moment;
}

// Empty means undecided. The lower rank wins at once, even against a live session: a direct
// contender has false in first place and beats a relayed session with true, and the transcripts
// decide between two of a kind. A contender without the better rank loses as soon as the session
// is heard from, and wins only if the session stays silent until time is up.
std::optional<bool> Sessions::wins(const Record& contender, bool time_is_up) const {
  const auto session = current_.find(contender.handshake.peer);
  if (session == current_.end() || rank(contender.handshake) < rank(records_.at(session->second).handshake))
    return true;
  if (heard_since(session->second, contender.contending_since)) return false;
  return time_is_up ? std::optional{true} : std::nullopt;
}

std::optional<Sessions::Verdict> Sessions::take_verdict(Instant now) {
  // Contenders that are not yet due are tried too, since rank or a sign of life can settle a
  // contest early. The entry is copied, so id stays valid after the erase, and the function
  // returns before the loop would go on.
  for (const auto [due, id] : contenders_.entries()) {
    Record& contender = records_.at(id);
    const std::optional<bool> won = wins(contender, due <= now);
    if (!won) continue;

    contenders_.erase(id);
    const IdentityKey& peer = contender.handshake.peer;
    if (*won) {
      // The old session's id is found in current_, so this has to come before the entry is
      // overwritten.
      if (has_connection(peer)) supersede(now, current_.at(peer));
      current_[peer] = id;
      contender.role = Role::Current;
    } else {
      // The loser also stays open for the grace period, and read goes on delivering its frames.
      supersede(now, id);
    }
    // With the role changed, read returns later frames directly, so the caller should handle these
    // first to keep them in order.
    return Verdict{peer, *won || contender.newcomer, std::exchange(contender.held, {})};
  }
  return std::nullopt;
}

void Sessions::supersede(Instant now, ConnectionId id) {
  records_.at(id).role = Role::Superseded;
  closes_.set(id, now + superseded_grace);
}

std::vector<Frame> Sessions::read(ConnectionId id, StreamId stream) {
  Connection* connection = context_.node.connection(id);
  if (!connection) return {};
  // Taken even if the checks below discard it, so that unwanted data does not pile up in the
  // connection.
  const Bytes received = connection->take_received(stream);
  const auto known = records_.find(id);
  if (known == records_.end() || known->second.role == Role::TurnedAway) return {};
  Record& record = known->second;
  const IdentityKey& peer = record.handshake.peer;

  auto bodies = record.readers[stream].push(received);
  if (!bodies) {
    // This destroys the record, so neither `record` nor `peer` may be used afterwards.
    close(id, CloseCode::BrokenFraming);
    return {};
  }
  std::vector<Frame> frames;
  // Unconfirmed, lobby and contending connections store their frames until take_verdict hands them
  // over.
  const bool waits = record.role != Role::Current && record.role != Role::Superseded;
  for (Bytes& body : *bodies) {
    // A body that does not fit is skipped by itself; a smaller one after it may still be held.
    if (record.role == Role::InLobby) {
      // The other waits are over in seconds. What is dropped here, the joiner's outbox sends again.
      if (record.held_size + body.size() + frame_overhead > lobby_hold_limit) continue;
      record.held_size += body.size() + frame_overhead;
    }
    (waits ? record.held : frames).push_back({peer, stream, std::move(body)});
  }
  return frames;
}

std::optional<IdentityKey> Sessions::admitted_peer(ConnectionId id) const {
  const auto known = records_.find(id);
  if (known == records_.end()) return std::nullopt;
  const Role role = known->second.role;
  if (role != Role::Contender && role != Role::Current && role != Role::Superseded) return std::nullopt;
  return known->second.handshake.peer;
}

void Sessions::on_closed(ConnectionId id) {
  // The extracted node keeps the record alive to the end of this function. A second call for the
  // same id finds nothing and returns.
  const auto record = records_.extract(id);
  if (!record) return;
  unconfirmed_.erase(id);
  // Has to precede the search below, where records_.at would throw for a contender whose record is
  // gone.
  contenders_.erase(id);
  closes_.erase(id);
  probes_.erase(id);

  const IdentityKey& peer = record.mapped().handshake.peer;
  if (record.mapped().role == Role::Current) {
    current_.erase(peer);
    context_.push_event(event::Disconnected{peer});
  }
  const auto contends = [&](const auto& entry) { return records_.at(entry.second).handshake.peer == peer; };
  // Guest status outlasts the session while another connection of the peer still contends to
  // replace it.
  if (!has_connection(peer) && std::ranges::none_of(contenders_.entries(), contends)) guests_.erase(peer);
}

void Sessions::close(ConnectionId id, CloseCode code) {
  if (Connection* connection = context_.node.connection(id)) connection->close(std::to_underlying(code));
  on_closed(id);
}

void Sessions::turn_away(Instant now, ConnectionId id, Micros grace) {
  Record& record = records_.at(id);
  // current_, contenders_ and unconfirmed_ are not touched, so the connection must be in none of
  // them, as after take_confirmed or in the lobby.
  record.role = Role::TurnedAway;
  record.held.clear();
  closes_.set(id, now + grace);
}

void Sessions::close_all(const IdentityKey& peer, CloseCode code) {
  for (const ConnectionId id : connections_of(peer)) close(id, code);
}

void Sessions::close_revealing(const Protect& protect) {
  // Collected first, because close erases from records_ and would invalidate the iterator of the
  // loop.
  std::vector<ConnectionId> revealing;
  for (const auto& [id, record] : records_) {
    const auto path = context_.node.connection_peer(id);
    if (path && path->is_direct() && !protect.may_reveal_ip_to_addr(record.handshake.peer, path->address)) {
      revealing.push_back(id);
    }
  }
  for (const ConnectionId id : revealing) close(id, CloseCode::Done);
}

bool Sessions::uses_binding(const BindingKey& key) const {
  return std::ranges::any_of(records_, [&](const auto& entry) {
    const Connection* connection = view(entry.first);
    return connection && connection->remote().relay_key == key;
  });
}

void Sessions::probe(Instant now, const IdentityKey& peer) {
  Connection* connection = peer_connection(peer);
  if (!connection) return;
  connection->ping();
  const ConnectionId id = current_.at(peer);
  // A new probe during a running one starts its time limit afresh.
  records_.at(id).probing_since = now;
  probes_.set(id, now + probe_interval);
}

// A session's unanswered_since is set by a pass that finds data in flight and cleared by a later
// one if something has arrived since. If it is set at 0 s and nothing comes back, a pass at 2 s
// reports the peer and probes it, and a pass at 11 s closes the session.
std::vector<IdentityKey> Sessions::maintain(Instant now) {
  tune_keepalives(now);

  std::vector<IdentityKey> gone_quiet;
  // Closed after the loop, since close erases from current_.
  std::vector<ConnectionId> dead;
  for (const auto& [peer, id] : current_) {
    Record& record = records_.at(id);
    if (record.unanswered_since && heard_since(id, *record.unanswered_since)) {
      record.unanswered_since.reset();
      record.quiet = false;
    }
    const Connection* connection = view(id);
    if (!connection || (record.unanswered_since && now - *record.unanswered_since > dead_after)) {
      dead.push_back(id);
    } else if (!record.unanswered_since) {
      if (connection->bytes_in_flight() > 0) record.unanswered_since = now;
    } else if (now - *record.unanswered_since > quiet_after && !std::exchange(record.quiet, true)) {
      // The exchange has just set `quiet`, so the peer is not reported again until it has been
      // heard from.
      gone_quiet.push_back(peer);
      probe(now, peer);
    }
  }
  for (const ConnectionId id : dead) close(id, CloseCode::Done);
  return gone_quiet;
}

void Sessions::tune_keepalives(Instant now) {
  if (context_.network.offline) return;
  KeepaliveLearner& learner = addresses_.keepalive();
  // Read once before the loop, so the silences noted below can affect the interval only from the
  // next pass.
  const Micros interval = learner.interval(now);
  for (const auto& [peer, id] : current_) {
    if (Connection* connection = context_.node.connection(id)) {
      learner.note_silence(connection->take_max_silence());
      connection->set_keepalive(interval);
    }
  }
}

void Sessions::tick(Instant now) {
  while (const auto id = closes_.pop_due(now)) close(*id, CloseCode::Done);
  while (const auto id = probes_.pop_due(now)) {
    const Instant since = records_.at(*id).probing_since;
    Connection* connection = context_.node.connection(*id);
    // A probe ends by not being queued again. If tick is punctual, pings go out every 0.3 s, the
    // last at 4.8 s, as 5.1 s is past the limit.
    if (!connection || heard_since(*id, since) || now - since >= probe_length) continue;
    connection->ping();
    probes_.set(*id, now + probe_interval);
  }
}

// maintain has no deadline here, so the caller must schedule it separately. A contender's deadline
// calls for take_verdict, which tick does not run.
Deadline Sessions::next_deadline() const { return earliest(contenders_.least(), closes_.least(), probes_.least()); }

}  // namespace tvq
