#pragma once

#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/random.hpp"

namespace tvq {

using CommunityId = FixedBytes<16, struct CommunityIdTag>;

/// A named collection of groups, signed anew by its owner at every change.
struct Community {
  static constexpr std::size_t max_groups = 100;

  std::string name;
  std::vector<ConvId> groups;
  CommunityId id;
  IdentityKey owner;
  std::uint64_t version = 0;
  /// Where the announcements go.
  ConvId announce;
  Signature signature;

  /// Keeps 80 characters of the name. Nothing for more than `max_groups`.
  [[nodiscard]] static std::optional<Community> create(const crypto::SigningKey& owner, std::string_view name,
                                                       std::vector<ConvId> groups, const ConvId& announce,
                                                       RandomSource& random);

  /// The same community with other groups; the key must be the owner's. Nothing for more than `max_groups`.
  [[nodiscard]] std::optional<Community> next_version(const crypto::SigningKey& key,
                                                      std::vector<ConvId> new_groups) const;

  [[nodiscard]] Bytes signing_input() const;
  [[nodiscard]] bool verify() const;

  /// Whether this is a genuine and newer version of `held`.
  [[nodiscard]] bool verify_update_of(const Community& held) const;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<Community> decode(ByteView bytes);

  friend bool operator==(const Community&, const Community&) = default;
};

}  // namespace tvq
