#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tvq-call/swarm/pacer.hpp"
#include "tvq-call/swarm/pieces.hpp"
#include "tvq-call/swarm/swarm.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq::call {

struct SwarmOptions {
  std::string meeting_id;
  /// The engine's own identity, which seeds the member's random draws.
  IdentityKey self;
  /// The host's call identity, on the host alone. With a base key it makes the member the seed.
  std::optional<CallIdentity> host;
  /// The key that signs the stream; taken from `host` when that is given.
  IdentityKey host_key;
  /// The first SFrame base key. A viewer without one waits for a key frame.
  std::optional<SecretBytes> base_key;
  std::uint64_t kid = 0;
  std::uint32_t epoch = 0;
  SwarmConfig config;
};

struct SwarmPeer {
  IdentityKey id;
  NeighbourTraits traits;
};

struct SwarmTraffic {
  std::uint64_t frames_in = 0;
  std::uint64_t frames_out = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t pieces_in = 0;
  std::uint64_t pieces_out = 0;
  std::uint64_t published = 0;
  std::uint64_t delivered_layers = 0;
  std::uint64_t delivered_bytes = 0;
  std::uint64_t bad_frames = 0;
};

struct SwarmStats : SwarmCounters, SwarmTraffic {
  Tier tier = 0;
  bool relays = false;
  std::size_t neighbours = 0;
  /// The memory that the neighbours' records take.
  std::size_t neighbour_bytes = 0;
  /// Pieces waiting for the pacer.
  std::size_t queued_bytes = 0;
  /// Segments held, whole or in part.
  std::size_t held_bytes = 0;
};

/// A seed or a viewer of the segment swarm, from bytes in to bytes out; only sockets and timers are left to its owner.
///
/// The owner calls `tick` every `tick_interval`, follows every call with `take_sends`, passes `take_view_chunks`
/// to the page, and calls `release_pieces` while `has_pieces`.
class SwarmMember {
 public:
  static constexpr Millis tick_interval{20};

  SwarmMember(const SwarmOptions& options, Instant now);

  void on_message(Instant now, const IdentityKey& from, ByteView message);

  /// A datagram from the page. On the seed, the chunk that completes a layer publishes it.
  void on_page_datagram(Instant now, ByteView datagram);

  void tick(Instant now);

  /// Seals with a new key and tells the neighbours. False unless this is the seed and the key has 32 bytes.
  bool publish_swarm_key(std::uint32_t epoch, ByteView base_key, std::uint64_t kid);

  /// Returns the number of neighbours after the change.
  std::size_t set_swarm_peers(std::span<const SwarmPeer> add, std::span<const IdentityKey> drop);

  /// Returns the tier now pulled.
  Tier set_max_tier(Tier requested) { return swarm_.set_max_tier(requested); }

  /// Every message but pieces.
  [[nodiscard]] std::vector<SwarmSend> take_sends();
  [[nodiscard]] std::vector<Bytes> take_view_chunks();
  [[nodiscard]] bool has_pieces() const { return pacer_.queued_bytes() > 0; }
  [[nodiscard]] std::vector<SwarmSend> release_pieces(Instant now, const ConnectionBacklog& backlog_of);

  /// Whether the peer was ever a neighbour: how a packet finds its swarm when several are open.
  [[nodiscard]] bool knows(const IdentityKey& peer) const { return peer_indexes_.contains(peer); }
  [[nodiscard]] SwarmStats stats() const;

 private:
  void handle(Instant now, PeerIndex from, const SwarmHave& have);
  void handle(Instant now, PeerIndex from, const SwarmWant& want);
  void handle(Instant now, PeerIndex from, const SwarmRefuse& refuse);
  void handle(Instant now, PeerIndex from, const SwarmPiece& piece);
  void handle(Instant now, std::optional<PeerIndex> from, const KeyFrame& frame);

  void pull_and_play(Millis clock);
  void deliver(SegmentId id);
  void on_stored(Instant now, SegmentSeq seq);
  void announce(Millis clock, SegmentSeq first, SegmentSeq last);
  void send(PeerIndex to, Bytes message, bool reliable = true);
  PeerIndex intern_peer(const IdentityKey& peer);

  [[nodiscard]] Millis uptime(Instant now) const;
  [[nodiscard]] Millis swarm_clock(Instant now) const;

  Instant opened_;
  /// From uptime to the swarm clock. A viewer sets it once, from the first announcement; the seed never does.
  std::optional<Millis> clock_offset_;
  Millis next_pull_{};
  Millis next_announcement_{};

  Swarm swarm_;
  Mulberry32 draws_;
  std::optional<SwarmSealer> sealer_;  // on the seed
  std::optional<KeyFrame> key_frame_;  // the newest
  /// The peers that asked for a segment since the newest key frame, and were handed it then.
  std::set<PeerIndex> keyed_;
  std::optional<SegmentSeq> top_seq_;

  std::vector<IdentityKey> peers_;
  std::map<IdentityKey, PeerIndex> peer_indexes_;
  PieceAssembler pieces_;
  ChunkAssembler chunks_;
  PiecePacer pacer_;

  std::vector<SwarmSend> sends_;
  std::vector<Bytes> view_chunks_;
  SwarmTraffic traffic_;
};

}  // namespace tvq::call
