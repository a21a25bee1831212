/*
 * Builds, reads and matches beacons that only holders of a shared key can recognise. Each served
 * key yields a hash under a fresh nonce, whose first six bytes identify it and whose next two mask
 * the hidden port; `match_key` recomputes the hash to find the entry and unmask the port.
 */
#include "tvq-mesh/beacon.hpp"

#include "tvq/foundation/crypto/hash.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::mesh {
namespace {

constexpr std::string_view magic = "TVB2";
constexpr std::size_t port_offset = 6;

/// So few sizes tell little about how many contacts the sender has.
constexpr std::array<std::size_t, 3> entry_counts{8, 32, MeshBeacon::max_entries};

MeshBeacon::Entry beacon_entry_hash(const Secret<32>& key, const BeaconNonce& nonce) {
  return crypto::blake3_keyed<MeshBeacon::Entry>(key, "tvq-mesh/v1/beacon", nonce);
}

std::uint16_t port_bytes(const MeshBeacon::Entry& entry) {
  return load_big_endian<std::uint16_t>(ByteView{entry}.subspan(port_offset));
}

}  // namespace

MeshBeacon MeshBeacon::build(Ports ports, std::span<const Secret<32>> keys, std::uint64_t offset,
                             RandomSource& random) {
  MeshBeacon beacon{.nonce = random.draw<BeaconNonce>(), .plain_port = ports.plain};
  const std::size_t served = std::min(keys.size(), max_entries);
  // More keys than fit are served in turn as `offset` moves on. Without keys the loop does not
  // run, so there is no division by zero.
  for (std::size_t i = 0; i < served; ++i) {
    Entry entry = beacon_entry_hash(keys[(offset + i) % keys.size()], beacon.nonce);
    // With hash bytes 0x1234 and port 0x1F90 the entry carries 0x0DA4; XOR with 0x1234 gives the
    // port back.
    std::ranges::copy(big_endian<std::uint16_t>(port_bytes(entry) ^ ports.hidden), &entry[port_offset]);
    beacon.entries.push_back(entry);
  }
  // The smallest size that fits: 0 to 8 keys give 8 entries, 9 give 32. The rest is random
  // filling.
  const std::size_t count = *std::ranges::lower_bound(entry_counts, served);
  while (beacon.entries.size() < count) beacon.entries.push_back(random.draw<Entry>());
  // Otherwise the real entries would all stand before the filling.
  random.shuffle(beacon.entries);
  return beacon;
}

std::optional<MeshBeacon> MeshBeacon::parse(ByteView datagram) {
  WireReader in{datagram};
  MeshBeacon beacon;
  TVQ_CHECK(in.expect(magic));
  TVQ_ASSIGN(beacon.nonce, in.fixed<BeaconNonce>());
  TVQ_ASSIGN(beacon.plain_port, in.u16());
  TVQ_TRY(count, in.u8());
  TVQ_ASSIGN(beacon.entries, in.repeat(std::min<std::size_t>(count, max_entries), &WireReader::fixed<Entry>));
  return beacon;
}

Bytes MeshBeacon::encode() const {
  WireWriter out;
  out.raw(magic).raw(nonce).u16(plain_port).u8(static_cast<std::uint8_t>(entries.size()));
  for (const Entry& entry : entries) out.raw(entry);
  return out.take();
}

std::optional<std::uint16_t> MeshBeacon::match_key(const Secret<32>& key) const {
  const Entry hash = beacon_entry_hash(key, nonce);
  for (const Entry& entry : entries) {
    if (starts_with(entry, ByteView{hash}.first(port_offset))) return port_bytes(entry) ^ port_bytes(hash);
  }
  return std::nullopt;
}

}  // namespace tvq::mesh
