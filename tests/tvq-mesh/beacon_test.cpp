/*
 * Builds beacons from a set of contact keys and checks that a key's holder, and no one else, reads
 * the hidden port from them. Built beacons go through `encode` and `parse` before a key is
 * matched, as they would between two devices.
 */
#include "tvq-mesh/beacon.hpp"

#include "mesh_fixture.hpp"

namespace tvq::mesh {
namespace {

using namespace test;

// Key i is filled with i + 1, so the keys differ from each other for counts up to 255.
std::vector<Secret<32>> keys(std::size_t count) {
  std::vector<Secret<32>> all;
  for (std::size_t i = 0; i < count; ++i) all.push_back(filled<Secret<32>>(static_cast<std::uint8_t>(i + 1)));
  return all;
}

TEST(MeshBeaconTest, SizeFollowsTheNumberOfKeys) {
  SeededRandom random;
  // Entries come in steps of 8, 32 and 160, so the size tells little about the number of keys.
  // Nine keys give 32 entries and 15 + 8 * 32 = 271 bytes.
  for (const auto [count, entries] :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 8}, {8, 8}, {9, 32}, {33, 160}, {200, 160}}) {
    const Bytes encoded = MeshBeacon::build({47900, 1234}, keys(count), 0, random).encode();
    EXPECT_EQ(encoded.size(), 15 + 8 * entries) << count;
  }
}

TEST(MeshBeaconTest, OnlyAContactFindsItsEntryAndTheHiddenPort) {
  SeededRandom random;
  const auto all = keys(161);
  const auto parsed = MeshBeacon::parse(MeshBeacon::build({47900, 1234}, all, 160, random).encode());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->plain_port, 47900);
  EXPECT_EQ(parsed->match_key(all[160]), 1234);
  EXPECT_EQ(parsed->match_key(all[0]), 1234);
  // The window of 160 entries starts at key 160 and wraps round to keys 0 to 158, which leaves out
  // key 159 alone.
  EXPECT_FALSE(parsed->match_key(all[159])) << "outside the window";
  EXPECT_FALSE(parsed->match_key(filled<Secret<32>>(0xee)));

  const auto again = MeshBeacon::build({47900, 1234}, all, 160, random);
  // The same ports and keys give other bytes each time, so two beacons do not show a common sender
  // by their entries.
  EXPECT_NE(again.nonce, parsed->nonce);
  EXPECT_NE(again.entries, parsed->entries);
}

TEST(MeshBeaconTest, RefusesWhatIsNoBeacon) {
  SeededRandom random;
  Bytes full = MeshBeacon::build({1, 2}, keys(40), 0, random).encode();
  EXPECT_FALSE(MeshBeacon::parse(ByteView{full}.first(14)));
  Bytes other = full;
  other[0] = std::uint8_t{'X'};
  EXPECT_FALSE(MeshBeacon::parse(other));
  // Byte 14 is the count. Forty keys already fill 160 entries, so the body is long enough for the
  // capped count; cut to 100 entries, it no longer is.
  full[14] = std::uint8_t{200};
  EXPECT_EQ(MeshBeacon::parse(full)->entries.size(), 160) << "the count is read as 160 at most";
  full.resize(15 + 8 * 100);
  EXPECT_FALSE(MeshBeacon::parse(full));
}

}  // namespace
}  // namespace tvq::mesh
