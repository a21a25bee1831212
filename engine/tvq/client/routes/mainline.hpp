#pragma once

#include "tvq/client/routes/rendezvous.hpp"
#include "tvq/discovery/mainline_node.hpp"

namespace tvq {

/// Our node of the public Mainline DHT, and what the client does with it: each rendezvous entry is also published
/// there as a signed item, and the other side's item is looked up, so that two sides whose addresses have both
/// changed find each other again without any node of our own DHT. The nodes there also tell us our public address.
class Mainline {
 public:
  struct Counters {
    std::uint64_t puts = 0;
    std::uint64_t found = 0;
    /// Datagrams that would have shown our address while it is to be hidden.
    std::uint64_t dropped = 0;
    std::uint64_t starts = 0;
    /// Joins again because too few nodes were known.
    std::uint64_t rejoins = 0;
  };

  Mainline(Context& context, const Protect& protect, Addresses& addresses, Rendezvous& rendezvous);

  /// The nodes to join at, once their names have been looked up. Until then only the saved nodes are known.
  void set_bootstrap(Instant now, std::vector<SocketAddress> addresses);

  void on_datagram(Instant now, const SocketAddress& from, ByteView bytes);
  [[nodiscard]] std::optional<Transmit> poll_transmit();

  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const;
  /// What the nodes saw of us, and what we told them, is out of date.
  void on_network_changed(Instant now);
  /// The device has woken up: what waited for the slower pace of its sleep is done at once.
  void on_wake(Instant now) { make_due(now); }

  /// Nothing until there is something to publish.
  [[nodiscard]] const mainline::MainlineNode* node() const { return node_ ? &*node_ : nullptr; }
  [[nodiscard]] const Counters& counters() const { return counters_; }

 private:
  struct Announcement {
    Instant next_put;
    Instant next_get;
    bool getting = false;
  };

  [[nodiscard]] bool may_take_part() const;
  /// Whether, with protection on and no relay, our datagrams may go to the nodes as they are.
  [[nodiscard]] bool shows_address() const;
  [[nodiscard]] Micros interval(Instant now, const DutyIntervals& intervals) const;
  [[nodiscard]] bool wants_nodes() const;
  void start(Instant now);
  void rejoin(Instant now);
  void announce(Instant now);
  void drain_results(Instant now);
  void make_due(Instant now);

  Context& context_;
  const Protect& protect_;
  Addresses& addresses_;
  Rendezvous& rendezvous_;

  std::optional<mainline::MainlineNode> node_;
  std::vector<SocketAddress> bootstrap_;
  /// Since when there has been something to publish.
  std::optional<Instant> wanted_since_;
  Instant next_rejoin_;
  Instant next_save_;
  Instant next_announce_;
  std::optional<mainline::LookupId> join_;
  /// By relay token.
  std::map<BindingKey, Announcement> announcements_;
  std::map<mainline::LookupId, BindingKey> gets_;
  Counters counters_;
};

}  // namespace tvq
