#pragma once

#include "shell/core/granted_paths.hpp"

namespace shell {

/// Whether the page may put this request to the engine: the method is one of its own, and any file it names is granted.
[[nodiscard]] Outcome<> admit_request(std::string_view method, const Json& params, GrantedPaths& granted);

}  // namespace shell
