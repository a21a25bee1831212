/*
 * Reports what the client knows about its contacts and carries out the user's decisions on them.
 * Each request that changes a contact parses the identity first, so a bad id never reaches the
 * engine, and then acts inside a lambda run by answer. Those lambdas capture locals by reference
 * and so rely on answer waiting for them. Verification state lives in two places, the contacts and
 * the IP protection, and the handlers that verify a peer update both.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

// Compares the address of the peer's current path with the addresses listed as reached through
// other networks. A peer without a path gives false.
bool is_via_other_network(const Client& client, const IdentityKey& peer) {
  const auto path = client.sessions.path(peer);
  const std::vector<SocketAddress>& others = client.context.network.via_other_networks;
  return path && std::ranges::find(others, path->address) != others.end();
}

std::ptrdiff_t count_active_devices(const DeviceList& account) {
  return std::ranges::count_if(account.devices, [&](const IdentityKey& device) { return !account.is_revoked(device); });
}

Json describe_contact(const Client& client, Instant now, const IdentityKey& peer) {
  const Contacts& contacts = client.contacts;
  // Null when no account is known for this device. The reply then has a null account and a device
  // count of 1, the contact's own key.
  const DeviceList* const account = client.account.account_of_device(peer);
  const auto route = client.last_routes.contact_route(now, peer);
  return {
      {"identity", peer.hex()},
      {"name", contacts.name(peer)},
      {"chatId", direct_conversation_id(client.own_key(), peer).hex()},
      {"account", account != nullptr ? Json(account->root_key.hex()) : Json(nullptr)},
      {"devices", account != nullptr ? count_active_devices(*account) : 1},

      {"online", client.sessions.has_connection(peer)},
      {"relayed", client.sessions.is_relayed(peer)},
      {"viaOtherNetwork", is_via_other_network(client, peer)},
      {"lastRoute", or_null(route, &ContactRoute::word)},
      {"lastRouteAt", or_null(route, [](const ContactRoute& last) { return last.at.value; })},

      {"revoked", contacts.is_revoked(peer)},
      {"request", contacts.has_request(peer)},
      {"blocked", contacts.is_blocked(peer)},
      {"keyChanged", contacts.has_key_change(peer)},
      {"verified", contacts.is_verified(peer)},
      {"attestPending", contacts.is_attested(peer)},
      {"safetyCode", contacts.safety_number(peer)},

      {"protection", to_word(client.ip_protection_state(peer))},
      {"consent", client.protect.may_reveal_ip(peer, /*nearby=*/false)},
      {"consentNearby", client.protect.may_reveal_ip(peer, /*nearby=*/true)},
  };
}

Reply list(EngineHandle& engine, const Json&) {
  // The list is built in one engine call with one value of now, so the entries agree with each
  // other.
  return answer(engine, [](Client& client, Instant now) {
    return array_of(client.contacts.all(),
                    [&](const auto& entry) { return describe_contact(client, now, entry.first); });
  });
}

Reply accept(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  return answer(engine, [&](Client& client, Instant) { client.clear_request(peer); });
}

Reply accept_attestation(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  return answer(engine, [&](Client& client, Instant now) -> Json {
    const bool verified = client.contacts.accept_attestation(peer);
    // A refused attestation leaves the IP protection as it was; it does not withdraw an earlier
    // verification.
    if (verified) client.set_ip_verified(now, peer, true);
    return {{"verified", verified}};
  });
}

Reply acknowledge_key(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  return answer(engine, [&](Client& client, Instant) { client.contacts.ack_key_change(peer); });
}

Reply block(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  return answer(engine,
                [&](Client& client, Instant now) { client.set_blocked(now, peer, param_switch(params, "on")); });
}

Reply verify(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  const bool on = param_switch(params, "on");
  const auto code = optional_str(params, "code");
  const bool attest = param_flag(params, "attest");
  return answer(engine, [&](Client& client, Instant now) -> Json {
    // The result, not the requested switch, decides what follows: a code can make it false
    // although "on" was true.
    const bool verified = client.contacts.set_verified(peer, on, code);
    // Returns before set_ip_verified, so a mistyped code does not change the IP protection.
    // Switching off never counts as a mismatch, even with a code present.
    if (code && on && !verified) return {{"verified", false}, {"mismatch", true}};
    client.set_ip_verified(now, peer, verified);
    // The && chain stops early, so confirm_verification is called only for a peer that is now
    // verified and only when "attest" was asked for.
    return {{"verified", verified}, {"attestSent", verified && attest && client.confirm_verification(peer)}};
  });
}

Reply remove(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  return answer(engine, [&](Client& client, Instant) { return ok(client.delete_contact(peer)); });
}

constexpr Method methods[] = {
    {"contacts", list},
    {"contact.accept", accept},
    {"contact.acceptAttest", accept_attestation},
    {"contact.ackKey", acknowledge_key},
    {"contact.block", block},
    {"contact.verify", verify},
    {"contact.delete", remove},
};

}  // namespace

MethodTable contact_methods() { return methods; }

}  // namespace tvq::ffi
