/*
 * Seals bundles, sends them through their wire form and checks who can open them and which changes
 * on the way are noticed. Some changes already fail in `parse`, which needs no key, while others
 * pass it and fail in `open`. The last test covers the store, which tells bundles under one id
 * apart by their acknowledgement commitment.
 */
#include "tvq-mesh/bundle.hpp"

#include "mesh_fixture.hpp"
#include "tvq-mesh/bundle_store.hpp"

namespace tvq::mesh {
namespace {

using namespace test;

constexpr Reach reach{.lifetime_s = 3600, .hop_limit = 12, .copies = 8};

class MeshBundleTest : public testing::Test {
 protected:
  // Fills the data with one repeated byte; `value()` requires that sealing succeeds, so sizes over
  // the limit go to `MeshBundle::seal` directly.
  [[nodiscard]] MeshBundle seal(const MeshKeyEntry& entry, std::size_t size, const Person& sender) {
    return MeshBundle::seal(entry, sender.signing, Bytes(size, std::uint8_t{9}), start_time, reach, random).value();
  }

  SeededRandom random;
  Person alice{1};
  Person bob{2};
  // Uses `bob`, so it has to be declared after him: members are initialised in the order of their
  // declaration.
  MeshKeyEntry pairwise{bob.id(), KeyClass::Pairwise, filled<Secret<32>>(5)};
  MeshKeyEntry group{filled<ConvId>(6), KeyClass::Shared, filled<Secret<32>>(7)};
};

TEST_F(MeshBundleTest, OpensForTheKeyHolderOnly) {
  const MeshBundle sealed = seal(pairwise, MeshBundle::max_data_size, alice);
  const auto parsed = MeshBundle::parse(sealed.encode());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->hops, 0);
  const auto opened = parsed->open(pairwise);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->sender, alice.id());
  EXPECT_EQ(opened->data.size(), MeshBundle::max_data_size);

  EXPECT_FALSE(parsed->open({bob.id(), KeyClass::Pairwise, filled<Secret<32>>(8)}));
  EXPECT_FALSE(parsed->open({bob.id(), KeyClass::Shared, pairwise.key})) << "the class must match";
  EXPECT_FALSE(
      MeshBundle::seal(pairwise, alice.signing, Bytes(MeshBundle::max_data_size + 1), start_time, reach, random));
  // Empty data is a valid bundle and opens as empty.
  EXPECT_TRUE(seal(pairwise, 0, alice).open(pairwise)->data.empty());
}

TEST_F(MeshBundleTest, HopsFollowFromTheChainAndCannotBeUndone) {
  const MeshBundle sealed = seal(pairwise, 10, alice);
  // A forwarder needs no key: it writes the next hop with its own number of copies, and the
  // content id stays the same, so both forms count as one content.
  const auto next = MeshBundle::parse(sealed.encode_next_hop(4));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->hops, 1);
  EXPECT_EQ(next->copies, 4);
  EXPECT_EQ(next->content_id(), sealed.content_id());

  // Flips the lowest bit of each byte in a range, on a fresh copy of the sealed bundle.
  const auto changed = [&](std::size_t at, std::size_t count) {
    Bytes bytes = sealed.encode();
    for (std::size_t i = at; i < at + count; ++i) bytes[i] ^= std::uint8_t{0x01};
    return bytes;
  };
  EXPECT_FALSE(MeshBundle::parse(changed(82, 16))) << "a token off the chain";
  // The hop limit and the priority are sealed over: a bundle changed in transit parses, and opens no more.
  const auto raised = MeshBundle::parse(changed(65, 1));
  ASSERT_TRUE(raised);
  EXPECT_FALSE(raised->open(pairwise));
  Bytes priority = sealed.encode();
  // Byte 4 holds the priority. The 7 is read as `max_priority` and not refused, but the seal was
  // made over another value.
  priority[4] = std::uint8_t{7};
  const auto lifted = MeshBundle::parse(priority);
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->priority, MeshBundle::max_priority);
  EXPECT_FALSE(lifted->open(pairwise));
  Bytes short_body = sealed.encode();
  short_body.resize(100 + 48);
  EXPECT_FALSE(MeshBundle::parse(short_body));
}

TEST_F(MeshBundleTest, SharedBundlesAreSignedByTheirSender) {
  EXPECT_FALSE(MeshBundle::seal(group, alice.signing, Bytes(3), start_time, reach, random)
                   .value()
                   .open({group.dest, KeyClass::Shared, filled<Secret<32>>(1)}));
  const MeshBundle sealed = seal(group, 3, alice);
  // `reach` asks for 8 copies, yet a bundle under a shared key starts with one.
  EXPECT_EQ(sealed.copies, 1);
  // Everyone in the group holds the key, so the key alone cannot tell who sent the bundle.
  EXPECT_EQ(sealed.open(group)->sender, alice.id());
}

TEST(BundleStore, BundlesUnderOneIdAreFoundAndTakenByTheirCommitment) {
  BundleStore store;
  std::vector<BundleStore::Iterator> added;
  // Four bundles share one id and differ in commitment and content, numbered 0 to 3.
  for (std::uint8_t i = 0; i < 4; ++i) {
    MeshBundle bundle;
    bundle.id = filled<BundleId>(1);
    bundle.ack_commitment = filled<AckCommitment>(i);
    added.push_back(store.add({.content = filled<ContentId>(i), .bundle = bundle}));
  }
  const auto find = [&](std::uint8_t i) { return store.find(filled<BundleId>(1), filled<AckCommitment>(i)); };
  for (const std::uint8_t taken : {0, 2}) {
    EXPECT_EQ(store.take(find(taken)).content, filled<ContentId>(taken));
    EXPECT_EQ(find(taken), store.end());
  }
  // Compared with the iterators from `add`: taking 0 and 2 must not invalidate those of the
  // bundles that stay.
  for (const std::uint8_t left : {1, 3}) EXPECT_EQ(find(left), added[left]);
  std::ignore = store.take(find(1));
  std::ignore = store.take(find(3));
  EXPECT_FALSE(store.contains(filled<BundleId>(1)));
  // The byte count has to come back to zero once the last bundle is taken, or the store would seem
  // to fill up over time.
  EXPECT_EQ(store.held_bytes(), 0);
}

}  // namespace
}  // namespace tvq::mesh
