/*
 * Keeps us joined to the DHT and picks the node that helps others reach us. `start` must run
 * first: it loads the saved nodes and pings them. Each `maintain` then settles the set of blocked
 * nodes before it pings again or checks the helper, so that both follow the latest contacts and
 * protection, and on the way it saves what the next start needs and decides whether we serve
 * others. Answers come back through `on_observed`, which looks for more nodes until one lookup has
 * begun with a filled table.
 */
#include "tvq/client/routes/neighbours.hpp"

#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::string_view nodes_key = "dht_nodes";
constexpr std::string_view anchors_key = "anchors";
constexpr std::string_view budget_key = "relay_budget";

constexpr std::size_t max_anchors = 16;
// With this many other nodes known, the configured ones are spared our traffic.
constexpr std::size_t enough_without_seeds = 5;
constexpr std::size_t ready_above = 3;

constexpr Micros nodes_save_interval = 300s;
constexpr Micros anchors_save_interval = 60s;
constexpr Micros budget_save_interval = 300s;
constexpr Micros ping_interval = 30s;
constexpr Micros first_ping_retry = 2s;
constexpr Micros helper_search_interval = 5s;
constexpr Micros unreachable_after = 15s;
// A relay that has not answered a registration in this time is full, or gone: a peer waiting there would wait in vain.
constexpr Micros helper_answer_limit = 10s;
constexpr Micros helper_passed_over_for = 600s;

bool lists(std::span<const SocketAddress> addresses, const SocketAddress& address) {
  return std::ranges::count(addresses, address) > 0;
}

// Reads the three numbers in the order in which `update_serving` writes them: day, bytes, time in
// microseconds. A value that is missing, too short or too long is not used at all.
std::optional<RelayUsage> read_usage(const KvStore& store) {
  TVQ_TRY(value, store.get(budget_key));
  WireReader in{value};
  TVQ_TRY(numbers, in.repeat(3, &WireReader::u64));
  if (!in.at_end()) return std::nullopt;
  return RelayUsage{numbers[0], numbers[1], from_micros(numbers[2])};
}

}  // namespace

Neighbours::Neighbours(Context& context, const Account& account, const Contacts& contacts, const Protect& protect,
                       Addresses& addresses, const Sessions& sessions, ConnectLog& progress)
    : context_(context),
      dht_(context.node.dht()),
      account_(account),
      contacts_(contacts),
      protect_(protect),
      addresses_(addresses),
      sessions_(sessions),
      progress_(progress) {
  if (const auto usage = read_usage(*context_.store)) context_.node.relay_budget().restore(*usage);
  const Bytes saved = context_.store->get(anchors_key).value_or(Bytes{});
  for (const std::string_view item : text::split(text_of(saved), ',')) {
    if (const auto address = SocketAddress::parse(item)) saved_anchors_.push_back(*address);
  }
}

void Neighbours::start(Instant now) {
  started_ = now;
  next_anchors_save_ = now + anchors_save_interval;
  // The rule comes before `ping_known`: with five or more anchors remembered, the configured nodes
  // are already blocked when the first pings go out.
  apply_bootstrap_rule(anchors(now).size());
  if (const auto nodes = context_.store->get(nodes_key)) dht_.import_nodes(now, *nodes);
  ping_known(now);
}

void Neighbours::bootstrap_dht(Instant now, std::span<const SocketAddress> nodes) {
  for (const SocketAddress& node : nodes) dht_.ping(now, node);
  if (!nodes.empty()) looked_around_ = false;
}

void Neighbours::on_observed(Instant now, const dht::Observed& observed) {
  addresses_.note_observed(now, observed.responder, observed.observed, /*vouched=*/false);
  if (!looked_around_) look_around(now);
}

void Neighbours::look_around(Instant now) {
  // A lookup begun with an empty table has nobody to ask, so it does not count: the flag stays
  // false and the next answer in `on_observed` looks again.
  looked_around_ = dht_.node_count() > 0;
  dht_.start_lookup(now, dht_.own_id(), LookupMode::FindNode);
}

void Neighbours::on_network_changed(Instant now) {
  next_ping_ = now;
  look_around(now);
}

// Recent nodes come first, so the cut at 16 falls on the remembered ones. Configured nodes are
// dropped before the cut and take up no place: 10 recent nodes, 2 of them configured, and 12 other
// saved ones leave 20, of which the 8 recent and the first 8 saved are kept.
std::vector<SocketAddress> Neighbours::anchors(Instant now) const {
  std::vector<SocketAddress> found = dht_.recent_nodes(now);
  for (const SocketAddress& saved : saved_anchors_) add_address(found, saved);
  std::erase_if(found, [&](const SocketAddress& address) { return lists(context_.config.bootstrap, address); });
  if (found.size() > max_anchors) found.resize(max_anchors);
  return found;
}

std::vector<SocketAddress> Neighbours::own_device_addresses() const {
  std::vector<SocketAddress> found;
  if (!account_.devices()) return found;
  for (const IdentityKey& device : account_.devices()->devices) {
    const auto path = sessions_.path(device);
    if (path && path->is_direct() && account_.is_own_device(device)) found.push_back(path->address);
  }
  return found;
}

std::vector<SocketAddress> Neighbours::relay_candidates(Instant now) const {
  std::vector<SocketAddress> candidates = dht_.recent_nodes(now);
  std::erase_if(candidates, [&](const SocketAddress& address) { return addresses_.is_own(address); });
  const std::vector<SocketAddress> own_devices = own_device_addresses();
  // A node in our own network is of no use to a peer outside it.
  std::ranges::stable_sort(candidates, {}, [&](const SocketAddress& address) {
    // False sorts before true: public addresses come before private ones, and within each group
    // our own devices lead. The sort is stable, so nodes alike in both keep the order of
    // `recent_nodes`.
    return std::pair{udp::is_private_ip(address.ip), !lists(own_devices, address)};
  });
  return candidates;
}

void Neighbours::request_helper(Instant now) {
  // Many entries may ask in one round, but only the first request hurries the maintenance. The
  // flag then stays set, so `check_helper` goes on looking whenever there is no helper.
  if (!addresses_.helper() && !std::exchange(helper_wanted_, true)) context_.hurry_maintenance(now);
}

void Neighbours::choose_helper(Instant now) {
  std::vector<SocketAddress> candidates = relay_candidates(now);
  // This comes before the list is thinned, so a helper found silent just now is already left out
  // below and can give way to another.
  pass_over_silent_helper(now);
  const auto passed_over = [&](const SocketAddress& address) { return passed_over_.contains(address); };
  // With nobody else to turn to, those passed over are still better than none.
  if (!std::ranges::all_of(candidates, passed_over)) std::erase_if(candidates, passed_over);
  if (addresses_.helper() && lists(candidates, *addresses_.helper())) return;
  if (candidates.empty()) return addresses_.set_helper(std::nullopt);
  // Someone who hides must not be steered to a relay by whoever answers fastest.
  addresses_.set_helper(candidates[protect_.is_on() ? context_.random.below(candidates.size()) : 0]);
}

void Neighbours::pass_over_silent_helper(Instant now) {
  std::erase_if(passed_over_, [&](const auto& entry) { return entry.second <= now; });
  const std::optional<SocketAddress>& helper = addresses_.helper();
  if (!helper || passed_over_.contains(*helper)) return;
  const std::optional<Instant> since = context_.node.unanswered_since(*helper);
  if (since && now - *since >= helper_answer_limit) passed_over_.emplace(*helper, now + helper_passed_over_for);
}

void Neighbours::check_helper(Instant now) {
  if (!addresses_.helper() && !helper_wanted_ && !protect_.is_on()) return;
  choose_helper(now);
  if (addresses_.helper() || now < next_helper_search_) return;
  next_helper_search_ = now + helper_search_interval;
  dht_.start_lookup(now, context_.random.draw<DhtId>(), LookupMode::FindNode);
}

// The first match wins. An empty table counts as "dht_unreachable" only once 15 s have passed
// since `start`, as answers may still be on their way until then. The last line goes by what other
// nodes saw of us: one public address among the observations is enough for "public".
std::string_view Neighbours::reachability(Instant now) const {
  const auto is_public = [](const SocketAddress& address) { return !udp::is_private_ip(address.ip); };
  const NetworkState& network = context_.network;
  if (network.local_addresses.empty() || network.offline) return "offline";
  if (std::ranges::any_of(network.local_addresses, is_public)) return "ipv6";
  if (started_ && now - *started_ > unreachable_after && dht_.node_count() == 0) return "dht_unreachable";
  return std::ranges::any_of(addresses_.observations(), is_public, &Observation::mapped) ? "public" : "lan_only";
}

void Neighbours::maintain(Instant now) {
  if (!reported_ready_ && dht_.node_count() > ready_above) {
    reported_ready_ = true;
    progress_.report_elapsed("dht_ready_since_boot", now - *started_);
  }
  update_blocked();
  save_nodes(now);
  update_serving(now);
  if (next_ping_ <= now) ping_known(now);
  check_helper(now);
}

void Neighbours::save_nodes(Instant now) {
  // A table of one node or none does not overwrite a fuller one saved earlier. The time is not
  // moved on either, so the save follows as soon as the table has grown.
  if (next_nodes_save_ <= now && dht_.node_count() > 1) {
    next_nodes_save_ = now + nodes_save_interval;
    context_.store->put(nodes_key, dht_.export_nodes());
  }
  if (now < next_anchors_save_) return;
  next_anchors_save_ = now + anchors_save_interval;
  const std::vector<SocketAddress> current = anchors(now);
  // An empty list keeps the saved anchors, so a time offline does not wipe out what the next start
  // needs. A mere change of order is no reason to write.
  if (!current.empty() && !std::ranges::is_permutation(current, saved_anchors_)) {
    saved_anchors_ = current;
    std::string list;
    for (const SocketAddress& anchor : current) list += (list.empty() ? "" : ",") + anchor.to_string();
    context_.store->put(anchors_key, list);
  }
  // Only the living count: anchors that have gone must not keep us from the configured nodes.
  const auto heard = std::ranges::count_if(
      dht_.recent_nodes(now), [&](const SocketAddress& node) { return !lists(context_.config.bootstrap, node); });
  // With 6 anchors remembered but only 3 other nodes heard, 3 is below 5 and the configured nodes
  // are open to us again, even if `start` had blocked them.
  apply_bootstrap_rule(std::min<std::size_t>(heard, dht_.node_count()));
}

void Neighbours::apply_bootstrap_rule(std::size_t known) {
  spares_seeds_ = known >= enough_without_seeds;
  update_blocked();
}

void Neighbours::update_blocked() {
  std::set<SocketAddress> blocked;
  if (spares_seeds_) blocked.insert(context_.config.bootstrap.begin(), context_.config.bootstrap.end());
  if (protect_.is_on()) {
    // A contact from whom we hide is a DHT node like any other, and must not become our helper.
    for (const auto& [peer, contact] : contacts_.all()) {
      for (const SocketAddress& address : contacts_.details(peer).dialling_order()) {
        if (!protect_.may_reveal_ip_to_addr(peer, address)) blocked.insert(address);
      }
    }
  }
  if (blocked != dht_.blocked()) dht_.set_blocked(std::move(blocked));
}

void Neighbours::update_serving(Instant now) {
  Node& node = context_.node;
  node.set_may_serve(context_.power.power_ok());
  dht_.set_serving(node.is_serving() && !node.relay_budget().is_spent(now) && addresses_.is_publicly_reachable());

  if (now < next_budget_save_) return;
  next_budget_save_ = now + budget_save_interval;
  if (const RelayUsage usage = node.relay_budget().today(now); usage.bytes > 0) {
    context_.store->put(budget_key, WireWriter{}.u64(usage.day).u64(usage.bytes).u64(to_micros(usage.time)).view());
  }
}

void Neighbours::ping_known(Instant now) {
  std::vector<SocketAddress> nodes = dht_.recent_nodes(now);
  for (const SocketAddress& device : own_device_addresses()) add_address(nodes, device);
  const bool alone = dht_.node_count() == 0;
  if (alone) {
    for (const SocketAddress& anchor : anchors(now)) add_address(nodes, anchor);
    for (const SocketAddress& seed : context_.config.bootstrap) add_address(nodes, seed);
  }
  for (const SocketAddress& node : nodes) dht_.ping(now, node);
  // The 2 s pace needs both an empty table and the burst. With one node known, or once the burst
  // is over, it is 30 s.
  next_ping_ = now + (alone && now < context_.burst_until ? first_ping_retry : ping_interval);
}

}  // namespace tvq
