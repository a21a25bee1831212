#pragma once

#include "shell/core/outcome.hpp"

namespace shell {

/// Has PAM check that this is the login password of the user who runs the program. A wrong one takes a few seconds.
[[nodiscard]] Outcome<> check_login_password(const std::string& password);

}  // namespace shell
