/*
 * Answers requests about the state of the connection and takes the page's settings for network,
 * power, onion routing, helpers and push. Parameters are mostly read on the requesting thread, and
 * the work on the client is handed to the engine task through answer(). Those functions capture
 * parameters by reference, so they rely on answer() returning only after they have run. The net
 * request reads a picture of many parts of the client in one turn of the engine task, so its
 * values belong to the same moment.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/runtime/udp.hpp"

namespace tvq::ffi {
namespace {

// Dividing a duration by 1min gives a plain number of minutes, which JSON can hold, where the
// budget keeps durations.
Json describe_relay_service(const Context& context, Instant now) {
  const NodeConfig& config = context.node.config();
  const RelayUsage today = context.node.relay_budget().today(now);
  return {
      {"on", config.help_others},
      {"active", context.node.is_serving()},
      {"powerOk", context.power.power_ok()},
      {"sessions", context.node.count_recent_peers(now)},
      {"maxSessions", config.relay.bindings},
      {"bytesToday", today.bytes},
      {"capBytes", config.relay.bytes_per_day},
      {"minutesToday", today.time / 1min},
      {"capMinutes", config.relay.time_per_day / 1min},
  };
}

/// 0 while this device takes no part in the Mainline DHT.
std::size_t count_mainline_nodes(const Mainline& mainline) {
  const mainline::MainlineNode* const node = mainline.node();
  return node != nullptr ? node->routing().size() : 0;
}

// Called on the engine task by net(). The set of keys is fixed: a value that is not known goes out
// as null, so the page need not test for missing keys.
Json describe_network(const Client& client, Instant now) {
  const Addresses& addresses = client.addresses;
  // Read once, so that the good and the bad interval reported below come from the same record.
  const KeepaliveLearner::Record learned = addresses.keepalive().record(now);
  // Takes a member function of Sessions as the test, so that one walk over the contacts serves
  // both counts. A count costs one test for each contact.
  const auto count_contacts = [&](bool (Sessions::*test)(const IdentityKey&) const) {
    return std::ranges::count_if(client.contacts.all(),
                                 [&](const auto& contact) { return (client.sessions.*test)(contact.first); });
  };
  const auto describe_stage = [](const event::ConnectProgress& passed) {
    return Json::array({passed.stage, passed.ms});
  };
  return {
      {"contacts", client.contacts.all().size()},
      {"online", count_contacts(&Sessions::has_connection)},
      {"relayed", count_contacts(&Sessions::is_relayed)},

      {"addrs", address_array(addresses.own_addresses())},
      {"publicAddr", address_or_null(addresses.public_address())},
      {"mapped", address_or_null(addresses.mapped())},
      {"natType", addresses.nat_type_name()},
      {"natKeepaliveS", to_seconds(addresses.keepalive().interval(now))},
      {"natGoodS", to_seconds(learned.good)},
      {"natBadS", or_null(learned.bad, to_seconds)},

      {"diag", client.neighbours.reachability(now)},
      {"dhtNodes", client.context.node.dht().node_count()},
      {"mlNodes", count_mainline_nodes(client.mainline)},
      {"relay", address_or_null(addresses.relay())},
      {"relayPool", client.neighbours.relay_candidates(now).size()},
      {"relayServe", describe_relay_service(client.context, now)},
      {"lastPunch", or_null(client.routes.last_diagnosis())},
      {"stages", array_of(client.progress.stages(), describe_stage)},

      {"onion", to_word(client.onion.mode())},
      {"onionRelay", client.onion.offers_relay()},
      {"onionHops", client.onion.counters().hops},
      {"relayedCells", client.onion.counters().forwarded},
      {"coverCells", client.onion.counters().cover},

      {"ipProtect", client.protect.is_on()},
      {"quiet", std::to_underlying(client.context.power.duty_level())},
      {"storageRollback", client.context.store->rollback_detected()},
  };
}

Reply net(EngineHandle& engine, const Json&) { return answer(engine, describe_network); }

// Only "bind" and "lost" are told apart; any other word, the empty one included, counts as a
// switch.
NetCommand::Kind net_command_kind(std::string_view word) {
  return word == "bind" ? NetCommand::Kind::Bind : word == "lost" ? NetCommand::Kind::Lost : NetCommand::Kind::Switch;
}

// With a handle the network command goes to the engine's own task; without one the local addresses
// are probed here instead. Handle "100" with kind "bind" sends Bind for 100 and then selects the
// keepalive record "net:100".
Reply net_changed(EngineHandle& engine, const Json& params) {
  const auto network = parse_decimal(optional_str(params, "handle").value_or(""));
  const NetCommand::Kind kind = net_command_kind(optional_str(params, "kind").value_or(""));
  if (network) engine.task().send({kind, *network});
  return answer(engine, [&](Client& client, Instant now) {
    if (!network) {
      // The new addresses are stored before the client hears of the change, so that its handler
      // does not work with those of the old network.
      client.context.network.local_addresses = udp::local_ip_probe(engine.udp_port());
      client.on_network_changed(now);
    }
    // A lost network leaves the keepalive learner on the record it has; otherwise what is learned
    // next would be filed under a network that is gone.
    if (kind != NetCommand::Kind::Lost) {
      client.addresses.keepalive().set_network(network ? "net:" + std::to_string(*network) : "default");
    }
  });
}

Reply power(EngineHandle& engine, const Json& params) {
  const auto flag = [&](std::string_view name) { return param_flag(params, name); };
  return answer(engine, [&](Client& client, Instant now) {
    client.set_power_state(flag("charging"), flag("unmetered"), flag("saver"));
    client.set_screen_and_battery(now, flag("screenOff"), flag("batteryLow"));
  });
}

Reply foreground(EngineHandle& engine, const Json& params) {
  return answer(engine,
                [&](Client& client, Instant now) { client.set_foreground(now, param_switch(params, "foreground")); });
}

// Mode and relay are independent: one that is missing, or a mode word that does not parse, leaves
// that setting as it was, and the request still succeeds.
Reply set_onion(EngineHandle& engine, const Json& params) {
  const auto mode = parse_onion_mode(optional_str(params, "mode").value_or(""));
  const auto relay = optional_bool(params, "relay");
  return answer(engine, [&](Client& client, Instant now) {
    if (mode) client.onion.set_onion_mode(now, *mode);
    if (relay) client.onion.set_onion_relay(*relay);
  });
}

Reply set_anchor(EngineHandle& engine, const Json& params) {
  return answer(engine, [&](Client& client, Instant) { client.context.config.anchor = param_switch(params, "on"); });
}

// Without "on" the setting stays as it is.
Reply set_helpers(EngineHandle& engine, const Json& params) {
  return answer(engine, [&](Client& client, Instant) {
    if (const auto on = optional_bool(params, "on")) client.context.config.accept_helpers = *on;
  });
}

// Token and device list are checked before the engine task is asked, so a refused request changes
// nothing. A missing token is passed on as an empty one.
Reply set_push(EngineHandle& engine, const Json& params) {
  Bytes token;
  if (const auto text = optional_str(params, "token")) {
    TVQ_TRY(bytes, hex_bytes(*text));
    token = std::move(bytes);
  }
  // The limit counts decoded bytes, so the hex text may have twice as many characters.
  if (token.size() > msg::PushToken::max_token) return invalid_argument("token");
  TVQ_TRY(devices, param_key32_list(params, "verified"));
  return answer(engine, [&](Client& client, Instant now) { client.set_push_token(now, token, devices); });
}

// Reads two counters of the engine handle directly, without a turn on the engine task.
Reply bridge_stats(EngineHandle& engine, const Json&) {
  return Json{{"requests", engine.requests()}, {"events", engine.events().delivered()}};
}

constexpr Method methods[] = {
    {"net", net},
    {"netChanged", net_changed},
    {"power", power},
    {"foreground", foreground},
    {"onion.set", set_onion},
    {"anchor.set", set_anchor},
    {"helpers.set", set_helpers},
    {"push.set", set_push},
    {"bridge.stats", bridge_stats},
};

}  // namespace

MethodTable status_methods() { return methods; }

}  // namespace tvq::ffi
