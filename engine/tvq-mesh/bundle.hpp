#pragma once

#include <variant>

#include "tvq-mesh/ids.hpp"
#include "tvq/foundation/crypto.hpp"

namespace tvq::mesh {

/// A contact, or a group or event room.
using Destination = std::variant<IdentityKey, ConvId>;

enum class KeyClass : std::uint8_t {
  Pairwise = 1,  ///< Two hold the key. Bundles are unsigned, spread on a budget and acknowledged.
  Shared = 2,    ///< Many hold the key. Bundles are signed and go to everybody.
  Reserved = 3,  ///< Handled like `Shared`.
};

/// The key of everybody who may read a destination's bundles.
struct MeshKeyEntry {
  Destination dest;
  KeyClass key_class = KeyClass::Pairwise;
  Secret<32> key;
};

/// Whole days since 1970.
[[nodiscard]] constexpr std::uint64_t day_of(Instant moment) { return unix_millis(moment) / to_millis(24h); }

[[nodiscard]] DestinationTag destination_tag(const MeshKeyEntry& entry, std::uint64_t day);
[[nodiscard]] AckToken bundle_ack_token(const MeshKeyEntry& entry, const BundleId& id);
[[nodiscard]] AckCommitment commitment_of(const AckToken& token);
[[nodiscard]] HopToken hop_hash(const HopToken& token);

/// How far a new bundle may go.
struct Reach {
  std::uint32_t lifetime_s = 0;
  std::uint8_t hop_limit = 0;
  std::uint16_t copies = 1;
};

struct OpenedBundle {
  /// Proved by a signature under a shared key, but only claimed under a pairwise one.
  IdentityKey sender;
  Bytes data;
};

/// A message that others carry without being able to read it. docs/mesh.md has the layout.
struct MeshBundle {
  static constexpr std::size_t max_data_size = 49'152;
  static constexpr std::uint8_t max_hop_limit = 64;
  static constexpr std::uint8_t max_priority = 3;

  /// Nothing when the data is too long.
  [[nodiscard]] static std::optional<MeshBundle> seal(const MeshKeyEntry& entry, const crypto::SigningKey& sender,
                                                      ByteView data, Instant now, Reach reach, RandomSource& random);
  [[nodiscard]] static std::optional<MeshBundle> parse(ByteView bytes);

  /// The fields that no carrier can change: the body is sealed and signed over them.
  [[nodiscard]] Bytes header() const;
  [[nodiscard]] Bytes encode() const { return encode_with(hop_token, copies); }
  /// As the next node gets it, with its share of the copies.
  [[nodiscard]] Bytes encode_next_hop(std::uint16_t share) const { return encode_with(hop_hash(hop_token), share); }
  [[nodiscard]] std::optional<OpenedBundle> open(const MeshKeyEntry& entry) const;

  [[nodiscard]] ContentId content_id() const;
  [[nodiscard]] Instant created() const { return instant_from_millis(created_ms); }
  [[nodiscard]] Instant expiry() const { return created() + from_seconds(lifetime_s); }
  [[nodiscard]] bool is_pairwise() const { return key_class == KeyClass::Pairwise; }

  KeyClass key_class = KeyClass::Pairwise;
  std::uint8_t priority = 0;
  BundleId id;
  DestinationTag tag;
  AckCommitment ack_commitment;
  std::uint64_t created_ms = 0;
  std::uint32_t lifetime_s = 0;
  std::uint8_t hop_limit = 0;
  /// The end of the hop chain, `hop_limit` hashes from the sender's token.
  HopToken anchor;

  /// Hashed once at every hop, so nobody can make a bundle look less travelled.
  HopToken hop_token;
  std::uint16_t copies = 1;
  /// Not sent: it follows from the distance between token and anchor.
  std::uint8_t hops = 0;

  Bytes body;

 private:
  [[nodiscard]] Bytes encode_with(const HopToken& token, std::uint16_t share) const;
};

}  // namespace tvq::mesh
