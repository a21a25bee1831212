#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tvq {

/// Objects keep their members in ascending order of their keys.
using Json = nlohmann::json;
/// Objects keep their members in the order in which they were put in.
using OrderedJson = nlohmann::ordered_json;

}  // namespace tvq
