#include "tvq/transport/conn.hpp"

#include "tvq/foundation/queue.hpp"

namespace tvq {
namespace {

constexpr Micros stall_threshold = 10s;

Bytes encoded(const ConnFrame& frame) {
  WireWriter out;
  frame.encode(out);
  return out.take();
}

}  // namespace

Connection::Connection(Session session, const PacketPath& remote, Instant now, const ConnectionConfig& config,
                       RandomSource& random)
    : session_(std::move(session)),
      config_(config),
      remote_(remote),
      paths_(random),
      pacer_(now),
      last_send_(now),
      last_receive_(now),
      last_app_activity_(now),
      keepalive_interval_(config.keepalive_initial) {}

// What the application asks for.

void Connection::queue_stream_data(StreamId stream, ByteView data) {
  send_streams_.queue(stream, data);
  note_app_activity();
}

void Connection::send_datagram(std::uint64_t channel, ByteView data) {
  if (data.size() > max_datagram_size) return;
  if (datagrams_.size() >= max_queued_datagrams) datagrams_.pop_front();
  datagrams_.push_back({channel, to_bytes(data)});
  note_app_activity();
}

void Connection::note_remote_address(const PacketPath& path) {
  if (path != remote_) paths_.challenge(path);
}

void Connection::set_keepalive(Micros longest) {
  config_.keepalive_max = std::max(longest, config_.keepalive_initial);
  keepalive_interval_ = std::min(keepalive_interval_, config_.keepalive_max);
}

void Connection::close(std::uint64_t code) {
  pending_close_ = code;
  state_ = State::ClosedLocally;
}

std::optional<ConnEvent> Connection::poll_event() { return take_front(events_); }

bool Connection::is_stalled(Instant now) const {
  return bytes_in_flight() > 0 && last_receive_ < last_send_ && now > last_receive_ + stall_threshold;
}

ConnectionStats Connection::stats() const {
  ConnectionStats all = stats_;
  all.packets_lost = recovery_.counters().packets_lost;
  all.spurious_losses = recovery_.counters().spurious_losses;
  all.probe_timeouts = recovery_.counters().probe_timeouts;
  return all;
}

void Connection::note_app_activity() {
  last_app_activity_ = std::max(last_send_, last_receive_);
  keepalive_interval_ = config_.keepalive_initial;
}

// Receiving.

std::expected<void, Connection::PacketError> Connection::handle_packet(Instant now, const PacketPath& source,
                                                                       ByteView packet) {
  auto result = receive(now, source, packet);
  if (!result) ++stats_.bad_packets;
  return result;
}

std::expected<void, Connection::PacketError> Connection::receive(Instant now, const PacketPath& source,
                                                                 ByteView packet) {
  TVQ_TRY(opened, session_.open(packet));
  // No acknowledgement could name it.
  if (opened.number > wire::max_varint) return std::unexpected(DecodeError::Malformed);
  TVQ_TRY(frames, ConnFrame::decode_all(opened.plaintext));

  max_silence_ = std::max(max_silence_, now - last_send_);
  last_receive_ = now;
  stats_.bytes_received += packet.size();
  if (!largest_received_ || opened.number > *largest_received_) {
    largest_received_ = opened.number;
    // Only the newest packet tells where the peer is now; a late one may have come by a path that it has left.
    // What still comes by relay while both ends move to a direct path must not pull this end back.
    if (source != remote_ && (source.is_direct() || remote_.is_relayed())) paths_.on_packet_from(source);
  }

  Arrival arrival{now, source};
  for (const ConnFrame& frame : frames) std::visit([&](const auto& each) { apply(each, arrival); }, frame);

  // To acknowledge stream bytes that were not kept would leave a hole that the sender never fills.
  if (arrival.broke_rules && is_open()) {
    // Asking for the bytes again would only jam the rest, so both ends learn that they are lost.
    close(broken_rules_code);
    events_.emplace_back(conn::Closed{});
    return {};
  }
  if (!arrival.data_dropped) acks_.record(now, opened.number, arrival.ack_eliciting);
  return {};
}

void Connection::apply(const conn::Ping&, Arrival& arrival) { arrival.ack_eliciting = true; }

void Connection::apply(const conn::Ack& frame, Arrival& arrival) {
  if (frame.ranges.front().high < session_.next_packet_number()) settle(recovery_.on_ack(arrival.now, frame));
}

void Connection::apply(const conn::Stream& frame, Arrival& arrival) {
  arrival.ack_eliciting = true;
  note_app_activity();
  const auto reception = recv_streams_.receive(frame);
  if (reception.no_room) arrival.data_dropped = true;
  if (reception.too_many) arrival.broke_rules = true;
  if (reception.readable) events_.emplace_back(conn::StreamData{frame.id});
  if (reception.finished) events_.emplace_back(conn::StreamFinished{frame.id});
}

void Connection::apply(const conn::Datagram& frame, Arrival& arrival) {
  arrival.ack_eliciting = true;
  note_app_activity();
  events_.emplace_back(conn::DatagramReceived{frame.channel, to_bytes(frame.data)});
}

void Connection::apply(const conn::PathChallenge& frame, Arrival& arrival) {
  arrival.ack_eliciting = true;
  paths_.on_challenge(arrival.source, frame.token, !std::exchange(arrival.challenged, true));
}

void Connection::apply(const conn::PathResponse& frame, Arrival& arrival) {
  if (!paths_.on_response(arrival.source, frame.token)) return;
  remote_ = arrival.source;
  recovery_.on_path_changed();
  events_.emplace_back(conn::PathChanged{remote_});
}

void Connection::apply(const conn::Close& frame, Arrival&) {
  if (!is_open()) return;
  state_ = State::ClosedByPeer;
  events_.emplace_back(conn::Closed{frame.code});
}

void Connection::settle(const conn::Recovery::Outcome& outcome) {
  for (const conn::PacketContents& packet : outcome.acked) {
    for (const conn::StreamChunk& chunk : packet.chunks) send_streams_.on_acked(chunk);
  }
  for (const conn::PacketContents& packet : outcome.lost) {
    for (const conn::StreamChunk& chunk : packet.chunks) send_streams_.on_lost(chunk);
    if (packet.path_challenge) paths_.on_challenge_lost();
  }
  if (outcome.probe) probe_needed_ = true;
}

// Timers.

Deadline Connection::keepalive_deadline() const {
  // A ping that waits for the window must not hold the deadline in the past, or its owner would spin.
  return ping_needed_ ? Deadline{} : last_send_ + keepalive_interval_;
}

Deadline Connection::next_timeout() const {
  if (pending_close_) return last_send_;
  if (!is_open()) return std::nullopt;
  return earliest(last_receive_ + config_.idle_timeout, keepalive_deadline(), acks_.deadline(),
                  recovery_.next_timeout(), wants_paced_send() ? pacer_.next_send_time() : Deadline{});
}

void Connection::on_timeout(Instant now) {
  if (!is_open()) return;
  if (now >= last_receive_ + config_.idle_timeout) {
    state_ = State::ClosedIdle;
    events_.emplace_back(conn::Closed{});
    return;
  }
  settle(recovery_.on_timeout(now));

  if (const Deadline keepalive = keepalive_deadline(); keepalive && now >= *keepalive) {
    ping_needed_ = true;
    ++stats_.keepalives_sent;
    if (now >= last_app_activity_ + keepalive_interval_) {
      keepalive_interval_ = std::min(2 * keepalive_interval_, config_.keepalive_max);
    }
  }
}

// Sending.

bool Connection::wants_paced_send() const {
  return probe_needed_ || ((has_pending_data() || ping_needed_) && recovery_.window_has_room());
}

std::optional<Connection::Transmit> Connection::poll_transmit(Instant now) {
  if (const auto code = std::exchange(pending_close_, std::nullopt)) {
    return Transmit{remote_, seal(now, encoded(conn::Close{*code}), std::nullopt)};
  }
  if (!is_open()) return std::nullopt;
  if (const auto queued = paths_.take_frame()) return send_path_frame(now, *queued);
  return build_packet(now);
}

Connection::Transmit Connection::send_path_frame(Instant now, const conn::PathValidator::PathFrame& queued) {
  const bool is_challenge = std::holds_alternative<conn::PathChallenge>(queued.frame);
  return {queued.path, seal(now, encoded(queued.frame), conn::PacketContents{.path_challenge = is_challenge})};
}

std::optional<Connection::Transmit> Connection::build_packet(Instant now) {
  // Datagrams carry live media, which is better lost than late.
  const bool may_send = !datagrams_.empty() || (now >= pacer_.next_send_time() && wants_paced_send());
  const bool ack_due = acks_.deadline() && now >= *acks_.deadline();
  if (!may_send && !ack_due) return std::nullopt;

  WireWriter payload{Session::max_padded_size};
  if (auto ack = acks_.take_ack()) ConnFrame{std::move(*ack)}.encode(payload);
  const std::size_t ack_size = payload.size();
  conn::PacketContents contents = may_send ? write_data(payload) : conn::PacketContents{};
  if (payload.size() == ack_size) return Transmit{remote_, seal(now, payload.take(), std::nullopt)};

  Bytes packet = seal(now, payload.take(), std::move(contents));
  pacer_.on_sent(now, packet.size(), recovery_.congestion().pacing_rate(srtt()));
  return Transmit{remote_, std::move(packet)};
}

conn::PacketContents Connection::write_data(WireWriter& payload) {
  const std::size_t start = payload.size();
  conn::PacketContents contents;
  send_streams_.write_retransmissions(payload, contents.chunks);
  while (!datagrams_.empty() && payload.size() + datagrams_.front().data.size() <= max_datagram_size) {
    ConnFrame{conn::Datagram{datagrams_.front().channel, datagrams_.front().data}}.encode(payload);
    datagrams_.pop_front();
  }
  send_streams_.write_new_data(payload, contents.chunks);

  if (payload.size() == start && (ping_needed_ || probe_needed_)) ConnFrame{conn::Ping{}}.encode(payload);
  ping_needed_ = probe_needed_ = false;
  return contents;
}

Bytes Connection::seal(Instant now, Bytes payload, std::optional<conn::PacketContents> tracked) {
  auto [number, packet] = session_.seal(std::move(payload));
  ++stats_.packets_sent;
  stats_.bytes_sent += packet.size();
  last_send_ = now;
  if (tracked) recovery_.on_sent(now, number, packet.size(), !has_pending_data(), std::move(*tracked));
  return std::move(packet);
}

}  // namespace tvq
