#pragma once

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/fixed_bytes.hpp"
#include "tvq/foundation/time.hpp"

/// What is said to a home router to have a UDP port forwarded: PCP (RFC 6887), NAT-PMP (RFC 6886) and UPnP IGD.
/// Every request asks for the same port outside as inside, for an hour.
namespace tvq::portmap {

/// Where a gateway serves PCP and NAT-PMP.
constexpr std::uint16_t gateway_port = 5351;

struct Lease {
  SocketAddress external;
  Micros renew_after{};

  friend bool operator==(const Lease&, const Lease&) = default;
};

/// An RFC 1918 address: one that a home router hands out.
[[nodiscard]] bool is_home_address(const IpAddress& address);

/// False for the outside of a router that stands behind another NAT.
[[nodiscard]] bool is_usable_external(const IpAddress& address);

/// The default gateways, then the first address of the local /24, where most routers are.
[[nodiscard]] std::vector<IpAddress> gateway_candidates(std::vector<IpAddress> default_gateways,
                                                        const IpAddress& local);

// PCP

using PcpNonce = FixedBytes<12, struct PcpNonceTag>;

[[nodiscard]] Bytes pcp_request(const SocketAddress& internal, const PcpNonce& nonce);
[[nodiscard]] std::optional<Lease> parse_pcp_response(ByteView response, const PcpNonce& nonce);

// NAT-PMP

[[nodiscard]] Bytes pmp_address_request();
[[nodiscard]] std::optional<IpAddress> parse_pmp_address(ByteView response);
[[nodiscard]] Bytes pmp_mapping_request(std::uint16_t port);
[[nodiscard]] std::optional<Lease> parse_pmp_mapping(ByteView response, const IpAddress& external);

// UPnP

constexpr SocketAddress ssdp_group{IpAddress::v4(239, 255, 255, 250), 1900};

constexpr std::string_view m_search =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
    "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";

/// A place on the device that answered the search. Anyone on the network can answer, so a URL that leads anywhere else
/// is never followed.
struct DeviceUrl {
  SocketAddress host;
  std::string path;

  friend bool operator==(const DeviceUrl&, const DeviceUrl&) = default;
};

/// The service that maps ports.
struct Control {
  DeviceUrl url;
  std::string service_type;
};

/// Where the device's description is.
[[nodiscard]] std::optional<DeviceUrl> find_location(ByteView ssdp_answer, const IpAddress& responder);
[[nodiscard]] std::string description_request(const DeviceUrl& location);
[[nodiscard]] std::optional<Control> find_control_url(std::string_view description, const DeviceUrl& location);

[[nodiscard]] std::string add_mapping_request(const Control& control, const SocketAddress& internal);
[[nodiscard]] bool is_http_ok(std::string_view response);
[[nodiscard]] std::string external_address_request(const Control& control);
[[nodiscard]] std::optional<Lease> parse_external_address(std::string_view response, std::uint16_t port);

}  // namespace tvq::portmap
