#pragma once

#include <cstdint>

#include "tvq/foundation/result.hpp"

namespace tvq {

enum class GroupSuite : std::uint8_t {
  Classic = 1,  ///< X25519 alone; only older groups use it.
  Hybrid = 2,   ///< X25519 and ML-KEM-768.
};

[[nodiscard]] constexpr std::optional<GroupSuite> group_suite_from(std::uint8_t byte) {
  const GroupSuite suite{byte};
  return suite == GroupSuite::Classic || suite == GroupSuite::Hybrid ? std::optional{suite} : std::nullopt;
}

/// A member's place in the key tree.
enum class LeafIndex : std::uint32_t {};

/// A node of the key tree, counted from left to right: leaves have the even numbers.
enum class NodeIndex : std::uint32_t {};

/// Whoever sits here counts as the group's creator.
constexpr LeafIndex creator_leaf{0};

enum class GroupError : std::uint8_t {
  WrongEpoch,
  BadSignature,
  MissingKey,  ///< A key that the step needs is absent or unusable.
  DecryptFailed,
  Malformed,
  NotMember,
  TreeMismatch,
  TooLarge,          ///< The result could not travel to the other members.
  GenerationsSpent,  ///< This member can send again after a commit of its own.
};

template <class T>
using GroupResult = std::expected<T, GroupError>;

/// The decoders of this folder do not tell their failures apart.
template <class T>
[[nodiscard]] GroupResult<T> or_malformed(std::optional<T> decoded) {
  if (!decoded) return std::unexpected(GroupError::Malformed);
  return std::move(*decoded);
}

}  // namespace tvq
