#pragma once

#include <algorithm>
#include <bit>
#include <span>
#include <vector>

#include "tvq/groups/types.hpp"

// A full binary tree kept in an array. Doubling it renumbers nothing: the old root becomes the new root's left child.
//
//          3
//      1       5
//    0   2   4   6     leaves 0 to 3
namespace tvq::TreeKem {

[[nodiscard]] constexpr NodeIndex node_of(LeafIndex leaf) { return NodeIndex{2 * std::to_underlying(leaf)}; }

/// 0 for a leaf.
[[nodiscard]] constexpr int level(NodeIndex node) { return std::countr_one(std::to_underlying(node)); }

[[nodiscard]] constexpr NodeIndex left_child(NodeIndex node) {
  return NodeIndex{std::to_underlying(node) ^ (1U << (level(node) - 1))};
}

[[nodiscard]] constexpr NodeIndex right_child(NodeIndex node) {
  return NodeIndex{std::to_underlying(node) ^ (3U << (level(node) - 1))};
}

[[nodiscard]] constexpr NodeIndex parent(NodeIndex node) {
  return NodeIndex{(std::to_underlying(node) | (1U << level(node))) & ~(2U << level(node))};
}

/// The child of `ancestor` that does not lead to `descendant`.
[[nodiscard]] constexpr NodeIndex copath_child(NodeIndex ancestor, NodeIndex descendant) {
  return descendant < ancestor ? right_child(ancestor) : left_child(ancestor);
}

/// Whether `other` is `node` or lies below it. Safe for any two numbers, also those that a peer made up.
[[nodiscard]] constexpr bool covers(NodeIndex node, NodeIndex other) {
  const std::uint64_t distance = std::to_underlying(std::max(node, other)) - std::to_underlying(std::min(node, other));
  return distance < std::uint64_t{1} << level(node);
}

/// From the leaf's parent up to the root. The leaf count is a power of two, and the leaf is below it.
[[nodiscard]] inline std::vector<NodeIndex> direct_path(LeafIndex leaf, std::uint32_t leaf_count) {
  const NodeIndex root{leaf_count - 1};
  std::vector<NodeIndex> path;
  for (NodeIndex node = node_of(leaf); node != root; node = path.back()) path.push_back(parent(node));
  return path;
}

/// The position of the lowest node of the path that covers `node`.
[[nodiscard]] inline std::optional<std::size_t> first_covering(std::span<const NodeIndex> path, NodeIndex node) {
  for (std::size_t position = 0; position < path.size(); ++position) {
    if (covers(path[position], node)) return position;
  }
  return std::nullopt;
}

}  // namespace tvq::TreeKem
