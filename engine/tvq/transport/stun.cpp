/*
 * Writes a STUN binding request and takes the mapped address out of the response.
 * `parse_binding_response` checks the header and passes the attributes to `find_address`, which
 * picks one and has `parse_address` decode it. Nothing is remembered between the two calls, so the
 * caller must compare the returned transaction with the one it sent.
 */
#include "tvq/transport/stun.hpp"

#include "tvq/foundation/wire.hpp"

namespace tvq::stun {
namespace {

constexpr std::uint16_t type_binding_request = 0x0001;
constexpr std::uint16_t type_binding_success = 0x0101;
constexpr std::uint16_t mapped_address = 0x0001;
constexpr std::uint16_t xor_mapped_address = 0x0020;
constexpr std::uint32_t magic_cookie = 0x2112A442;
constexpr std::uint8_t family_v4 = 1;
constexpr std::uint8_t family_v6 = 2;
constexpr std::size_t attribute_header_size = 4;

/// With a transaction, port and address are masked by the cookie followed by its id.
std::optional<SocketAddress> parse_address(ByteView value, const std::optional<TransactionId>& transaction) {
  WireReader in{value};
  TVQ_CHECK(in.u8());
  TVQ_TRY(family, in.u8());
  if (family != family_v4 && family != family_v6) return std::nullopt;
  TVQ_TRY(port, in.u16());
  TVQ_TRY(written, in.raw(family == family_v4 ? 4 : 16));

  Bytes ip = to_bytes(written);
  if (transaction) {
    // 4 bytes of cookie and 12 of id cover an IPv6 address. `transform` stops at the shorter
    // range, so IPv4 uses the cookie alone. The port takes the first two bytes, 0x2112: a written
    // 0xE132 becomes 0xC020, port 49184.
    const Bytes mask = concat(big_endian(magic_cookie), *transaction);
    port ^= load_big_endian<std::uint16_t>(mask);
    std::ranges::transform(ip, mask, ip.begin(), std::bit_xor<std::uint8_t>{});
  }
  return SocketAddress{*IpAddress::from(ip), port};
}

std::optional<SocketAddress> find_address(WireReader attributes, const TransactionId& transaction) {
  std::optional<SocketAddress> unmasked;
  while (attributes.remaining() >= attribute_header_size) {
    TVQ_TRY(type, attributes.u16());
    TVQ_TRY(length, attributes.u16());
    TVQ_TRY(value, attributes.raw(length));
    // The masked form ends the search at once, even if it fails to parse, while an unmasked one is
    // only kept in case no masked one follows.
    if (type == xor_mapped_address) return parse_address(value, transaction);
    if (type == mapped_address) unmasked = parse_address(value, std::nullopt);
    // The length leaves out the padding to a multiple of four: 5 bytes are followed by 3, and 8 by
    // none. Missing padding ends the search but keeps what was found.
    const std::size_t padding = (4 - length % 4) % 4;
    if (!attributes.raw(padding)) break;
  }
  return unmasked;
}

}  // namespace

Bytes binding_request(const TransactionId& transaction) {
  return WireWriter{}.u16(type_binding_request).u16(0).u32(magic_cookie).raw(transaction).take();
}

std::optional<BindingResponse> parse_binding_response(ByteView datagram) {
  WireReader in{datagram};
  if (in.u16() != type_binding_success) return std::nullopt;
  TVQ_TRY(length, in.u16());
  if (in.u32() != magic_cookie) return std::nullopt;
  TVQ_TRY(transaction, in.fixed<TransactionId>());
  // The length counts only what follows the 20-byte header. A datagram that is shorter than it
  // claims is refused; extra bytes at the end are ignored.
  TVQ_TRY(attributes, in.raw(length));
  TVQ_TRY(mapped, find_address(WireReader{attributes}, transaction));
  return BindingResponse{transaction, mapped};
}

}  // namespace tvq::stun
