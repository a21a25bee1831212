#pragma once

#include "support/fixtures.hpp"
#include "tvq-ffi/engine.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::test {

/// A real engine inside the test's own process, for tests that look behind the request API. It knows no public host,
/// but it opens sockets: run it under scripts/isolated.
class LocalEngine {
 public:
  static inline const Bytes key = Bytes(32, 7);

  explicit LocalEngine(std::string_view config = "") { restart(config); }

  void restart(std::string_view config = "") {
    handle.reset();
    auto started = ffi::start_engine(store_dir(), key, config, {});
    if (!started) throw std::runtime_error{started.error().text()};
    handle = std::move(*started);
  }

  /// Throws when the request fails.
  Json call(std::string_view method, const Json& params = Json::object()) const {
    const auto result = ffi::request(*handle, method, json::dump(params));
    if (!result) throw std::runtime_error{std::string{method} + ": " + result.error().text()};
    return Json::parse(*result);
  }

  /// The text of the error; empty after a success.
  [[nodiscard]] std::string error_of(std::string_view method, const Json& params = Json::object()) const {
    const auto result = ffi::request(*handle, method, json::dump(params));
    return result ? "" : result.error().text();
  }

  [[nodiscard]] std::filesystem::path store_dir() const { return folder / "store"; }

  TempDir folder;
  std::shared_ptr<ffi::EngineHandle> handle;
};

}  // namespace tvq::test
