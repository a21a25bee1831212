#pragma once

#include <set>

#include "tvq/foundation/ids.hpp"

/// Polls, GIFs and stage lists travel as ordinary message bodies; this is all the engine computes with them.
namespace tvq::rich {

struct Poll {
  std::size_t option_count = 0;
  bool multiple_choice = false;
};

struct Vote {
  /// Option indexes; none withdraws the voter's earlier choice.
  std::vector<std::uint8_t> choices;
  IdentityKey voter;
  std::uint64_t time = 0;
  MessageId id;
};

struct Tally {
  /// For each option, those who chose it in ascending order of their keys; its count is the length of that list.
  std::vector<std::vector<IdentityKey>> voters;
  /// How many people were counted.
  std::uint32_t total = 0;
  bool closed = false;
};

/// Counts each eligible voter's last valid vote, by time and then by id. A vote after `closed_at`, with an unknown
/// option, or with several options in a single-choice poll is passed over as a whole.
[[nodiscard]] Tally tally_poll(const Poll& poll, std::span<const Vote> votes, const std::set<IdentityKey>& eligible,
                               std::optional<std::uint64_t> closed_at);

struct GifInfo {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint32_t frames = 0;

  friend bool operator==(const GifInfo&, const GifInfo&) = default;
};

/// Walks a file's blocks without decoding a pixel. The trailer may be missing; a block may not be cut short.
[[nodiscard]] std::optional<GifInfo> probe_gif(ByteView file);

/// Up to 32 distinct keys from the first 64 texts; whatever is not a key in hex is skipped.
[[nodiscard]] std::vector<IdentityKey> parse_key_list(std::span<const std::string_view> texts);

constexpr std::size_t max_stage_size = 9;

/// Puts a member on a stage list or takes it off. False when the list is full.
[[nodiscard]] bool set_list_item(std::vector<std::string>& list, std::string_view item, bool on);

}  // namespace tvq::rich
