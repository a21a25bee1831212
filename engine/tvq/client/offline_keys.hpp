#pragma once

#include "tvq/client/client.hpp"

namespace tvq {

/// What the local mesh needs from the client: who we are, and whom we may meet there.
struct OfflineKeys {
  IdentityKey own;
  /// The seed of the identity's signing key, with which group bundles are signed.
  Secret<32> own_secret;
  std::vector<NearbyKey> nearby;
};

[[nodiscard]] OfflineKeys offline_keys(const Client& client);

}  // namespace tvq
