/*
 * Turns JSON requests for offline messaging and push-to-talk into calls on the OfflineService that
 * the engine holds. The handlers parse and convert parameters; the service does the work and often
 * builds the reply as well. Sending, connecting and drops ask require_on() first, so that refusal
 * comes before any complaint about a parameter. No handler goes through answer(): each calls the
 * service directly from the requesting thread.
 */
#include "tvq-ffi/methods/topics.hpp"
#include "tvq-ffi/offline/offline_service.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

// Three days: 3 * 86,400 seconds.
constexpr std::uint64_t default_lifetime_s = 259'200;

OfflineService& offline(EngineHandle& engine) { return engine.service<OfflineService>(); }

Reply start(EngineHandle& engine, const Json& params) {
  // A port that was not given is passed on as an empty optional, which leaves the choice to the
  // service.
  return offline(engine).start(param_switch(params, "relay"), optional_uint(params, "port"));
}

Reply stop(EngineHandle& engine, const Json&) {
  offline(engine).stop();
  return Json::object();
}

Reply status(EngineHandle& engine, const Json&) { return offline(engine).status(); }

Reply send(EngineHandle& engine, const Json& params) {
  TVQ_CHECK(offline(engine).require_on());
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(body, param_str(params, "body"));
  TVQ_TRY(peer, optional_id<IdentityKey>(params, "peer"));
  // The lifetime is capped at what 32 bits hold: a ttlS of 5,000,000,000 becomes 4,294,967,295.
  const std::uint64_t lifetime_s = std::min<std::uint64_t>(optional_uint(params, "ttlS").value_or(default_lifetime_s),
                                                           std::numeric_limits<std::uint32_t>::max());
  // A peer takes precedence: the message then goes to that identity and conv is not passed on.
  // Even so, conv must be present and well formed, because it is parsed first.
  const mesh::Destination dest = peer ? mesh::Destination{*peer} : mesh::Destination{conv};
  return offline(engine).send(dest, bytes_of(body), from_seconds(lifetime_s));
}

Reply refresh(EngineHandle& engine, const Json&) { return offline(engine).refresh(); }

Reply set_relay(EngineHandle& engine, const Json& params) {
  return offline(engine).set_relay(param_switch(params, "on"));
}

Reply connect(EngineHandle& engine, const Json& params) {
  OfflineService& service = offline(engine);
  TVQ_CHECK(service.require_on());
  // Asked before the address is parsed, so a caller without consent gets PROTECTED even when addr
  // is malformed.
  if (!service.nearby_allowed()) {
    return engine_error("PROTECTED", "nearby links need nearby consent for a contact");
  }
  TVQ_TRY(text, param_str(params, "addr"));
  const auto address = SocketAddress::parse(text);
  if (!address) return invalid_argument("addr");
  return service.connect(*address, std::string{optional_str(params, "via").value_or("ip")});
}

Reply allowed(EngineHandle& engine, const Json&) { return ok(offline(engine).nearby_allowed()); }

/// An IP address, and for IPv6 the interface that a numeric zone after "%" names.
Result<SocketAddress> param_ip(const Json& params) {
  TVQ_TRY(text, param_str(params, "ip"));
  // For "fe80::1%3" the percent sign is at index 7, so the address is "fe80::1" and the zone 3.
  // Without a percent sign find gives npos, and substr(0, npos) takes the whole text.
  const std::size_t percent = text.find('%');
  const auto address = IpAddress::parse(text.substr(0, percent));
  if (!address) return invalid_argument("ip");
  if (percent == std::string_view::npos) return SocketAddress{.ip = *address};
  // The zone has to be a number: "fe80::1%eth0" is refused as a bad ip.
  const auto zone = text::parse_number<std::uint32_t>(text.substr(percent + 1));
  if (!zone) return invalid_argument("ip");
  return SocketAddress{.ip = *address, .scope_id = address->is_v6() ? *zone : 0};
}

Reply probe(EngineHandle& engine, const Json& params) {
  TVQ_TRY(ip, param_ip(params));
  // A probe held back by protection is no error: the caller gets a normal reply that says it was
  // skipped, and {} when it was not.
  if (!offline(engine).probe(ip)) return Json{{"skipped", "protected"}};
  return Json::object();
}

Reply beacon(EngineHandle& engine, const Json& params) {
  TVQ_TRY(text, param_str(params, "hex"));
  TVQ_TRY(datagram, hex_bytes(text));
  TVQ_TRY(ip, param_ip(params));
  // An empty reply means only that the hex and the ip could be parsed; it says nothing about what
  // the service made of the datagram.
  offline(engine).take_beacon(std::move(datagram), ip);
  return Json::object();
}

Reply beacon_bytes(EngineHandle& engine, const Json&) { return offline(engine).beacon_bytes(); }

Reply drop_send(EngineHandle& engine, const Json& params) {
  TVQ_CHECK(offline(engine).require_on());
  TVQ_TRY(data, param_hex(params, "hex"));
  return offline(engine).send_drop(data, optional_uint(params, "link"));
}

Reply bridge_expect(EngineHandle& engine, const Json& params) {
  const auto count = optional_uint(params, "count").value_or(1);
  // A count beyond 32 bits falls back to 1 instead of being capped as ttlS is. A bare cast would
  // turn 4,294,967,296 into 0.
  offline(engine).expect_bridges(count <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(count)
                                                                                    : 1);
  return Json::object();
}

// Push-to-talk.

Reply ptt_join(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  const std::string_view channel = optional_str(params, "channel").value_or(PushToTalk::default_channel);
  return offline(engine).join_ptt(conv, channel, param_flag(params, "emergency"));
}

Reply ptt_leave(EngineHandle& engine, const Json&) {
  offline(engine).ptt().leave();
  return Json::object();
}

Reply ptt_press(EngineHandle& engine, const Json&) { return offline(engine).ptt().press(); }
Reply ptt_release(EngineHandle& engine, const Json&) { return offline(engine).ptt().release(); }
Reply ptt_state(EngineHandle& engine, const Json&) { return offline(engine).ptt().state(); }

constexpr Method methods[] = {
    {"offline.start", start},                 //
    {"offline.stop", stop},                   //
    {"offline.status", status},               //
    {"offline.send", send},                   //
    {"offline.refresh", refresh},             //
    {"offline.setRelay", set_relay},          //
    {"offline.connect", connect},             //
    {"offline.allowed", allowed},             //
    {"offline.probe", probe},                 //
    {"offline.beacon", beacon},               //
    {"offline.beaconBytes", beacon_bytes},    //
    {"offline.drop.send", drop_send},         //
    {"offline.bridgeExpect", bridge_expect},  //
    {"ptt.join", ptt_join},                   //
    {"ptt.leave", ptt_leave},                 //
    {"ptt.press", ptt_press},                 //
    {"ptt.release", ptt_release},             //
    {"ptt.state", ptt_state},
};

}  // namespace

// The span views an array with static storage, so it stays valid as long as the program runs.
MethodTable offline_methods() { return methods; }

// For engine code that has no JSON request at hand. Unlike offline.refresh it returns nothing, so
// the caller does not learn whether a refresh took place.
void refresh_offline_if_on(EngineHandle& engine) { offline(engine).refresh_if_on(); }

}  // namespace tvq::ffi
