#pragma once

#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "tvq-mesh/node.hpp"

namespace tvq::mesh::test {

using tvq::test::filled;
using tvq::test::SeededRandom;
using tvq::test::start_time;

/// Somebody on the mesh: an identity and the keys of the destinations it may read.
struct Person {
  explicit Person(std::uint8_t seed) : signing(crypto::SigningKey::from_seed(filled<Secret<32>>(seed))) {}

  [[nodiscard]] const IdentityKey& id() const { return signing.public_key(); }

  crypto::SigningKey signing;
  std::vector<MeshKeyEntry> keys;
};

/// Lets two people read each other's pairwise bundles.
inline void pair(Person& one, Person& other, std::uint8_t seed) {
  const auto key = filled<Secret<32>>(seed);
  one.keys.push_back({other.id(), KeyClass::Pairwise, key});
  other.keys.push_back({one.id(), KeyClass::Pairwise, key});
}

}  // namespace tvq::mesh::test
