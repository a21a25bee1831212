#pragma once

#include <map>

#include "tvq/foundation/time.hpp"
#include "tvq/transport/packet.hpp"

namespace tvq {

enum class PskStatus : std::uint8_t {
  SingleUse = 0,  ///< One session, until five minutes after `time`.
  Unlimited = 1,  ///< A contact's.
  Limited = 2,    ///< Sixty initiations a minute, until a day after `time`.
};

struct PskEntry {
  Secret<32> psk;
  PskStatus status = PskStatus::Unlimited;
  /// When the invite behind the key expires.
  UnixSeconds time;
  bool used = false;
  std::uint32_t count = 0;  ///< Initiations in `minute`.
  std::int64_t minute = 0;
};

/// The keys with which others may open a session.
using PskTable = std::map<PskId, PskEntry>;

/// Why an initiation was turned down. All but `Unknown` are sent to the initiator, with these values.
enum class RefusalCode : std::uint8_t { Unknown = 0, Used = 1, Expired = 2, Rate = 3 };

/// Counts an initiation against the entry, or says why it is refused.
[[nodiscard]] std::optional<RefusalCode> admit_initiation(PskEntry& entry, Instant now);

}  // namespace tvq
