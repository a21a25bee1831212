#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvq-call/chain.hpp"

namespace tvq::call {

inline constexpr std::size_t stage_max_publishers = 32;
inline constexpr std::size_t stage_max_invited = 32;

struct StagePublisher {
  MemberId id;
  /// The upper bits of the key id in this publisher's frames.
  std::uint64_t sender_index = 0;
  /// Base64 of the key that signs its media.
  std::string signing_key;

  bool operator==(const StagePublisher&) const = default;
};

struct StageContent {
  std::string meeting_id;
  /// The roster's version.
  std::uint64_t version = 0;
  /// The host that signed the card.
  MemberId host;
  std::vector<StagePublisher> publishers;
  /// Viewers invited to the stage.
  MemberList invited;

  /// {"m", "v", "h", "p", "r"}, as replies show it. Not the signed text.
  [[nodiscard]] Json to_json() const;

  bool operator==(const StageContent&) const = default;
};

/// The host-signed list of who may publish media: what viewers hold in place of the roster.
struct StageCard {
  /// JSON text, verified exactly as it was received.
  std::string content;
  /// Base64.
  std::string signature;

  /// {"c", "s"}.
  [[nodiscard]] static std::optional<StageCard> from_json(const Json& value);
  [[nodiscard]] Json to_json() const;

  /// Reads a card's content without checking who signed it.
  [[nodiscard]] static std::optional<StageContent> parse_content(std::string_view text);

  bool operator==(const StageCard&) const = default;
};

/// The content of a card of this meeting that its host signed. With an empty chain that is the invite's host;
/// otherwise the chain's last signer or one of its successors, who signs its first card as it takes over.
[[nodiscard]] std::optional<StageContent> verify_stage_record(const StageCard& card, std::string_view meeting_id,
                                                              ByteView invite_host_key, const Chain& chain);

}  // namespace tvq::call
