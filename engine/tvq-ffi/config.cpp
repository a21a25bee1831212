/*
 * Builds the engine's start configuration from the host's JSON text. The client settings are read
 * first, then the port and the IP mode. An address that does not parse or a port out of range
 * fails the whole parse, so the caller gets either a complete configuration or an error.
 */
#include "tvq-ffi/config.hpp"

#include "tvq-ffi/params.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::ffi {
namespace {

Result<SocketAddress> read_address(std::string_view text) {
  TVQ_TRY_OR(address, invalid_argument(std::string{text}), SocketAddress::parse(text));
  return address;
}

Result<ClientConfig> read_client_config(const Json& keys) {
  ClientConfig config;
  // A missing relay and an empty one are treated alike: neither is parsed, and the default stays.
  if (const auto relay = optional_str(keys, "relay").value_or(""); !relay.empty()) {
    TVQ_ASSIGN(config.relay, read_address(relay));
  }
  for (const Json& item : json::elements(json::member(keys, "bootstrap"))) {
    // An item that is not a string is skipped, but a string that is no address fails the parse.
    if (const auto text = json::as_text(item)) TVQ_ASSIGN(config.bootstrap.emplace_back(), read_address(*text));
  }
  config.node.help_others = param_switch(keys, "helpOthers");
  config.invite_public_addrs = param_switch(keys, "invitePublicAddrs");
  config.lan_after_internet = param_flag(keys, "lanAfterInternet");
  config.ip_protect = param_flag(keys, "ipProtect");
  config.accept_helpers = param_flag(keys, "acceptHelpers");
  if (const auto seconds = optional_uint(keys, "linkLockS")) config.link_lock = from_seconds(*seconds);
  return config;
}

}  // namespace

Result<EngineConfig> EngineConfig::parse(std::string_view text) {
  TVQ_TRY(keys, parse_json_argument(text));
  EngineConfig config;
  TVQ_ASSIGN(config.client, read_client_config(keys));
  if (const auto port = optional_uint(keys, "port")) {
    // Checked before the cast, which would turn 65536 into port 0.
    if (!std::in_range<std::uint16_t>(*port)) return invalid_argument("port");
    config.port = static_cast<std::uint16_t>(*port);
  }
  // A word for which parse_ip_mode finds no mode is no error; the default stands.
  if (const auto mode = parse_ip_mode(optional_str(keys, "ipHideDefault").value_or(""))) config.ip_hide_default = *mode;
  return config;
}

}  // namespace tvq::ffi
