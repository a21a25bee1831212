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

}  // namespace
}  // namespace tvq::mesh
