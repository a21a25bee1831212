#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tvq-call/millis.hpp"

namespace tvq::call {

/// Edge nodes name each other by the lower-case hex of their engine identities.
using PeerName = std::string;
using PeerNames = std::vector<PeerName>;

/// What a parent sends a child: the top video layer, the lowest one, or no video. All three get audio.
enum class SlotKind : std::uint8_t { Full, Low, Audio };

/// The largest spare count that a node reports or believes.
inline constexpr std::uint32_t max_spare = 100'000;

struct EdgeChild {
  /// When the child last spoke, on the node's clock.
  Millis seen{};
  /// How many more full viewers its subtree can take.
  std::uint32_t spare = 0;
  SlotKind slot = SlotKind::Full;
  /// It needs the lowest video layer as well, for viewers below it.
  bool lo = false;
};

using EdgeChildren = std::map<PeerName, EdgeChild>;

/// How many viewers a node's uplink can carry, and how many it carries now.
struct EdgeCapacity {
  double upload_kbps = 0;
  /// Share of the uplink that video may fill; by default it depends on `super_relay`.
  std::optional<double> upload_share;
  /// A metered node never uploads.
  bool metered = false;
  bool super_relay = false;
  EdgeChildren children;

  [[nodiscard]] double budget() const;
  [[nodiscard]] double load_kbps() const;
  [[nodiscard]] std::size_t max_children() const;

  /// The video slot that a joiner would get.
  [[nodiscard]] std::optional<SlotKind> room(bool wants_low) const;
  [[nodiscard]] bool audio_room() const;
  /// The slot that a hello gets. An orphan hears the stream again after one hop, even from a full relay.
  [[nodiscard]] std::optional<SlotKind> room_for(bool wants_low, bool failing_over) const;

  /// How many more full viewers this node and its live children can take.
  [[nodiscard]] std::uint32_t spare(Millis now) const;
  [[nodiscard]] PeerNames dead_children(Millis now) const;
  /// Where to send a joiner that does not fit: a few of the roomiest children, then `extra`.
  [[nodiscard]] PeerNames redirect_targets(Millis now, const PeerNames& extra) const;
};

}  // namespace tvq::call
