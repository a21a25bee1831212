#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tvq {

/// Objects keep their members in ascending order of their keys.
using Json = nlohmann::json;

}  // namespace tvq
