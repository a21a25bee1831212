#pragma once

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/time.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

/// A point in the DHT's space: the id of a node or the key of a record.
using DhtId = FixedBytes<32, struct DhtIdTag>;
/// Chosen by the signer, to tell its records apart.
using DhtName = FixedBytes<32, struct DhtNameTag>;

namespace dht {

[[nodiscard]] DhtId record_key(const IdentityKey& signer, const DhtName& name);

/// XOR; it orders as a big-endian number.
[[nodiscard]] DhtId distance(const DhtId& a, const DhtId& b);

}  // namespace dht

/// A value that only its signer can publish, or replace by one with a higher `seq`.
struct DhtRecord {
  static constexpr std::size_t max_value = 1024;
  /// Clocks differ, so a record holds for this long after `expires`.
  static constexpr Micros grace = 300s;

  IdentityKey signer;
  DhtName name;
  std::uint64_t seq = 0;
  UnixSeconds expires;
  Bytes value;
  Signature signature;

  [[nodiscard]] static DhtRecord new_signed(const crypto::SigningKey& key, const DhtName& name, std::uint64_t seq,
                                            UnixSeconds expires, Bytes value);

  void write(WireWriter& out) const;
  [[nodiscard]] static Decoded<DhtRecord> read(WireReader& in);

  /// Whether it is genuine and has not lapsed.
  [[nodiscard]] bool verify(UnixSeconds now) const;
  [[nodiscard]] UnixSeconds lapses() const { return expires + grace; }
  [[nodiscard]] DhtId key() const { return dht::record_key(signer, name); }

  friend bool operator==(const DhtRecord&, const DhtRecord&) = default;
};

}  // namespace tvq
