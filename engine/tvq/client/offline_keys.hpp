#pragma once

#include "tvq/client/client.hpp"

namespace tvq {

/// The key that this device and one contact share for finding each other on a local network.
struct NearbyKey {
  IdentityKey contact;
  Secret<32> key;
};

/// What the local mesh needs from the client: who we are, and whom we may meet there.
struct OfflineKeys {
  IdentityKey own;
  /// The seed of the identity's signing key, with which group bundles are signed.
  Secret<32> own_secret;
  std::vector<NearbyKey> nearby;
};

[[nodiscard]] Secret<32> nearby_key(const Contact& contact);

/// Every contact still in use that may learn where this device is, in the order of the contact table. With IP
/// protection on, that takes the contact's consent.
[[nodiscard]] std::vector<NearbyKey> nearby_keys(const Client& client);

[[nodiscard]] OfflineKeys offline_keys(const Client& client);

}  // namespace tvq
