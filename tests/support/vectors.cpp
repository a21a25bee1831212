/*
 * Reads JSON test vectors from a folder named by the environment and decodes their hex fields, so
 * that tests can run without the files.
 */
#include "support/vectors.hpp"

#include <cstdlib>

#include "support/fixtures.hpp"

namespace tvq::test {

std::optional<Json> load_vectors(std::string_view file_name) {
  const char* folder = std::getenv("TAVRIN_VECTORS");
  // An unset variable is the one case that returns nothing.
  if (folder == nullptr) return std::nullopt;
  return std::make_optional(json::parse(read_file(std::filesystem::path{folder} / file_name)).value());
}

Bytes hex_field(const Json& object, std::string_view key) {
  return unhex(json::as_text(json::member(object, key)).value());
}

}  // namespace tvq::test
