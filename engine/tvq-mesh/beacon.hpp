#pragma once

#include "tvq/foundation/fixed_bytes.hpp"
#include "tvq/foundation/random.hpp"

namespace tvq::mesh {

using BeaconNonce = FixedBytes<8, struct BeaconNonceTag>;

/// Announces an engine on the local network. A contact finds an entry meant for it; a stranger cannot tell the entries
/// from the random ones that fill the beacon up, nor one beacon's from the next one's.
struct MeshBeacon {
  /// Six bytes that a contact recognises, then the masked hidden port.
  using Entry = FixedBytes<8, struct BeaconEntryTag>;

  static constexpr std::size_t max_entries = 160;

  struct Ports {
    /// For everybody.
    std::uint16_t plain = 0;
    /// For contacts.
    std::uint16_t hidden = 0;
  };

  /// With more keys than entries, it serves those from number `offset` on, wrapping around.
  [[nodiscard]] static MeshBeacon build(Ports ports, std::span<const Secret<32>> keys, std::uint64_t offset,
                                        RandomSource& random);
  [[nodiscard]] static std::optional<MeshBeacon> parse(ByteView datagram);
  [[nodiscard]] Bytes encode() const;

  /// The hidden port, if the sender holds this key too.
  [[nodiscard]] std::optional<std::uint16_t> match_key(const Secret<32>& key) const;

  BeaconNonce nonce;
  std::uint16_t plain_port = 0;
  std::vector<Entry> entries;
};

}  // namespace tvq::mesh
