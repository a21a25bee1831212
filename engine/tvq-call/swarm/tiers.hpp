#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tvq::call {

/// One rendition of a segment: 0 is audio, 1 to 3 are 180p, 360p and 720p video. The video layers are alternatives,
/// not increments.
using Layer = std::uint8_t;
/// The quality that a viewer aims for: audio, and the video layer of the same number.
using Tier = std::uint8_t;
/// Bit `l` stands for layer `l`.
using LayerMask = std::uint8_t;

inline constexpr Layer layer_count = 4;
inline constexpr Layer audio_layer = 0;
inline constexpr Tier sd_tier = 2;
inline constexpr Tier top_tier = layer_count - 1;

/// The rate of each tier, audio included.
inline constexpr std::array<std::uint32_t, layer_count> tier_kbps{40, 190, 540, 1540};

constexpr LayerMask layer_bit(Layer layer) { return static_cast<LayerMask>(1U << layer); }
constexpr bool has_layer(LayerMask mask, Layer layer) { return (mask & layer_bit(layer)) != 0; }

/// The nominal size of one second of a layer.
constexpr std::size_t layer_bytes(Layer layer) {
  constexpr std::size_t bytes_per_kbit = 125;
  return (layer == audio_layer ? tier_kbps[0] : tier_kbps.at(layer) - tier_kbps[0]) * bytes_per_kbit;
}

/// The layers to fetch. A relay above SD fetches SD too, so that viewers capped there find holders.
[[nodiscard]] LayerMask pull_layers(Tier tier, bool relays);

/// The best layer up to `tier` among those held; nothing plays without audio.
[[nodiscard]] std::optional<Layer> played_tier(LayerMask held, Tier tier);

/// Picks the tier to pull: down at the first trouble, up only after a run of clean segments.
class TierControl {
 public:
  /// `usable_kbps` is the download rate that the stream may count on.
  explicit TierControl(double usable_kbps);

  [[nodiscard]] Tier tier() const { return tier_; }

  /// Caps the tier at `requested`, or at what the line allows if that is less.
  void set_max_tier(Tier requested);

  /// Takes in one segment's fate, and the rate at which it came.
  void report(bool on_time, double kbps);

 private:
  Tier line_tier_;
  Tier max_tier_;
  Tier tier_;
  std::uint32_t clean_ = 0;
};

}  // namespace tvq::call
