#include "tvq/client/offline_keys.hpp"

namespace tvq {

OfflineKeys offline_keys(const Client& client) {
  return {.own = client.context.own_key(),
          .own_secret = client.context.identity.seed(),
          .nearby = client.protect.derive_nearby_keys()};
}

}  // namespace tvq
