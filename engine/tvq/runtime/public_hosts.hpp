#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvq {

/// A host name or address, still to be resolved, and a port.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;

  /// Reads "name:9", "192.0.2.1:9" and "[2001:db8::1]:9".
  [[nodiscard]] static std::optional<HostPort> parse(std::string_view text);

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

/// Every machine on the internet that the engine contacts without a peer having named it.
struct PublicHosts {
  std::vector<HostPort> stun;
  /// Where the Mainline DHT is joined.
  std::vector<HostPort> mainline;
};

[[nodiscard]] PublicHosts default_public_hosts();

/// The readable entries of a comma-separated list.
[[nodiscard]] std::vector<HostPort> parse_host_list(std::string_view list);

}  // namespace tvq
