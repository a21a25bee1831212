/*
 * Reads and changes the client's IP protection: an on/off switch, a mode, and consent and
 * verification for single contacts. Changes go through the Client's own setters together with the
 * engine's time, while reads ask client.protect or the client. Identities are parsed before the
 * engine task is entered, so a malformed one changes nothing.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

Reply get(EngineHandle& engine, const Json&) {
  return answer(engine, [](Client& client, Instant) -> Json { return {{"on", client.protect.is_on()}}; });
}

Reply set(EngineHandle& engine, const Json& params) {
  // The lambda returns nothing, which answer() turns into {}. It reads params on the engine task,
  // which works because the request waits for the call.
  return answer(engine, [&](Client& client, Instant now) { client.set_ip_max(now, param_switch(params, "on")); });
}

Reply consent(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  // The three flags are handed over as one complete choice, so a caller who wants to change one
  // must send the other two as well.
  const IpConsent choice{
      .nearby = param_flag(params, "nearby"), .grant = param_flag(params, "grant"), .once = param_flag(params, "once")};
  return answer(engine, [&](Client& client, Instant now) { client.set_ip_consent(now, peer, choice); });
}

// The hidden flag is worked out by exclusion: it is false for Direct and Off and true for any
// other state, including one added to the enum later.
Json describe_protection(const Client& client, const IdentityKey& peer) {
  const ProtectionState state = client.ip_protection_state(peer);
  return {{"identity", peer.hex()},
          {"state", to_word(state)},
          {"verified", client.protect.is_ip_verified(peer)},
          {"hidden", state != ProtectionState::Direct && state != ProtectionState::Off}};
}

Reply mode(EngineHandle& engine, const Json& params) {
  const auto word = optional_str(params, "mode");
  const auto wanted = word ? parse_ip_mode(*word) : std::nullopt;
  // A missing mode is a plain read; a word that does not parse is refused here, before anything is
  // set.
  if (word && !wanted) return engine_error("BAD_MODE", "off | unverified | everyone");
  return answer(engine, [&](Client& client, Instant now) -> Json {
    // Set before the contacts are described, so the reply shows their states under the new mode.
    if (wanted) client.set_ip_mode(now, *wanted);
    const auto describe = [&](const auto& contact) { return describe_protection(client, contact.first); };
    return {{"mode", to_word(client.protect.ip_mode())}, {"contacts", array_of(client.contacts.all(), describe)}};
  });
}

Reply verified(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "identity"));
  return answer(engine,
                [&](Client& client, Instant now) { client.set_ip_verified(now, peer, param_switch(params, "on")); });
}

constexpr Method methods[] = {
    {"protect.get", get},          //
    {"protect.set", set},          //
    {"protect.consent", consent},  //
    {"ip.mode", mode},             //
    {"ip.verified", verified},
};

}  // namespace

MethodTable protection_methods() { return methods; }

}  // namespace tvq::ffi
