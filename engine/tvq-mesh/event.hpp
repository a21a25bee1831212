#pragma once

#include "tvq-mesh/bundle.hpp"

// The records of people who meet in one place: their room, their presence and a call for help.
namespace tvq::mesh {

/// A chat for everybody who has seen its invite.
struct EventRoom {
  static constexpr std::size_t max_name_chars = 60;
  /// How far ahead an invite's expiry may lie.
  static constexpr Micros max_lifetime = 73h;

  /// Cleans the name.
  [[nodiscard]] static EventRoom create(std::string_view name, UnixSeconds expiry, RandomSource& random);
  /// Nothing for an invite that has expired, too.
  [[nodiscard]] static std::optional<EventRoom> parse_invite_text(std::string_view text, UnixSeconds now);
  [[nodiscard]] std::string invite_text() const;

  [[nodiscard]] ConvId id() const;
  [[nodiscard]] MeshKeyEntry key_entry() const;

  Secret<32> secret;
  UnixSeconds expiry;
  std::string name;
};

/// Lets a contact, and nobody else, recognise us.
using PresenceTag = FixedBytes<6, struct PresenceTagTag>;

/// How often presence tags change.
constexpr Micros presence_epoch = 120s;

[[nodiscard]] PresenceTag presence_tag(const Secret<32>& key, Instant now);

namespace presence {

/// Whether the tag is this key's, of this epoch or the one before.
[[nodiscard]] bool match_tag(const PresenceTag& tag, const Secret<32>& key, Instant now);

}  // namespace presence

struct SosMessage {
  static constexpr std::size_t max_text_chars = 140;

  /// Clamps the position and cleans the text.
  [[nodiscard]] Bytes encode() const;

  Instant time;
  /// In degrees.
  double latitude = 0;
  double longitude = 0;
  std::uint16_t accuracy = 0;
  std::string text;
};

}  // namespace tvq::mesh
