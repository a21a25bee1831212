/*
 * Answers the page's questions about the own identity, its profile name and the devices of the
 * account, and signs and checks messages for it. Most handlers read or change the Client inside
 * answer; verification needs nothing but its parameters and runs without the engine. Where a
 * device call on the client returns false, the page gets a named refusal, so it can tell that from
 * a bad parameter.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

/// The label keeps the page from having anything signed that the protocol would accept.
Bytes signing_input(std::string_view message) { return concat("jsjvvq/s7/eci-fpd|", message); }

Reply info(EngineHandle& engine, const Json&) {
  return answer(engine, [](Client& client, Instant) -> Json {
    const Account& account = client.account;
    // The account is null as long as there is no device list, and saved is null without a saved
    // conversation; the other fields are present in every reply.
    return {
        {"identity", client.own_key().hex()},
        {"name", account.profile_name()},
        {"account", or_null(account.devices(), [](const DeviceList& list) { return list.root_key.hex(); })},
        {"saved", hex_or_null(account.saved_conversation_id())},
        {"holdsRoot", account.holds_root()},
        {"revoked", account.is_revoked()},
        {"addrs", address_array(client.addresses.own_addresses())},
    };
  });
}

Reply set_name(EngineHandle& engine, const Json& params) {
  TVQ_TRY(name, param_str(params, "name"));
  return answer(engine, [&](Client& client, Instant) -> Reply {
    if (const auto stored = client.set_profile_name(name); !stored) return io_error(stored.error().message());
    return Json::object();
  });
}

Reply cancel_link(EngineHandle& engine, const Json&) {
  return answer(engine, [&](Client& client, Instant) { client.redemptions.give_up_device_link(); });
}

Json describe_device(const DeviceEntry& device) {
  return {{"device", device.key.hex()}, {"this", device.own}, {"revoked", device.revoked}, {"name", device.name}};
}

Reply devices(EngineHandle& engine, const Json&) {
  return answer(engine, [](Client& client, Instant) {
    const auto& list = client.account.devices();
    // Without a device list the page gets an empty array, not an error, so even this device is
    // missing from the answer.
    if (!list) return Json::array();
    // Gives list_devices a way to look up names in the contacts, while the own key and profile
    // name are passed separately.
    const auto name_of = [&](const IdentityKey& device) { return client.contacts.name(device); };
    return array_of(list_devices(*list, client.own_key(), client.account.profile_name(), name_of), describe_device);
  });
}

Reply approve_device(EngineHandle& engine, const Json& params) {
  TVQ_TRY(device, param_id<IdentityKey>(params, "device"));
  const bool approve = param_switch(params, "approve");
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    // Saying no takes the same path as saying yes, so turning down a device can also be answered
    // with NO_PENDING_LINK.
    if (!client.approve_device(now, device, approve)) {
      return engine_error("NO_PENDING_LINK", "no pending link for this device here");
    }
    return ok();
  });
}

Reply revoke_device(EngineHandle& engine, const Json& params) {
  TVQ_TRY(device, param_id<IdentityKey>(params, "device"));
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    if (!client.revoke_device(now, device)) {
      return engine_error("NOT_ALLOWED", "only the device holding the account key can revoke");
    }
    return Json::object();
  });
}

Reply sign(EngineHandle& engine, const Json& params) {
  TVQ_TRY(message, param_str(params, "msg"));
  return answer(engine, [&](Client& client, Instant) -> Json {
    return {{"identity", client.own_key().hex()}, {"sig", client.context.identity.sign(signing_input(message)).hex()}};
  });
}

Reply verify(EngineHandle&, const Json& params) {
  TVQ_TRY(signer, param_id<IdentityKey>(params, "identity"));
  TVQ_TRY(signature, param_id<Signature>(params, "sig"));
  TVQ_TRY(message, param_str(params, "msg"));
  // A signature that does not match is a normal answer carrying false. Refusals are for a
  // malformed key, signature or message parameter.
  return ok(crypto::ed25519_verify(signer, signing_input(message), signature));
}

constexpr Method methods[] = {
    {"info", info},
    {"setName", set_name},
    {"devices", devices},
    {"device.approve", approve_device},
    {"device.revoke", revoke_device},
    {"device.cancelLink", cancel_link},
    {"identity.sign", sign},
    {"identity.verify", verify},
};

}  // namespace

MethodTable identity_methods() { return methods; }

}  // namespace tvq::ffi
