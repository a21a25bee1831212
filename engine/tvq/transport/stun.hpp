#pragma once

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/fixed_bytes.hpp"

/// The binding exchange of STUN (RFC 5389): a server tells us the address that our datagram came from.
namespace tvq::stun {

using TransactionId = FixedBytes<12, struct TransactionIdTag>;

struct BindingResponse {
  TransactionId transaction;
  SocketAddress mapped;
};

[[nodiscard]] Bytes binding_request(const TransactionId& transaction);

/// Nothing for any other datagram, which its first bytes tell. XOR-MAPPED-ADDRESS counts before MAPPED-ADDRESS.
[[nodiscard]] std::optional<BindingResponse> parse_binding_response(ByteView datagram);

}  // namespace tvq::stun
