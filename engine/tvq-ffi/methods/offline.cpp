#include "tvq-ffi/methods/topics.hpp"
#include "tvq-ffi/offline/offline_service.hpp"

namespace tvq::ffi {
namespace {

constexpr std::uint64_t default_lifetime_s = 259'200;

OfflineService& offline(EngineHandle& engine) { return engine.service<OfflineService>(); }

Reply start(EngineHandle& engine, const Json& params) {
  const auto port = optional_uint(params, "port");
  if (port && *port > 65'535) return invalid_argument("port");
  return offline(engine).start(param_switch(params, "relay"),
                               port ? static_cast<std::uint16_t>(*port) : OfflineService::default_port);
}

Reply stop(EngineHandle& engine, const Json&) {
  offline(engine).stop();
  return Json::object();
}

Reply status(EngineHandle& engine, const Json&) { return offline(engine).status(); }

Reply send(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(body, param_str(params, "body"));
  TVQ_TRY(peer, optional_id<IdentityKey>(params, "peer"));
  const std::uint64_t lifetime_s = std::min<std::uint64_t>(optional_uint(params, "ttlS").value_or(default_lifetime_s),
                                                           std::numeric_limits<std::uint32_t>::max());
  const mesh::Destination dest = peer ? mesh::Destination{*peer} : mesh::Destination{conv};
  return offline(engine).send(dest, bytes_of(body), from_seconds(lifetime_s));
}

Reply refresh(EngineHandle& engine, const Json&) { return offline(engine).refresh(); }

Reply set_relay(EngineHandle& engine, const Json& params) {
  return offline(engine).set_relay(param_switch(params, "on"));
}

Reply connect(EngineHandle& engine, const Json& params) {
  OfflineService& service = offline(engine);
  if (!service.nearby_allowed()) {
    return engine_error("PROTECTED", "nearby links need nearby consent for a contact");
  }
  TVQ_TRY(text, param_str(params, "addr"));
  const auto address = SocketAddress::parse(text);
  if (!address) return invalid_argument("addr");
  return service.connect(*address, std::string{optional_str(params, "via").value_or("ip")});
}

Reply allowed(EngineHandle& engine, const Json&) { return ok(offline(engine).nearby_allowed()); }

constexpr Method methods[] = {
    {"offline.start", start},         //
    {"offline.stop", stop},           //
    {"offline.status", status},       //
    {"offline.send", send},           //
    {"offline.refresh", refresh},     //
    {"offline.setRelay", set_relay},  //
    {"offline.connect", connect},     //
    {"offline.allowed", allowed},
};

}  // namespace

MethodTable offline_methods() { return methods; }

void refresh_offline_if_on(EngineHandle& engine) { offline(engine).refresh_if_on(); }

}  // namespace tvq::ffi
