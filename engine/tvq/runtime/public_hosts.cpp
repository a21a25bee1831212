/*
 * Supplies the default STUN and Mainline hosts and reads host lists from text. `parse_host_list`
 * gives each trimmed entry to `HostPort::parse` and drops the ones it rejects, so one bad entry
 * does not spoil the list.
 */
#include "tvq/runtime/public_hosts.hpp"

#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {

std::optional<HostPort> HostPort::parse(std::string_view text) {
  // The last colon marks the port, so "[2001:db8::1]:9" splits into "[2001:db8::1]" and 9. The
  // brackets come off below.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  TVQ_TRY(port, text::parse_number<std::uint16_t>(text.substr(colon + 1)));
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // Checked after the brackets are gone, so that "[]:9" is refused just like ":9".
  if (host.empty()) return std::nullopt;
  return HostPort{std::string{host}, port};
}

PublicHosts default_public_hosts() {
  return {
      .stun = {{"stun.l.google.com", 19302},
               {"stun1.l.google.com", 19302},
               {"stun.cloudflare.com", 3478},
               {"global.stun.twilio.com", 3478},
               {"stun.nextcloud.com", 443},
               {"stun.sipgate.net", 3478},
               {"stun.voipgate.com", 3478},
               {"stun.antisip.com", 3478}},
      .mainline = {{"router.bittorrent.com", 6881},
                   {"router.utorrent.com", 6881},
                   {"dht.transmissionbt.com", 6881},
                   {"dht.libtorrent.org", 25401},
                   {"dht.aelitis.com", 6881}},
  };
}

std::vector<HostPort> parse_host_list(std::string_view list) {
  std::vector<HostPort> hosts;
  for (const std::string_view entry : text::split(list, ',')) {
    if (auto host = HostPort::parse(text::trim(entry))) hosts.push_back(std::move(*host));
  }
  return hosts;
}

}  // namespace tvq
