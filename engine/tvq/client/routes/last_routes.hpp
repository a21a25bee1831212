#pragma once

#include "tvq/client/sessions.hpp"

namespace tvq {

/// How a peer is reached, or last was.
struct ContactRoute {
  /// "direct", "lan" or "relay".
  std::string_view word;
  UnixSeconds at;

  friend bool operator==(const ContactRoute&, const ContactRoute&) = default;
};

/// Remembers the route of each contact's last session.
class LastRoutes {
 public:
  LastRoutes(Context& context, const Contacts& contacts, const Sessions& sessions);

  [[nodiscard]] std::optional<ContactRoute> contact_route(Instant now, const IdentityKey& peer) const;

  void maintain(Instant now);

 private:
  KvStore& store_;
  const Contacts& contacts_;
  const Sessions& sessions_;
  std::map<IdentityKey, ContactRoute> routes_;
  Instant next_save_;
};

}  // namespace tvq
