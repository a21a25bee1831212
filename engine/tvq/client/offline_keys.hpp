#pragma once

#include "tvq/client/client.hpp"

namespace tvq {

/// What the local mesh needs of one group. It changes with every epoch, so that a removed member reads no more.
struct GroupKeys {
  std::uint64_t epoch = 0;
  Secret<32> offline_key;
  /// The member who made the group: the one who may take the floor of its push-to-talk channels from others.
  std::optional<IdentityKey> admin;
  std::vector<IdentityKey> members;
};

/// What the local mesh needs from the client: who we are, whom we may meet there, and the groups we talk in.
struct OfflineKeys {
  IdentityKey own;
  /// The seed of the identity's signing key, with which group bundles are signed.
  Secret<32> own_secret;
  std::vector<NearbyKey> nearby;
  std::map<ConvId, GroupKeys> groups;
  /// Whose bundles are dropped, as their copies from the internet are.
  std::set<IdentityKey> blocked;
};

/// The label under which a group's offline key is exported from its epoch.
constexpr std::string_view group_offline_label = "tvq/v1/offline";

[[nodiscard]] OfflineKeys offline_keys(const Client& client);

}  // namespace tvq
