#pragma once

#include <cerrno>
#include <filesystem>

#include "platform/files.hpp"
#include "tvq/foundation/bytes.hpp"
#include "tvq/foundation/json_fwd.hpp"
#include "tvq/foundation/result.hpp"

namespace shell {

using tvq::Bytes;
using tvq::ByteView;
using tvq::Json;
using Path = std::filesystem::path;

/// A value, or the text with which the page's call is rejected.
template <class T = void>
using Outcome = std::expected<T, std::string>;

[[nodiscard]] inline std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }
[[nodiscard]] inline std::unexpected<std::string> refuse(std::error_code error) { return refuse(error.message()); }
[[nodiscard]] inline std::unexpected<std::string> refuse_errno() {
  return refuse(std::error_code{errno, std::generic_category()});
}

/// Words the operating system's error for the page.
template <class T>
[[nodiscard]] Outcome<T> worded(tvq::IoResult<T> result) {
  if (!result) return refuse(result.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace shell
