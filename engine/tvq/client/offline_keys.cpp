/*
 * Gathers a snapshot of keys and members for the local mesh. It does not follow the client, so it
 * must be taken again when an epoch, a member or a block changes.
 */
#include "tvq/client/offline_keys.hpp"

namespace tvq {

OfflineKeys offline_keys(const Client& client) {
  OfflineKeys keys{.own = client.context.own_key(),
                   .own_secret = client.context.identity.seed(),
                   .nearby = client.protect.derive_nearby_keys(),
                   .groups = {},
                   .blocked = client.contacts.blocked()};
  for (const auto& [id, conversation] : client.conversations.all()) {
    auto exported = client.groups.exporter(id, bytes_of(group_offline_label));
    // A conversation that yields no exporter secret is left out, so each group listed has a key
    // and an epoch from the same export.
    if (!exported) continue;
    keys.groups.emplace(id, GroupKeys{.epoch = exported->epoch,
                                      .offline_key = std::move(exported->secret),
                                      .admin = client.groups.creator(id),
                                      .members = client.groups.member_keys(id)});
  }
  return keys;
}

}  // namespace tvq
