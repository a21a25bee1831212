/*
 * Serves what a meeting needs besides its media plane: local relay ports per peer, the call seed
 * and role on joining, and signalling frames over the peer's session. Parameters are checked in
 * the caller, and the engine task is entered only for the identity, the sessions and the relay
 * service. The methods keep no state of their own.
 */
#include <cmath>

#include "tvq-ffi/media/relay_choice.hpp"
#include "tvq-ffi/media/relays.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/content/live.hpp"
#include "tvq/foundation/base64.hpp"

namespace tvq::ffi {
namespace {

// Counted in bytes after hex decoding, so the page may send up to 64 digits.
constexpr std::size_t max_meeting_id_size = 32;
// 1048512 bytes, measured on the decoded frame; in base64 that is 1398016 characters.
constexpr std::size_t max_signalling_frame = (1 << 20) - 64;

Reply open_relay(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "peer"));
  return answer(engine, [&, &relays = engine.service<MediaRelays>()](Client&, Instant) -> Reply {
    TVQ_TRY(port, relays.open_relay(peer));
    return Json{{"port", port}};
  });
}

Reply close_relay(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "peer"));
  return answer(engine, [&, &relays = engine.service<MediaRelays>()](Client&, Instant) { relays.close_relay(peer); });
}

// "leaf" outranks the setting, but "forwarder" only fills in for a missing one: with the setting
// at false, `choose_relay` still gets false. Other words, "auto" among them, leave the setting as
// it is.
RelayChoice choose_role(const DeviceState& device, std::string_view role, std::optional<bool> setting) {
  if (role == "leaf") return {.relay = false, .reason = "leaf"};
  if (role == "forwarder" && !setting) setting = true;
  return choose_relay(device, setting);
}

Reply join(EngineHandle& engine, const Json& params) {
  TVQ_TRY(meeting, param_hex(params, "meetingId"));
  if (meeting.empty() || meeting.size() > max_meeting_id_size) return engine_error("BAD", "meetingId");
  const DeviceState device = DeviceState::from_params(params);
  const RelayChoice choice =
      choose_role(device, optional_str(params, "role").value_or("auto"), optional_bool(params, "relaySetting"));

  // Derived on the engine task from our identity and the meeting id, so joining the same meeting
  // again gives the same seed.
  TVQ_TRY(seed,
          engine.call([&](Client& client, Instant) { return live::call_seed(client.context.identity, meeting); }));
  // "relayOff" follows the choice made above, not the raw setting, so it agrees with "role". A
  // battery level that is not finite is sent as null.
  const Json metrics{{"metered", !device.has_free_link()},
                     {"relayOff", !choice.relay},
                     {"desktop", device.desktop},
                     {"charging", device.charging},
                     {"battery", std::isfinite(device.battery) ? Json(device.battery) : Json(nullptr)},
                     {"uploadKbps", device.upload_kbps}};
  // The reply carries the seed itself, from which "callSigPub" is derived, so it has to be handled
  // as a secret.
  return Json{{"seed", hex_encode(seed)},
              {"callSigPub", live::host_key(seed).hex()},
              {"role", choice.relay ? "forwarder" : "leaf"},
              {"reason", choice.reason},
              {"metrics", metrics}};
}

Reply send(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "peer"));
  TVQ_TRY(text, param_str(params, "data"));
  TVQ_TRY_OR(frame, engine_error("BAD", "data"), base64_decode(text));
  // Checked after decoding, since the limit is on the bytes that go to the session.
  if (frame.size() > max_signalling_frame) return engine_error("BAD", "frame too large");
  const bool reliable = param_switch(params, "reliable");
  return answer(engine,
                [&](Client& client, Instant) { return ok(client.sessions.send_app_packet(peer, frame, reliable)); });
}

Reply connect(EngineHandle& engine, const Json& params) {
  TVQ_TRY(peer, param_id<IdentityKey>(params, "peer"));
  return answer(engine, [&](Client& client, Instant now) -> Json {
    // A lookup is started only for a peer without a connection. The state is then asked for again,
    // so "online" tells what holds at that moment; false is an ordinary answer, not a refusal.
    if (!client.sessions.has_connection(peer)) client.rendezvous.lookup_contact_rendezvous(now, peer);
    return {{"online", client.sessions.has_connection(peer)}};
  });
}

constexpr Method methods[] = {
    {"media.open", open_relay},    //
    {"media.close", close_relay},  //
    {"meet.join", join},           //
    {"meet.send", send},           //
    {"meet.connect", connect},
};

}  // namespace

MethodTable meeting_methods() { return methods; }

}  // namespace tvq::ffi
