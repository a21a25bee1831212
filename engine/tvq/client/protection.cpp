#include "tvq/client/client.hpp"

namespace tvq {
namespace {

/// Brings sessions and everything published into line with who may now see our address.
void apply_ip_protection(Client& client, Instant now, bool stricter) {
  if (stricter) client.routes.stop_forbidden_attempts();
  client.sessions.close_revealing(client.protect);
  client.addresses.on_protection_changed(now);
  client.rendezvous.restart(now);
  client.routes.hurry_reconnect(now);
}

/// Tells the peer what it may now know, and looks for a direct path if there may be one.
void reconsider(Client& client, Instant now, const IdentityKey& peer) {
  client.routes.schedule_upgrade(now, peer);
  client.send_contact_hello(peer);
}

}  // namespace

void Client::set_ip_mode(Instant now, IpMode mode) {
  protect.record_mode(mode);
  set_ip_max(now, mode != IpMode::Off);
}

void Client::set_ip_max(Instant now, bool on) {
  protect.record_flag(on);
  apply_ip_protection(*this, now, on);
  for (const auto& [peer, connection] : sessions.peer_sessions()) reconsider(*this, now, peer);
}

void Client::set_ip_verified(Instant now, const IdentityKey& peer, bool on) {
  protect.record_verified(peer, on);
  if (protect.ip_mode() != IpMode::Unverified) return;
  apply_ip_protection(*this, now, !on);
  reconsider(*this, now, peer);
  if (on) redemptions.on_consent(now, peer);
}

void Client::set_ip_consent(Instant now, const IdentityKey& peer, const IpConsent& consent) {
  protect.record_consent(peer, consent);
  apply_ip_protection(*this, now, !consent.grant);
  reconsider(*this, now, peer);
  if (consent.grant) redemptions.on_consent(now, peer);
}

ProtectionState Client::ip_protection_state(const IdentityKey& peer) const {
  if (!protect.is_on()) return ProtectionState::Off;
  const auto path = sessions.path(peer);
  if (!path) return onion.has_onion_path(peer) ? ProtectionState::Protected : ProtectionState::Waiting;
  if (path->is_direct()) return ProtectionState::Direct;
  return routes.is_chained(*path) ? ProtectionState::Protected : ProtectionState::ProtectedSingle;
}

}  // namespace tvq
