// A relay has room for a few bindings only, and one that is full does not answer. Everyone behind a symmetric router
// turns to the same relay first, so those who come later must find room at another.
#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::NatKind;
using sim::SimClient;

// Strangers who hold every binding the relay has room for, each with both parties in, and keep them alive.
class Occupants {
 public:
  Occupants(sim::Network& net, const SocketAddress& relay) : net_(net), relay_(relay) {
    for (std::uint8_t i = 0; i < RelayLimits{}.bindings; ++i) {
      BindingKey key{};
      key.bytes.fill(static_cast<std::uint8_t>(0xb0 + i));
      keys_.push_back(key);
    }
    refresh();
  }

  void refresh() {
    std::uint8_t host = 1;
    for (const BindingKey& key : keys_) {
      for (int party = 0; party < 2; ++party) {
        const SocketAddress from{IpAddress::v4(100, 77, 0, host++), 4000};
        net_.inject(from, relay_, node::service_packet(node::ServiceKind::BindRequest, key, {}));
      }
    }
  }

 private:
  sim::Network& net_;
  SocketAddress relay_;
  std::vector<BindingKey> keys_;
};

TEST(RelayRoom, PeersBehindSymmetricRoutersMeetElsewhereWhenTheirFirstRelayIsFull) {
  sim::Network net;
  sim::Backbone backbone{net};
  const auto behind_symmetric_router = [&] { return &net.add_nat(NatKind::SymmetricRandom); };
  SimClient alice{net, backbone.config(), behind_symmetric_router()};
  SimClient bob{net, backbone.config(), behind_symmetric_router()};
  net.run_for(5s);

  const std::vector<SocketAddress> candidates = alice->neighbours.relay_candidates(net.now());
  ASSERT_GE(candidates.size(), 2U);
  ASSERT_EQ(bob->neighbours.relay_candidates(net.now()).front(), candidates.front()) << "both turn to it first";
  Occupants occupants{net, candidates.front()};
  net.run_for(1s);
  const SimClient& full = *std::ranges::find(backbone.nodes, candidates.front(), &SimClient::address);
  const std::uint64_t refused_before = full->context.node.relay_budget().stats().refusals;

  alice->redemptions.redeem_invite(alice.now(), bob.invite()).value();
  bool met = false;
  for (int i = 0; i < 6 && !met; ++i) {
    occupants.refresh();
    met = await_session(alice, bob, 15s);
  }
  ASSERT_TRUE(met) << "full: " << candidates.front().to_string() << ", refused "
                   << full->context.node.relay_budget().stats().refusals - refused_before
                   << "; diagnosis: " << alice->routes.last_diagnosis().value_or("none");
  EXPECT_TRUE(alice->sessions.is_relayed(bob.key()));
  EXPECT_NE(alice->sessions.path(bob.key())->address, candidates.front());
  // Asked ever less often, the full relay turned away only a few requests, and the two kept their ration elsewhere.
  EXPECT_LT(full->context.node.relay_budget().stats().refusals - refused_before, 40U);
  bob->clear_request(alice.key());
  net.run_for(1s);
  EXPECT_TRUE(chat_works(alice, bob, 5s));
}

}  // namespace
}  // namespace tvq
