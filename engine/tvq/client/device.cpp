#include <fmt/format.h>

#include "tvq/client/client.hpp"

namespace tvq {
namespace {

/// Builds a line of key=value pairs.
class Report {
 public:
  template <class Value>
  Report& add(std::string_view key, const Value& value) {
    fmt::format_to(std::back_inserter(line_), "{}{}={}", line_.empty() ? "" : " ", key, value);
    return *this;
  }

  [[nodiscard]] std::string take() { return std::move(line_); }

 private:
  std::string line_;
};

void report_dht(const Client& client, Instant now, Report& report) {
  const Dht& dht = client.context.node.dht();
  const std::vector<SocketAddress>& seeds = client.context.config.bootstrap;
  const std::vector<DhtNode> nodes = dht.closest_nodes(dht.own_id(), dht.node_count());
  const auto seeds_known = std::ranges::count_if(
      seeds, [&](const SocketAddress& seed) { return std::ranges::count(nodes, seed, &DhtNode::address) > 0; });
  report.add("dht", nodes.size())
      .add("anchors", dht.recent_nodes(now).size())
      .add("seeds", fmt::format("{}/{}", seeds_known, seeds.size()))
      .add("seedAvoid", client.neighbours.spares_seeds());
}

void report_peers(const Client& client, Instant now, Report& report) {
  const auto& contacts = client.contacts.all();
  const auto count = [&](auto is) {
    return std::ranges::count_if(contacts, [&](auto& entry) { return is(entry.first); });
  };
  // The routes that we announce, for contacts and open invites alike: each has a token.
  const auto& routes = client.rendezvous.entries();
  const auto count_routes = [&](auto is) {
    return std::ranges::count_if(routes, [&](auto& entry) {
      const std::optional<IdentityKey>& peer = entry.second.who.identity;
      return peer && is(*peer);
    });
  };
  const Rendezvous::Counters& records = client.rendezvous.counters();
  const std::optional<Micros> stun_wait = client.addresses.stun_wait(now);
  report.add("relay", client.addresses.home_relay().has_value())
      .add("relayed", count([&](const IdentityKey& peer) { return client.sessions.is_relayed(peer); }))
      .add("nat", client.addresses.nat_type_name())
      .add("reach", client.neighbours.reachability(now))
      .add("contacts", routes.size())
      .add("online", count_routes([&](const IdentityKey& peer) { return client.sessions.has_connection(peer); }))
      .add("pub", records.published)
      .add("found", records.found)
      .add("stale", records.stale)
      .add("moved", now < client.context.moved_until)
      .add("protect", client.protect.is_on())
      .add("consent", count_routes([&](const IdentityKey& peer) { return client.protect.may_reveal_ip(peer, false); }))
      .add("stunObs", client.addresses.observations().size())
      .add("stunNext", stun_wait ? std::to_string(to_seconds(*stun_wait)) : "off");
}

void report_sockets(const Client& client, Instant now, Report& report) {
  const NetworkState& network = client.context.network;
  const Mainline& mainline = client.mainline;
  const mainline::MainlineNode* node = mainline.node();
  const auto with_last_address = std::ranges::count_if(client.contacts.all(), [&](const auto& entry) {
    return client.contacts.details(entry.first).last_address.has_value();
  });
  report.add("ml", node != nullptr)
      .add("mlNodes", node ? node->routing().size() : 0)
      .add("mlSent", node ? node->counters().datagrams_sent : 0)
      .add("mlRecv", node ? node->counters().datagrams_received : 0)
      .add("mlJoins", mainline.counters().starts)
      .add("mlDrop", mainline.counters().dropped)
      .add("ioSent", network.datagrams_sent)
      .add("ioErr", network.send_errors)
      .add("errno", network.last_send_error)
      .add("ioRecv", network.datagrams_received)
      .add("mlBoot", mainline.counters().rejoins)
      .add("binds", network.binds)
      .add("bindFail", network.failed_binds)
      .add("rescues", network.rebinds)
      .add("netChg", network.network_changes)
      .add("lastAddr", with_last_address)
      .add("burst", now < client.context.burst_until)
      .add("quiet", std::to_underlying(client.context.power.duty_level()));
}

void report_relaying(const Node& node, Instant now, Report& report) {
  const RelayUsage today = node.relay_budget().today(now);
  report.add("rlyServe", node.is_serving())
      .add("rlySess", node.count_recent_peers(now))
      .add("rlyKB", today.bytes / 1000)
      .add("rlyMin", today.time / 1min)
      .add("rlyDrop", node.relay_budget().stats().refusals);
}

}  // namespace

void Client::on_network_changed(Instant now) {
  ++context.network.network_changes;
  context.burst_until = context.moved_until = now + Context::burst_length;
  addresses.on_network_changed();
  neighbours.on_network_changed(now);
  routes.on_network_changed(now);
  rendezvous.restart(now);
  mainline.on_network_changed(now);
  for (const auto& [peer, connection] : sessions.peer_sessions()) {
    sessions.probe(now, peer);
    send_contact_hello(peer);
  }
}

void Client::set_power_state(bool charging, bool unmetered, bool saver) {
  PowerState& power = context.power;
  power.known = true;
  power.charging = charging;
  power.unmetered = unmetered;
  power.saver = saver;
  context.node.set_may_serve(power.may_serve());
  onion.refresh_onion_announcement();
}

void Client::set_screen_and_battery(Instant now, bool screen_off, bool battery_low) {
  PowerState& power = context.power;
  const DutyLevel before = power.duty_level();
  power.known = true;
  power.screen_off = screen_off;
  power.battery_low = battery_low;
  context.node.set_may_serve(power.may_serve());
  if (power.duty_level() >= before) return;
  routes.hurry_reconnect(now);
  context.hurry_maintenance(now);
  mainline.on_wake(now);
}

void Client::set_foreground(Instant now, bool foreground) {
  context.power.foreground = foreground;
  if (!foreground) return;
  routes.hurry_reconnect(now);
  mailboxes.hurry_poll(now);
}

std::string Client::status_report(Instant now) const {
  Report report;
  report_dht(*this, now, report);
  report_peers(*this, now, report);
  report_sockets(*this, now, report);
  report_relaying(context.node, now, report);
  return report.take();
}

}  // namespace tvq
