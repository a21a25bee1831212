#pragma once

#include "tvq-ffi/error.hpp"
#include "tvq/client/config.hpp"
#include "tvq/client/protect.hpp"

namespace tvq::ffi {

/// What the host starts the engine with. docs/api.md lists the keys.
struct EngineConfig {
  ClientConfig client;
  /// Nothing for the port of the last run.
  std::optional<std::uint16_t> port;
  /// Applies unless the user has ever chosen a mode.
  IpMode ip_hide_default = IpMode::Unverified;

  /// A key of the wrong type keeps its default.
  [[nodiscard]] static Result<EngineConfig> parse(std::string_view text);
};

}  // namespace tvq::ffi
