#include "tvq/transport/node/connections.hpp"

#include "tvq/foundation/queue.hpp"

namespace tvq {
namespace {

/// The responder sends one to show that the handshake is over. It means nothing more.
bool is_confirmation(const ConnEvent& event) {
  const auto* datagram = std::get_if<conn::DatagramReceived>(&event);
  return datagram && datagram->channel == ConnectionTable::confirmation_channel && datagram->data.empty();
}

}  // namespace

Connection& ConnectionTable::add(Instant now, ConnectionId id, Connection connection, Bytes completion) {
  if (!completion.empty()) completion_resends_.set(id, now + config_.resend_interval);
  Entry& entry = entries_.try_emplace(id, std::move(connection), std::move(completion)).first->second;
  wake(id, entry);
  return entry.connection;
}

const Connection* ConnectionTable::find(ConnectionId id) const {
  const auto entry = entries_.find(id);
  return entry == entries_.end() ? nullptr : &entry->second.connection;
}

Connection* ConnectionTable::touch(ConnectionId id) {
  const auto entry = entries_.find(id);
  if (entry == entries_.end()) return nullptr;
  wake(id, entry->second);
  return &entry->second.connection;
}

void ConnectionTable::wake(ConnectionId id, Entry& entry) {
  if (!std::exchange(entry.in_rotation, true)) rotation_.push_back(id);
}

// A connection without a deadline has ended, and is due for removal.
void ConnectionTable::schedule(Instant now, ConnectionId id, const Connection& connection) {
  timeouts_.set(id, connection.next_timeout().value_or(now));
}

void ConnectionTable::drain_events(ConnectionId id, Connection& connection) {
  while (auto event = connection.poll_event()) {
    if (!is_confirmation(*event)) out_.raise(node::ConnectionEvent{id, std::move(*event)});
  }
}

void ConnectionTable::on_packet(Instant now, const PacketPath& path, ConnectionId id, ByteView packet) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  if (!entry.connection.handle_packet(now, path, packet)) return;

  if (!std::exchange(entry.completion, {}).empty()) completion_resends_.erase(id);
  drain_events(id, entry.connection);
  wake(id, entry);
}

void ConnectionTable::resend_completions(Instant now) {
  while (const auto id = completion_resends_.pop_due(now)) {
    const Entry& entry = entries_.at(*id);
    // A connection may be closed because its path reveals too much; nothing but its farewell goes there then.
    if (!entry.connection.is_open()) continue;
    out_.send_on_path(entry.connection.remote(), entry.completion);
    completion_resends_.set(*id, now + 2 * config_.resend_interval);
  }
}

std::vector<ConnectionId> ConnectionTable::maintain(Instant now) {
  resend_completions(now);
  for (const ConnectionId id : rotation_) schedule(now, id, entries_.at(id).connection);

  std::vector<ConnectionId> ended;
  while (const auto id = timeouts_.pop_due(now)) {
    Entry& entry = entries_.at(*id);
    entry.connection.on_timeout(now);
    drain_events(*id, entry.connection);
    if (entry.connection.next_timeout()) {
      wake(*id, entry);
      continue;
    }
    if (entry.in_rotation) std::erase(rotation_, *id);
    completion_resends_.erase(*id);
    entries_.erase(*id);
    ended.push_back(*id);
  }
  return ended;
}

Deadline ConnectionTable::next_timer() const {
  Deadline next = earliest(timeouts_.least(), completion_resends_.least());
  for (const ConnectionId id : rotation_) next = earliest(next, find(id)->next_timeout());
  return next;
}

std::optional<Transmit> ConnectionTable::poll_transmit(Instant now) {
  while (const auto id = take_front(rotation_)) {
    Entry& entry = entries_.at(*id);
    if (auto sent = entry.connection.poll_transmit(now)) {
      rotation_.push_back(*id);
      return node::on_path(sent->path, std::move(sent->packet));
    }
    entry.in_rotation = false;
    schedule(now, *id, entry.connection);
  }
  return std::nullopt;
}

}  // namespace tvq
