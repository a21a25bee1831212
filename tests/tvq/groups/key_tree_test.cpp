/*
 * Checks the tree arithmetic and KeyTree with small trees worked out by hand. Leaves sit at even
 * node numbers and parents at odd ones, so leaf n is node 2n. The tests cover paths, the placing
 * of members, refused changes and the decoding of sizes that the data does not bear out.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "support/group_circle.hpp"
#include "tvq/groups/tree_math.hpp"

namespace tvq {
namespace {

template <class Index>
std::vector<Index> indexes(std::initializer_list<std::uint32_t> numbers) {
  std::vector<Index> result;
  for (const std::uint32_t number : numbers) result.push_back(Index{number});
  return result;
}

// A pointer to one instantiation, so that the braced lists in the tests need no type.
constexpr auto nodes = indexes<NodeIndex>;
constexpr auto leaves = indexes<LeafIndex>;

TEST(KeyTree, PathsLeadToTheRoot) {
  EXPECT_EQ(TreeKem::direct_path(LeafIndex{0}, 1), nodes({}));
  // Leaf 5 is node 10. Node 9 covers nodes 8 to 10, node 11 covers 8 to 14, and 7 is the root of
  // eight leaves.
  EXPECT_EQ(TreeKem::direct_path(LeafIndex{5}, 8), nodes({9, 11, 7}));
  EXPECT_EQ(TreeKem::first_covering(nodes({9, 11, 7}), NodeIndex{8}), 0U);
  EXPECT_EQ(TreeKem::first_covering(nodes({9, 11, 7}), NodeIndex{14}), 1U);
  EXPECT_EQ(TreeKem::first_covering(nodes({9, 11, 7}), NodeIndex{6}), 2U);
  // Eight leaves end at node 14, so nothing on the path covers 15.
  EXPECT_EQ(TreeKem::first_covering(nodes({9, 11, 7}), NodeIndex{15}), std::nullopt);
}

TEST(KeyTree, FillsTheLowestLeavesAndDoublesWhenFull) {
  test::GroupCircle circle{GroupSuite::Classic, 4};
  KeyTree tree = circle[0].tree();
  EXPECT_EQ(tree.resolution(NodeIndex{3}), nodes({3}));
  // Node 5 has no key, so it stands for the two leaves below it, while the keyed root stands for
  // itself.
  EXPECT_EQ(tree.resolution(NodeIndex{5}), nodes({4, 6}));

  const std::array adds{circle.new_package().package, circle.new_package().package};
  // The first newcomer takes the leaf just freed. None is left for the second, so the tree doubles
  // and it gets leaf 4, which is node 8. The result follows the order of the adds.
  EXPECT_EQ(tree.apply_changes(adds, leaves({0})), leaves({0, 4}));
  EXPECT_EQ(tree.leaf_count(), 8U);
  EXPECT_EQ(tree.member_at(creator_leaf), adds[0].identity);
  EXPECT_EQ(tree.key(NodeIndex{8}), HybridPublicKey{adds[1].init_key.dh()}) << "a classic group drops the ML-KEM key";
  // Removing leaf 0 cleared the keys above it, so the old root no longer answers for leaves 0 to
  // 3. Node 13, checked next, covers only empty leaves.
  EXPECT_EQ(tree.resolution(NodeIndex{7}), nodes({0, 2, 4, 6, 8}));
  EXPECT_EQ(tree.resolution(NodeIndex{13}), nodes({}));

  const Bytes before = tree.encode();
  // A duplicate, an empty leaf and a leaf outside the tree. Leaf 1 comes first and is valid each
  // time, so a change applied in part would show in the encoding.
  for (const auto& removes : {leaves({1, 1}), leaves({1, 5}), leaves({1, 8})}) {
    EXPECT_EQ(tree.apply_changes(adds, removes), std::unexpected(GroupError::Malformed));
  }
  EXPECT_EQ(tree.encode(), before);
}

long peak_memory_kib() {
  // Linux gives ru_maxrss in KiB. It is a peak that never falls, so only its growth says
  // something.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(KeyTree, AClaimedSizeReservesNothing) {
  const Bytes few_blanks(100);
  const long before = peak_memory_kib();
  // An empty node takes one byte here. 64 leaves need 127 nodes and so more than the 100 bytes at
  // hand, while 0 and 3 are no powers of two.
  for (const std::uint32_t leaf_count : {0U, 3U, 64U, KeyTree::max_leaves, 2 * KeyTree::max_leaves, 1U << 31}) {
    WireReader in{few_blanks};
    EXPECT_FALSE(KeyTree::decode(in, leaf_count, GroupSuite::Hybrid)) << leaf_count;
  }
  EXPECT_LT(peak_memory_kib() - before, 20'000) << "a million leaves take over 100 MB";

  WireReader in{few_blanks};
  // 32 leaves have 63 nodes, which fit. The bytes left over stay in the reader and are no error.
  EXPECT_TRUE(KeyTree::decode(in, 32, GroupSuite::Hybrid));
}

}  // namespace
}  // namespace tvq
