#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include "tvq-call/mulberry32.hpp"
#include "tvq-call/swarm/keys.hpp"
#include "tvq-call/swarm/neighbour.hpp"
#include "tvq-call/swarm/wire.hpp"

namespace tvq::call {

struct SwarmConfig {
  double upload_kbps = 0;
  double down_kbps = 2000;
  std::uint64_t audience = 2;
  bool metered = false;
  bool desktop = false;
  /// The user switched relaying off.
  bool relay_off = false;

  [[nodiscard]] bool relays() const { return !metered && !relay_off; }
  /// The part of the uplink that relaying may use; 0 for a member that does not relay.
  [[nodiscard]] double relay_kbps() const;
  /// How many neighbours suit the audience: about its logarithm.
  [[nodiscard]] std::uint32_t neighbours_wanted() const;
};

struct SwarmCounters {
  /// Segments played, by their best layer.
  std::array<std::uint64_t, layer_count> played{};
  std::uint64_t served = 0;
  std::uint64_t served_bytes = 0;
  std::uint64_t choked = 0;
  std::uint64_t refused_metered = 0;
  std::uint64_t verified = 0;
  std::uint64_t rejected = 0;
  std::uint64_t fallback = 0;
  std::uint64_t stalls = 0;
};

/// The decisions of one member of a pull swarm: whom to ask for which segment, whom to serve, and what plays.
///
/// Every `now` is a reading of the swarm clock, on which segment n is published at n seconds.
class Swarm {
 public:
  static constexpr Millis play_delay{4000};
  /// A holder with a longer upload backlog neither is asked nor serves.
  static constexpr Millis choke_limit{400};

  struct Request {
    SegmentId id;
    PeerIndex from = 0;

    bool operator==(const Request&) const = default;
  };

  struct Playback {
    SegmentSeq seq = 0;
    /// The best layer that arrived in time; none is a stall.
    std::optional<Layer> layer;
    /// That layer is below the tier aimed for.
    bool fallback = false;

    bool operator==(const Playback&) const = default;
  };

  Swarm(SwarmConfig config, SwarmKeyRing keys, SegmentSeq first = 0);

  /// Makes `seq` the next segment to play.
  void start_at(SegmentSeq seq) { next_ = seq; }

  /// Returns the tier now pulled.
  Tier set_max_tier(Tier requested);

  /// A peer that is a neighbour already stays as it is.
  void add_neighbour(PeerIndex index, NeighbourTraits traits);
  void drop_neighbour(PeerIndex index);
  [[nodiscard]] bool is_neighbour(PeerIndex index) const;
  [[nodiscard]] const std::vector<Neighbour>& neighbours() const { return neighbours_; }

  void on_have(PeerIndex from, SegmentSeq seq, LayerMask layers, Millis busy_until);
  void on_refuse(PeerIndex from, SegmentId id, Millis busy_until);

  /// Hands out a held segment, valid until the store changes, and books its upload time.
  [[nodiscard]] std::expected<const Segment*, RefuseReason> serve_want(Millis now, SegmentId id);
  /// How long the uplink is booked for.
  [[nodiscard]] Millis upload_backlog(Millis now) const;
  /// Replaces the booked time with that of the bytes really waiting.
  void set_queued_bytes(Millis now, std::size_t bytes);

  /// Stores a segment if the host signed it. A neighbour is dropped at its second forgery.
  bool accept_segment(PeerIndex from, Segment segment);
  /// Stores the seed's own segment.
  void store_segment(Segment segment);
  /// Keeps only the segments that a viewer could still ask for. Playing does this as it goes; a member that does not
  /// play has to call it.
  void prune_behind_newest();

  /// The layers of `seq` to announce; none for a member that does not relay.
  [[nodiscard]] LayerMask have_mask(SegmentSeq seq) const;

  /// Picks a holder for each layer that is still missing from the segments about to play.
  [[nodiscard]] std::vector<Request> schedule_wants(Millis now, Mulberry32& draws);
  [[nodiscard]] std::vector<Playback> play_due(Millis now);
  /// A held layer, decrypted.
  [[nodiscard]] std::optional<Bytes> played_segment(SegmentId id) const;

  /// The relays that a seed sends each fresh segment to unasked: the nearest, as many as its uplink can feed.
  [[nodiscard]] std::vector<PeerIndex> push_targets() const;

  /// Makes the frame's key the current one if the host signed it.
  bool accept_key_frame(const KeyFrame& frame) { return keys_.accept_key_frame(frame); }

  [[nodiscard]] const SwarmConfig& config() const { return config_; }
  [[nodiscard]] const SwarmCounters& counters() const { return counters_; }
  [[nodiscard]] Tier tier() const { return tiers_.tier(); }
  [[nodiscard]] std::size_t stored_bytes() const;

 private:
  struct Pending {
    Millis asked_at{};
    PeerIndex from = 0;
  };

  Neighbour* find(PeerIndex index);
  Neighbour* pick_holder(Millis now, SegmentId id, Mulberry32& draws);
  Playback play_next();
  [[nodiscard]] LayerMask held_layers(SegmentSeq seq) const;
  void drop_segments_behind(SegmentSeq seq, SegmentSeq kept);

  SwarmConfig config_;
  SwarmKeyRing keys_;
  TierControl tiers_;
  std::vector<Neighbour> neighbours_;
  std::map<SegmentId, Segment> store_;
  std::map<SegmentId, Pending> pending_;
  std::map<SegmentSeq, Tier> tier_memory_;  // a segment keeps the tier at which it was first scheduled
  SegmentSeq next_;
  Millis upload_busy_until_{};
  SwarmCounters counters_;
};

}  // namespace tvq::call
