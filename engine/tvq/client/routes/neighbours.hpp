#pragma once

#include "tvq/client/routes/connect_log.hpp"
#include "tvq/client/sessions.hpp"

namespace tvq {

/// Our standing among the DHT's nodes: whom we start from, who helps us, and whether we help others.
class Neighbours {
 public:
  Neighbours(Context& context, const Account& account, const Contacts& contacts, const Protect& protect,
             Addresses& addresses, const Sessions& sessions, ConnectLog& progress);

  /// Pings the saved nodes, the anchors and, unless enough others are known, the configured ones.
  void start(Instant now);
  [[nodiscard]] bool is_started() const { return started_.has_value(); }

  /// Pings these nodes and looks for more.
  void bootstrap_dht(Instant now, std::span<const SocketAddress> nodes);
  /// A node has answered.
  void on_observed(Instant now, const dht::Observed& observed);
  void on_network_changed(Instant now);

  /// The serving nodes heard lately, then those remembered; at most 16, and none of the configured ones.
  [[nodiscard]] std::vector<SocketAddress> anchors(Instant now) const;

  /// Enough other nodes are known to leave the configured ones alone.
  [[nodiscard]] bool spares_seeds() const { return spares_seeds_ && !context_.config.bootstrap.empty(); }

  /// The serving nodes heard lately that are not ourselves, our own devices first.
  [[nodiscard]] std::vector<SocketAddress> relay_candidates(Instant now) const;
  /// Makes the next maintenance look for a helper.
  void request_helper(Instant now);
  /// Keeps the helper while it still serves, or picks another.
  void choose_helper(Instant now);

  /// "offline", "ipv6", "dht_unreachable", "public" or "lan_only".
  [[nodiscard]] std::string_view reachability(Instant now) const;

  void maintain(Instant now);

 private:
  [[nodiscard]] std::vector<SocketAddress> own_device_addresses() const;
  void apply_bootstrap_rule(std::size_t known);
  void update_blocked();
  void look_around(Instant now);
  void ping_known(Instant now);
  void save_nodes(Instant now);
  void update_serving(Instant now);
  void check_helper(Instant now);
  void pass_over_silent_helper(Instant now);

  Context& context_;
  Dht& dht_;
  const Account& account_;
  const Contacts& contacts_;
  const Protect& protect_;
  Addresses& addresses_;
  const Sessions& sessions_;
  ConnectLog& progress_;

  std::optional<Instant> started_;
  std::vector<SocketAddress> saved_anchors_;
  bool spares_seeds_ = false;
  bool looked_around_ = false;
  bool reported_ready_ = false;
  bool helper_wanted_ = false;
  // Helpers that left a registration unanswered, passed over until the time given.
  std::map<SocketAddress, Instant> passed_over_;

  Instant next_nodes_save_;
  Instant next_anchors_save_;
  Instant next_budget_save_;
  Instant next_ping_;
  Instant next_helper_search_;
};

}  // namespace tvq
