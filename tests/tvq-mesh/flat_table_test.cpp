#include "tvq-mesh/flat_table.hpp"

#include <map>

#include <gmock/gmock.h>

#include "support/fixtures.hpp"

namespace tvq::mesh {
namespace {

/// Few homes, at both ends of the array, so that runs of entries are long and wrap around.
struct CrowdedHash {
  std::size_t operator()(std::uint32_t key) const {
    const std::size_t home = key % 32;
    return home < 16 ? ~home : home - 16;
  }
};

TEST(FlatTable, AgreesWithAnOrderedMapThroughInsertionsAndErasures) {
  test::SeededRandom random;
  FlatTable<std::uint32_t, std::uint64_t, CrowdedHash> table;
  std::map<std::uint32_t, std::uint64_t> model;
  for (int step = 0; step < 20'000; ++step) {
    const auto key = static_cast<std::uint32_t>(random.below(300));
    if (random.below(3) == 0) {
      EXPECT_EQ(table.extract(key), model.contains(key) ? std::optional{model[key]} : std::nullopt);
      model.erase(key);
    } else {
      EXPECT_EQ(table.insert(key, static_cast<std::uint64_t>(step)), model.emplace(key, step).second);
    }
    ASSERT_EQ(table.size(), model.size());
  }
  for (std::uint32_t key = 0; key < 300; ++key) {
    const std::uint64_t* const value = table.find(key);
    ASSERT_EQ(value != nullptr, model.contains(key)) << key;
    if (value != nullptr) EXPECT_EQ(*value, model[key]);
  }
}

/// Spreads consecutive keys, as the keyed hash of our ids does.
struct SpreadHash {
  std::size_t operator()(std::uint64_t key) const { return key * 0x9E37'79B9'7F4A'7C15; }
};

TEST(FlatTable, ALargeTableFindsAndErasesByAHashTakenOnce) {
  // Its slots grow past the size that is given large pages.
  FlatTable<std::uint64_t, std::uint64_t, SpreadHash> table;
  constexpr std::uint64_t count = 200'000;
  for (std::uint64_t key = 0; key < count; ++key) table.insert(key, key * 3);
  for (std::uint64_t key = 0; key < count; key += 2) {
    const std::size_t hash = table.hash_of(key);
    table.prefetch(hash);
    ASSERT_TRUE(table.erase(key, hash));
  }
  ASSERT_EQ(table.size(), count / 2);
  for (std::uint64_t key = 0; key < count; ++key) {
    const std::uint64_t* const value = table.find(key, table.hash_of(key));
    ASSERT_EQ(value != nullptr, key % 2 == 1) << key;
    if (value != nullptr) EXPECT_EQ(*value, key * 3);
  }
  EXPECT_EQ(table.extract(count - 1, table.hash_of(count - 1)), std::optional{(count - 1) * 3});
}

}  // namespace
}  // namespace tvq::mesh
