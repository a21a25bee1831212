#pragma once

#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq::mesh {

/// Chosen at random by a bundle's sender.
using BundleId = FixedBytes<16, struct BundleIdTag>;
/// The same for every copy of a bundle.
using ContentId = FixedBytes<16, struct ContentIdTag>;
/// Stands for a destination for one day, and tells a carrier nothing about it.
using DestinationTag = FixedBytes<16, struct DestinationTagTag>;
/// Proves that a bundle was delivered.
using AckToken = FixedBytes<16, struct AckTokenTag>;
/// The hash of an `AckToken`.
using AckCommitment = FixedBytes<16, struct AckCommitmentTag>;
/// A link of a bundle's hop chain.
using HopToken = FixedBytes<16, struct HopTokenTag>;
using NodeId = FixedBytes<8, struct MeshNodeIdTag>;

/// One connection to a neighbour. Numbers are not reused while the mesh runs.
enum class LinkId : std::uint64_t {};

/// Times travel as milliseconds since 1970.
[[nodiscard]] constexpr Instant instant_from_millis(std::uint64_t count) { return Instant{from_millis(count)}; }

}  // namespace tvq::mesh
