#pragma once

#include "tvq/foundation/json.hpp"

namespace tvq::test {

/// A file of published test vectors from the folder that TAVRIN_VECTORS names; nothing when that is unset.
[[nodiscard]] std::optional<Json> load_vectors(std::string_view file_name);

/// The bytes of a member that holds hex.
[[nodiscard]] Bytes hex_field(const Json& object, std::string_view key);

}  // namespace tvq::test

/// Declares `name` as the vectors in that file, or skips the test.
#define TVQ_VECTORS_OR_SKIP(name, file_name)                       \
  const auto name##_loaded = ::tvq::test::load_vectors(file_name); \
  if (!name##_loaded) GTEST_SKIP() << "TAVRIN_VECTORS is not set"; \
  const ::tvq::Json& name = *name##_loaded
