#pragma once

#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

using LiveId = FixedBytes<16, struct LiveIdTag>;

/// Announces a live stream. The host's identity signs it, and so vouches for the key that signs within the stream.
struct LiveInvite {
  struct Created;

  std::string title;
  LiveId id;
  IdentityKey call_key;
  IdentityKey host;
  UnixSeconds created;
  Signature signature;

  /// The title loses its control characters and outer blanks, and is cut to 120 bytes.
  [[nodiscard]] static Created create(const crypto::SigningKey& host, std::string_view title, UnixSeconds now,
                                      RandomSource& random);

  /// The same stream announced again under another title: its id, and so its call key, stay.
  [[nodiscard]] static LiveInvite reissue(const crypto::SigningKey& host, const LiveId& id, std::string_view title,
                                          UnixSeconds now);

  /// "tvlive1:" and hex digits.
  [[nodiscard]] std::string to_code() const;

  /// Nothing unless the text is well formed and signed by the host that it names.
  [[nodiscard]] static std::optional<LiveInvite> parse(std::string_view code);

  friend bool operator==(const LiveInvite&, const LiveInvite&) = default;
};

struct LiveInvite::Created {
  LiveInvite invite;
  /// Stays with the host.
  Secret<32> call_seed;
};

namespace live {

/// The secret of one identity in one stream or meeting, whose id has 1 to 32 bytes. Always the same for the same two.
[[nodiscard]] Secret<32> call_seed(const crypto::SigningKey& identity, ByteView meeting_id);

/// The public key of the `CallIdentity` that the holder of this seed signs with.
[[nodiscard]] IdentityKey host_key(const Secret<32>& call_seed);

struct Fanout {
  std::string_view quality;
  std::uint32_t viewers = 0;

  friend bool operator==(const Fanout&, const Fanout&) = default;
};

/// How many viewers an uplink can feed directly at "low", "sd" and "hd".
[[nodiscard]] std::array<Fanout, 3> fanout_plan(std::uint32_t upload_kbps);

}  // namespace live
}  // namespace tvq
