#pragma once

#include "tvq/transport/node/budget.hpp"
#include "tvq/transport/node/output.hpp"
#include "tvq/transport/per_source.hpp"

namespace tvq {

/// This node as a relay: it joins the two addresses that bind the same key and passes packets between them.
class RelayBindings {
 public:
  static constexpr std::size_t max_bindings = 4096;
  static constexpr std::uint32_t max_admissions_per_minute = 16;
  /// An address that has been silent for this long gives up its place.
  static constexpr Micros lifetime = 60s;
  /// A bound chain answers its repeats at most this often; its owner refreshes it far less often.
  static constexpr Micros chain_answer_gap = 4s;

  RelayBindings(NodeOutput& out, AddressCookies& cookies, RelayBudget& budget, const RelayLimits& limits)
      : out_(out), cookies_(cookies), budget_(budget), limits_(limits) {}

  void on_bind_request(Instant now, const SocketAddress& from, const node::Service& service);
  void on_chain_bind(Instant now, const SocketAddress& from, const node::Service& service);

  /// Passes the packet on, or drops it. False when its key is not bound here.
  [[nodiscard]] bool relay(Instant now, const SocketAddress& from, const node::Service& service);

  [[nodiscard]] std::size_t count_recent(Instant now) const;

 private:
  struct Party {
    SocketAddress address;
    Instant last_seen;
  };

  struct Binding {
    std::vector<Party> parties;
    /// A party has shown a cookie, so forged requests for other keys cannot push the binding out.
    bool verified = false;
    /// Before these times a repeated chain from that party renews the binding but draws no answer. Each party has
    /// its own, so that chains forged from one address cannot take the answers meant for the other.
    std::map<SocketAddress, Instant> next_chain_answer;

    [[nodiscard]] Instant last_seen() const;
    [[nodiscard]] bool lists(std::span<const SocketAddress> addresses) const;
    [[nodiscard]] bool join(Instant now, std::span<const SocketAddress> addresses);
    /// False while `from` has had an answer too recently; else true, and the next answer to it waits.
    [[nodiscard]] bool may_answer_chain(Instant now, const SocketAddress& from);
  };

  /// Every request that has not proven its address, and is no repeat of a bound chain, counts against its source's
  /// ration, for a bound key too.
  [[nodiscard]] bool admit_binding(Instant now, const BindingKey& key, const SocketAddress& from);
  [[nodiscard]] bool is_full() const;
  void evict_unproven();

  NodeOutput& out_;
  AddressCookies& cookies_;
  RelayBudget& budget_;
  const RelayLimits& limits_;
  std::map<BindingKey, Binding> bindings_;
  PerSource<std::uint32_t> admissions_{1min};
};

}  // namespace tvq
