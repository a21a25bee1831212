#pragma once

#include <map>

#include "tvq/transport/congestion.hpp"
#include "tvq/transport/conn/send_streams.hpp"

namespace tvq::conn {

/// What must be dealt with once a packet's fate is known.
struct PacketContents {
  std::vector<StreamChunk> chunks;
  bool path_challenge = false;
};

/// Follows the packets in flight and decides which are lost, after RFC 9002: by packet threshold, time threshold and
/// probe time-out. Both thresholds widen when a packet that was given up turns out to have arrived.
class Recovery {
 public:
  struct Outcome {
    std::vector<PacketContents> acked;
    std::vector<PacketContents> lost;
    bool probe = false;  ///< The peer has gone quiet: send something, whatever the window says.
  };

  struct Counters {
    std::uint64_t packets_lost = 0;
    std::uint64_t spurious_losses = 0;
    std::uint64_t probe_timeouts = 0;
  };

  /// For packets that elicit an acknowledgement only.
  void on_sent(Instant now, std::uint64_t number, std::size_t size, bool app_limited, PacketContents contents);

  [[nodiscard]] Outcome on_ack(Instant now, const Ack& ack);
  [[nodiscard]] Outcome on_timeout(Instant now);
  [[nodiscard]] Deadline next_timeout() const;

  void on_path_changed() { congestion_.reset(); }

  [[nodiscard]] bool window_has_room() const {
    return bytes_in_flight_ + Congestion::packet_size <= congestion_.window();
  }

  [[nodiscard]] Micros probe_timeout() const;
  [[nodiscard]] std::uint64_t bytes_in_flight() const { return bytes_in_flight_; }
  [[nodiscard]] const Congestion& congestion() const { return congestion_; }
  [[nodiscard]] Micros smoothed_rtt() const { return rtt_.smoothed(); }
  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  struct SentPacket {
    PacketContents contents;
    DeliverySample sample;
    Instant sent_time;
    std::size_t size;
  };

  struct LostRecord {
    std::uint64_t largest_acked;
    std::size_t size;
  };

  void forgive_spurious_losses(const AckRange& range);
  void detect_lost(Instant now, Outcome& outcome);
  void give_up_oldest(Outcome& outcome);
  [[nodiscard]] Micros loss_delay() const;

  std::map<std::uint64_t, SentPacket> sent_;
  std::map<std::uint64_t, LostRecord> lost_memory_;
  std::uint64_t bytes_in_flight_ = 0;
  std::optional<std::uint64_t> largest_acked_;
  std::uint64_t reorder_threshold_ = 3;
  int time_threshold_eighths_ = 1;
  unsigned probe_backoff_ = 0;
  RttEstimator rtt_;
  Congestion congestion_;
  Counters counters_;
};

}  // namespace tvq::conn
