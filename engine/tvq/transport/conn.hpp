#pragma once

#include "tvq/session/session.hpp"
#include "tvq/transport/conn/ack_tracker.hpp"
#include "tvq/transport/conn/path_validator.hpp"
#include "tvq/transport/conn/recovery.hpp"
#include "tvq/transport/conn/recv_streams.hpp"
#include "tvq/transport/conn/send_streams.hpp"

namespace tvq {

struct ConnectionConfig {
  /// The keepalive interval returns to this whenever data moves, and doubles up to `keepalive_max` while none does.
  Micros keepalive_initial = 15s;
  Micros keepalive_max = 240s;
  Micros idle_timeout = 600s;
  /// Not enforced here: senders of bulk data ask `Connection::is_backlogged`.
  std::uint64_t stream_backlog_limit = 8 << 20;
};

namespace conn {

struct PathChanged {
  PacketPath path;
};

/// `Connection::take_received` has more for this stream.
struct StreamData {
  StreamId stream;
};

struct StreamFinished {
  StreamId stream;
};

struct DatagramReceived {
  std::uint64_t channel;
  Bytes data;
};

/// Not raised when this side closes.
struct Closed {
  /// Nothing after the idle time-out, or when the peer broke the rules and this end closed the connection.
  std::optional<std::uint64_t> peer_code;
};

}  // namespace conn

using ConnEvent =
    std::variant<conn::PathChanged, conn::StreamData, conn::StreamFinished, conn::DatagramReceived, conn::Closed>;

struct ConnectionStats {
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t packets_lost = 0;
  std::uint64_t spurious_losses = 0;
  std::uint64_t probe_timeouts = 0;
  std::uint64_t keepalives_sent = 0;
  std::uint64_t bad_packets = 0;
};

/// An encrypted, congestion-controlled connection to one peer, carrying reliable byte streams and unreliable datagrams.
///
/// After any call that changes it, its owner takes packets from `poll_transmit` and events from `poll_event` until
/// they run out, and does so again, after `on_timeout`, when `next_timeout` comes.
class Connection {
 public:
  static constexpr std::size_t max_datagram_size = 1174;
  static constexpr std::size_t max_queued_datagrams = 256;
  /// Sent when the peer breaks the rules of the connection, as when it opens too many streams.
  static constexpr std::uint64_t broken_rules_code = 1;

  enum class State : std::uint8_t { Open, ClosedIdle, ClosedByPeer, ClosedLocally };

  using PacketError = std::variant<SessionError, DecodeError>;

  struct Transmit {
    PacketPath path;
    Bytes packet;
  };

  /// `random` must outlive the connection.
  Connection(Session session, const PacketPath& remote, Instant now, const ConnectionConfig& config,
             RandomSource& random);

  /// A bad packet is counted and changes nothing else.
  std::expected<void, PacketError> handle_packet(Instant now, const PacketPath& source, ByteView packet);

  [[nodiscard]] std::optional<Transmit> poll_transmit(Instant now);
  [[nodiscard]] std::optional<ConnEvent> poll_event();

  /// Nothing once the connection is closed and has said so: it can then be dropped.
  [[nodiscard]] Deadline next_timeout() const;
  void on_timeout(Instant now);

  /// A peer accepts `conn::RecvStreams::max_streams` different ids.
  void queue_stream_data(StreamId stream, ByteView data);
  [[nodiscard]] Bytes take_received(StreamId stream) { return recv_streams_.take(stream); }

  /// Goes out ahead of pacing and the window. An oversized one is dropped; a full queue drops its oldest.
  void send_datagram(std::uint64_t channel, ByteView data);

  /// Moves to `path` if the peer answers there.
  void note_remote_address(const PacketPath& path);

  /// Asks the peer for a sign of life.
  void ping() { ping_needed_ = true; }

  /// Replaces `keepalive_max` by what the network is known to bear, but not below `keepalive_initial`.
  void set_keepalive(Micros longest);

  /// Tells the peer with one last packet. Whatever has not been delivered is lost.
  void close(std::uint64_t code);

  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] bool is_open() const { return state_ == State::Open; }
  [[nodiscard]] const PacketPath& remote() const { return remote_; }
  [[nodiscard]] const ConnectionConfig& config() const { return config_; }

  [[nodiscard]] bool has_pending_data() const { return !datagrams_.empty() || send_streams_.has_pending(); }
  [[nodiscard]] std::uint64_t unacked(StreamId stream) const { return send_streams_.unacked(stream); }
  [[nodiscard]] bool is_backlogged(StreamId stream) const { return unacked(stream) >= config_.stream_backlog_limit; }

  /// Packets are out, and nothing has come back for ten seconds.
  [[nodiscard]] bool is_stalled(Instant now) const;

  /// The longest time from a send to a later receive since the last call: a NAT binding has lived at least that long.
  [[nodiscard]] Micros take_max_silence() { return std::exchange(max_silence_, {}); }

  [[nodiscard]] Instant last_receive() const { return last_receive_; }
  [[nodiscard]] Micros keepalive_interval() const { return keepalive_interval_; }
  [[nodiscard]] Micros srtt() const { return recovery_.smoothed_rtt(); }
  [[nodiscard]] Micros probe_timeout() const { return recovery_.probe_timeout(); }
  [[nodiscard]] std::uint64_t bytes_in_flight() const { return recovery_.bytes_in_flight(); }
  [[nodiscard]] std::uint64_t congestion_window() const { return recovery_.congestion().window(); }
  [[nodiscard]] ConnectionStats stats() const;

 private:
  struct QueuedDatagram {
    std::uint64_t channel;
    Bytes data;
  };

  /// What the frames of one received packet add up to.
  struct Arrival {
    Instant now;
    const PacketPath& source;
    bool ack_eliciting = false;
    bool challenged = false;
    bool data_dropped = false;
    bool broke_rules = false;
  };

  std::expected<void, PacketError> receive(Instant now, const PacketPath& source, ByteView packet);
  void apply(const conn::Ping& frame, Arrival& arrival);
  void apply(const conn::Ack& frame, Arrival& arrival);
  void apply(const conn::Stream& frame, Arrival& arrival);
  void apply(const conn::Datagram& frame, Arrival& arrival);
  void apply(const conn::PathChallenge& frame, Arrival& arrival);
  void apply(const conn::PathResponse& frame, Arrival& arrival);
  void apply(const conn::Close& frame, Arrival& arrival);
  void settle(const conn::Recovery::Outcome& outcome);

  [[nodiscard]] bool wants_paced_send() const;
  [[nodiscard]] std::optional<Transmit> build_packet(Instant now);
  [[nodiscard]] conn::PacketContents write_data(WireWriter& payload);
  [[nodiscard]] Transmit send_path_frame(Instant now, const conn::PathValidator::PathFrame& queued);
  [[nodiscard]] Bytes seal(Instant now, Bytes payload, std::optional<conn::PacketContents> tracked);

  [[nodiscard]] Deadline keepalive_deadline() const;
  void note_app_activity();

  Session session_;
  ConnectionConfig config_;
  PacketPath remote_;
  State state_ = State::Open;
  std::optional<std::uint64_t> pending_close_;

  conn::PathValidator paths_;
  conn::AckTracker acks_;
  conn::Recovery recovery_;
  Pacer pacer_;
  conn::SendStreams send_streams_;
  conn::RecvStreams recv_streams_;
  std::deque<QueuedDatagram> datagrams_;
  std::deque<ConnEvent> events_;

  std::optional<std::uint64_t> largest_received_;
  bool ping_needed_ = false;
  bool probe_needed_ = false;

  Instant last_send_;
  Instant last_receive_;
  Instant last_app_activity_;
  Micros keepalive_interval_;
  Micros max_silence_{};
  ConnectionStats stats_;
};

}  // namespace tvq
