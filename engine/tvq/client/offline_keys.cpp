#include "tvq/client/offline_keys.hpp"

namespace tvq {

Secret<32> nearby_key(const Contact& contact) { return crypto::hkdf32("tvq/v1/nearby", contact.secret, "mesh"); }

std::vector<NearbyKey> nearby_keys(const Client& client) {
  std::vector<NearbyKey> keys;
  for (const auto& [peer, contact] : client.contacts.all()) {
    if (client.contacts.is_revoked(peer)) continue;
    if (client.protect.is_on() && !client.protect.may_reveal_ip(peer, true)) continue;
    keys.push_back({peer, nearby_key(contact)});
  }
  return keys;
}

OfflineKeys offline_keys(const Client& client) {
  return {.own = client.context.own_key(), .own_secret = client.context.identity.seed(), .nearby = nearby_keys(client)};
}

}  // namespace tvq
