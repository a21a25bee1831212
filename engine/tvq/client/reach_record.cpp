#include "tvq/client/reach_record.hpp"

namespace tvq::client {
namespace {

constexpr std::uint8_t version_without_relay = 1;
constexpr std::uint8_t version = 2;
constexpr std::int32_t predicted_each_way = 24;

}  // namespace

Bytes encode_reach_record(const AddrCandidates& reach) {
  const std::size_t count = std::min(reach.candidates.size(), AddrCandidates::max_candidates);
  WireWriter out;
  out.u8(version).u8(reach.symmetric).u32(static_cast<std::uint32_t>(reach.stride));
  out.u8(static_cast<std::uint8_t>(count));
  for (const SocketAddress& address : std::span{reach.candidates}.first(count)) out.socket_address(address);
  out.u8(reach.relay.has_value());
  if (reach.relay) out.socket_address(*reach.relay);
  return out.take();
}

Decoded<AddrCandidates> decode_reach_record(ByteView bytes) {
  WireReader in{bytes};
  TVQ_TRY(written_as, in.u8());
  if (written_as != version && written_as != version_without_relay) return std::unexpected(DecodeError::Malformed);
  TVQ_TRY(symmetric, in.u8());
  TVQ_TRY(stride, in.u32());
  AddrCandidates reach{.stride = static_cast<std::int32_t>(stride), .symmetric = symmetric == 1};
  TVQ_ASSIGN(reach.candidates, in.list(AddrCandidates::max_candidates, &WireReader::socket_address));
  if (reach.stride < -AddrCandidates::max_stride || reach.stride > AddrCandidates::max_stride) {
    return std::unexpected(DecodeError::Malformed);
  }
  if (written_as == version) {
    TVQ_TRY(has_relay, in.u8());
    if (has_relay == 1) TVQ_ASSIGN(reach.relay, in.socket_address());
  }
  return reach;
}

std::vector<SocketAddress> expand_reach_record(const AddrCandidates& reach) {
  std::vector<SocketAddress> targets = reach.candidates;
  if (!reach.symmetric) return targets;
  for (const SocketAddress& candidate : reach.candidates) {
    for (std::int32_t step = -predicted_each_way; step <= predicted_each_way; ++step) {
      const std::int32_t port = candidate.port + reach.stride * step;
      if (step != 0 && port > 0 && port <= UINT16_MAX)
        targets.push_back({candidate.ip, static_cast<std::uint16_t>(port)});
    }
  }
  return targets;
}

}  // namespace tvq::client
