/*
 * Builds the requests and reads the answers of three ways to ask a router for a UDP port, without
 * touching a socket: callers send the bytes and hand back what arrives. PCP needs one exchange.
 * NAT-PMP needs two, one for the router's outside address and one for the port. UPnP goes from the
 * search answer to the device description, from there to the control URL, and then to the mapping
 * and the external address. All three end in `lease_of`, which decides whether there is a lease
 * and when to renew it.
 */
#include "tvq/transport/portmap.hpp"

#include <fmt/core.h>

#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::portmap {
namespace {

constexpr std::uint32_t lifetime_s = 3600;
// Keeps a router that grants very short leases from being asked again at once.
constexpr std::uint32_t soonest_renewal_s = 30;

constexpr std::uint8_t pcp_version = 2;
constexpr std::uint8_t pcp_map = 1;
constexpr std::uint8_t protocol_udp = 17;
// 24 bytes of common header and 36 of MAP data.
constexpr std::size_t pcp_message_size = 60;

constexpr std::uint8_t pmp_version = 0;
constexpr std::uint8_t pmp_external_address = 0;
constexpr std::uint8_t pmp_map_udp = 1;

constexpr std::uint8_t response_bit = 0x80;

constexpr std::string_view http_scheme = "http://";

// Half the granted time leaves room to try again before the lease ends: 3600 s gives 1800, while
// 40 s gives 20, which is raised to 30.
Micros renewal_for(std::uint32_t granted_s) { return from_seconds(std::max(granted_s / 2, soonest_renewal_s)); }

// A port or lifetime of zero means that nothing is mapped, even in a response that reports
// success.
std::optional<Lease> lease_of(const IpAddress& ip, std::uint16_t port, std::uint32_t granted_s) {
  if (port == 0 || granted_s == 0) return std::nullopt;
  return Lease{{ip, port}, renewal_for(granted_s)};
}

/// What follows the result code and the router's uptime in a successful NAT-PMP response.
std::optional<WireReader> pmp_body(ByteView response, std::uint8_t operation) {
  WireReader in{response};
  // A read past the end gives an empty optional, which differs from any expected value, so a short
  // response fails like a wrong one. The checks must stay in wire order, as each read moves the
  // reader on.
  if (in.u8() != pmp_version || in.u8() != (operation | response_bit) || in.u16() != 0 || !in.u32()) {
    return std::nullopt;
  }
  return in;
}

std::optional<DeviceUrl> parse_http_url(std::string_view url, const IpAddress& responder) {
  if (!url.starts_with(http_scheme)) return std::nullopt;
  url.remove_prefix(http_scheme.size());
  const std::size_t slash = std::min(url.find('/'), url.size());
  std::string host{url.substr(0, slash)};
  if (!host.contains(':')) host += ":80";

  TVQ_TRY(address, SocketAddress::parse(host));
  // Matching the responder is not enough: it must have a private address too, so that no request
  // goes out to a public host.
  if (address.ip != responder || !udp::is_private_ip(responder)) return std::nullopt;
  return DeviceUrl{address, slash == url.size() ? "/" : std::string{url.substr(slash)}};
}

/// The text of the first such element. Routers write little enough XML for this to do.
std::optional<std::string_view> xml_value(std::string_view xml, std::string_view element) {
  // Only a bare tag matches, without attributes or a namespace prefix. The result is a view into
  // `xml`, which must outlive it.
  const std::string start_tag = fmt::format("<{}>", element);
  const std::size_t start = xml.find(start_tag);
  if (start == std::string_view::npos) return std::nullopt;
  xml.remove_prefix(start + start_tag.size());
  const std::size_t end = xml.find(fmt::format("</{}>", element));
  if (end == std::string_view::npos) return std::nullopt;
  return text::trim(xml.substr(0, end));
}

// An absolute URL may change the port but not the IP address. Other text is taken from the root of
// the described host, not from the description's folder: "ctl/IPConn" becomes "/ctl/IPConn".
std::optional<DeviceUrl> locate_control(std::string_view url, const DeviceUrl& location) {
  if (url.starts_with(http_scheme)) return parse_http_url(url, location.host.ip);
  return DeviceUrl{location.host, fmt::format("{}{}", url.starts_with('/') ? "" : "/", url)};
}

using Argument = std::pair<std::string_view, std::string>;

// Argument values go in unescaped, so callers must pass text without XML markup characters.
std::string soap_envelope(const Control& control, std::string_view action, std::initializer_list<Argument> arguments) {
  std::string listed;
  for (const auto& [name, value] : arguments) listed += fmt::format("<{0}>{1}</{0}>", name, value);
  return fmt::format(R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
                     R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
                     R"(<s:Body><u:{0} xmlns:u="{1}">{2}</u:{0}></s:Body></s:Envelope>)",
                     action, control.service_type, listed);
}

std::string soap_request(const Control& control, std::string_view action, std::initializer_list<Argument> arguments) {
  // Built before the head, since Content-Length needs its size in bytes.
  const std::string body = soap_envelope(control, action, arguments);
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"{}#{}\"\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
      control.url.path, control.url.host.to_string(), control.service_type, action, body.size(), body);
}

}  // namespace

bool is_home_address(const IpAddress& address) {
  return address.is_v4() && udp::is_private_ip(address) && !address.is_loopback() && !address.is_link_local();
}

bool is_usable_external(const IpAddress& address) {
  const bool carrier_grade = address.in_network(IpAddress::v4(100, 64, 0, 0), 10);
  return address.is_v6() ||
         !(address.is_unspecified() || address.is_loopback() || is_home_address(address) || carrier_grade);
}

std::vector<IpAddress> gateway_candidates(std::vector<IpAddress> default_gateways, const IpAddress& local) {
  const ByteView own = local.bytes();
  default_gateways.push_back(IpAddress::v4(own[0], own[1], own[2], 1));
  default_gateways.erase(std::unique(default_gateways.begin(), default_gateways.end()), default_gateways.end());
  return default_gateways;
}

// Both addresses fill 16 bytes, IPv4 in its mapped form. A PCP server compares the client address
// with the packet's source, so `internal` must be the address that the request is sent from.
Bytes pcp_request(const SocketAddress& internal, const PcpNonce& nonce) {
  WireWriter out{pcp_message_size};
  out.u8(pcp_version).u8(pcp_map).u16(0).u32(lifetime_s).raw(internal.ip.mapped().bytes());
  out.raw(nonce).u8(protocol_udp).u8(0).u16(0).u16(internal.port).u16(internal.port);
  return out.raw(IpAddress{}.mapped().bytes()).take();
}

std::optional<Lease> parse_pcp_response(ByteView response, const PcpNonce& nonce) {
  WireReader in{response};
  if (in.u8() != pcp_version || in.u8() != (pcp_map | response_bit) || !in.u8() || in.u8() != 0) return std::nullopt;
  TVQ_TRY(granted_s, in.u32());
  TVQ_CHECK(in.raw(16));  // The router's uptime, and reserved.
  // The nonce ties the response to our own request; one meant for another request is dropped here.
  if (in.fixed<PcpNonce>() != nonce) return std::nullopt;
  TVQ_CHECK(in.raw(6));  // Protocol, reserved, internal port.
  TVQ_TRY(port, in.u16());
  TVQ_TRY(ip, in.raw(16));
  // The 16 bytes were read in full, hence the dereference without a check. Port and lifetime are
  // the router's and may differ from what was asked.
  return lease_of(IpAddress::from(ip)->unmapped(), port, granted_s);
}

Bytes pmp_address_request() { return {pmp_version, pmp_external_address}; }

std::optional<IpAddress> parse_pmp_address(ByteView response) {
  TVQ_TRY(in, pmp_body(response, pmp_external_address));
  TVQ_TRY(ip, in.raw(4));
  return IpAddress::from(ip);
}

Bytes pmp_mapping_request(std::uint16_t port) {
  return WireWriter{}.u8(pmp_version).u8(pmp_map_udp).u16(0).u16(port).u16(port).u32(lifetime_s).take();
}

// A mapping response carries no address, so `external` has to come from an earlier
// `parse_pmp_address`.
std::optional<Lease> parse_pmp_mapping(ByteView response, const IpAddress& external) {
  TVQ_TRY(in, pmp_body(response, pmp_map_udp));
  TVQ_CHECK(in.u16());  // The internal port.
  TVQ_TRY(port, in.u16());
  TVQ_TRY(granted_s, in.u32());
  return lease_of(external, port, granted_s);
}

std::optional<DeviceUrl> find_location(ByteView ssdp_answer, const IpAddress& responder) {
  if (!text::is_utf8(ssdp_answer)) return std::nullopt;
  for (const std::string_view line : text::split(text_of(ssdp_answer), '\n')) {
    const std::size_t colon = line.find(':');
    // Header names ignore case. Only the first colon splits the line, which leaves those of the
    // URL alone. The first such line decides, even when its URL is refused.
    if (colon != std::string_view::npos && text::to_lower(text::trim(line.substr(0, colon))) == "location") {
      return parse_http_url(text::trim(line.substr(colon + 1)), responder);
    }
  }
  return std::nullopt;
}

std::string description_request(const DeviceUrl& location) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", location.path,
                     location.host.to_string());
}

std::optional<Control> find_control_url(std::string_view description, const DeviceUrl& location) {
  constexpr std::string_view service_tag = "<service>";
  for (std::size_t at = description.find(service_tag); at != std::string_view::npos;) {
    const std::size_t next = description.find(service_tag, at + 1);
    // Cutting at the next service keeps the type and the URL of one service together. For the last
    // one `next` is npos, and `substr` stops at the end of the text.
    const std::string_view service = description.substr(at, next - at);
    const std::string_view type = xml_value(service, "serviceType").value_or("");
    if (type.contains("WANIPConnection") || type.contains("WANPPPConnection")) {
      TVQ_TRY(written, xml_value(service, "controlURL"));
      TVQ_TRY(url, locate_control(written, location));
      // The type is kept as the router wrote it, version included, because the SOAP calls must
      // repeat it exactly.
      return Control{std::move(url), std::string{type}};
    }
    at = next;
  }
  return std::nullopt;
}

// The arguments stand in the order in which the UPnP action declares them; some routers insist on
// it.
std::string add_mapping_request(const Control& control, const SocketAddress& internal) {
  return soap_request(control, "AddPortMapping",
                      {{"NewRemoteHost", ""},
                       {"NewExternalPort", std::to_string(internal.port)},
                       {"NewProtocol", "UDP"},
                       {"NewInternalPort", std::to_string(internal.port)},
                       {"NewInternalClient", internal.ip.to_string()},
                       {"NewEnabled", "1"},
                       {"NewPortMappingDescription", "Tav Rin"},
                       {"NewLeaseDuration", std::to_string(lifetime_s)}});
}

// Looks at the status line alone. A server may answer a 1.1 request as 1.0.
bool is_http_ok(std::string_view response) {
  return response.starts_with("HTTP/1.1 200") || response.starts_with("HTTP/1.0 200");
}

std::string external_address_request(const Control& control) {
  return soap_request(control, "GetExternalIPAddress", {});
}

std::optional<Lease> parse_external_address(std::string_view response, std::uint16_t port) {
  TVQ_TRY(written, xml_value(response, "NewExternalIPAddress"));
  TVQ_TRY(ip, IpAddress::parse(written));
  // The response names neither port nor lifetime. The port is the caller's, and the hour asked for
  // is taken as granted, so renewal comes after 1800 s.
  return lease_of(ip.unmapped(), port, lifetime_s);
}

}  // namespace tvq::portmap
