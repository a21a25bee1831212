// The client's own share of the work, on a store in memory: what grows with the history, and what must not.
#include <benchmark/benchmark.h>

#include "support/sim_client.hpp"
#include "support/sim_mainline.hpp"

namespace tvq {
namespace {

struct Correspondents {
  explicit Correspondents(std::int64_t history) {
    befriend(alice, bob);
    net.set_default_link({.delay = 100us});
    while (history-- > 0) exchange();
  }

  void exchange() {
    const MessageId id = alice.send(bob, R"({"t":"text","text":"A message of an ordinary length, or thereabouts."})");
    std::ignore = net.run_until([&] { return alice->outbox.message_state(id) == MessageState::Delivered; });
    alice.clear_events();
    bob.clear_events();
  }

  sim::Network net;
  sim::SimClient alice{net};
  sim::SimClient bob{net};
};

void client_message_and_receipt(benchmark::State& state) {
  Correspondents pair{state.range(0)};
  for (auto _ : state) pair.exchange();
}
BENCHMARK(client_message_and_receipt)->Arg(0)->Arg(50'000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void client_open(benchmark::State& state) {
  Correspondents pair{state.range(0)};
  for (auto _ : state) pair.alice.restart();
}
BENCHMARK(client_open)->Arg(50'000)->Iterations(3)->Unit(benchmark::kMillisecond);

/// What an engine with one contact sends when nobody does anything, over an hour of simulated time: keepalives,
/// rendezvous records, DHT upkeep and mailbox polls, in the foreground and then in the background. Bytes are counted
/// with the IPv4 and UDP headers. With the argument 1 there is a public DHT of 16 nodes as well, which both join.
void idle_traffic(benchmark::State& state) {
  for (auto _ : state) {
    sim::Network net;
    std::vector<std::unique_ptr<sim::MainlineEndpoint>> public_dht;
    std::vector<SocketAddress> public_addresses;
    for (int i = 0; state.range(0) == 1 && i < 16; ++i) {
      public_dht.push_back(std::make_unique<sim::MainlineEndpoint>(net.new_random()));
      public_addresses.push_back(net.new_address());
      net.attach(*public_dht.back(), public_addresses.back());
      public_dht.back()->node.add_bootstrap(public_addresses.front());
      std::ignore = public_dht.back()->node.join(net.now());
    }
    sim::Backbone backbone{net, 8};
    sim::Nat& router = net.add_nat(sim::NatKind::Cone);
    sim::SimClient alice{net, backbone.config(), &router};
    sim::Nat& bobs_router = net.add_nat(sim::NatKind::Cone);
    sim::SimClient bob{net, backbone.config(), &bobs_router};
    if (!public_addresses.empty()) {
      alice->mainline.set_bootstrap(net.now(), public_addresses);
      bob->mainline.set_bootstrap(net.now(), public_addresses);
    }
    befriend(alice, bob);
    net.run_for(10min);

    std::uint64_t bytes = 0;
    std::uint64_t datagrams = 0;
    std::uint64_t to_contact = 0;
    net.set_tap([&](const sim::Packet& packet) {
      if (packet.from.ip == router.ip()) {
        bytes += packet.bytes.size() + 28;
        ++datagrams;
        if (packet.to.ip == bobs_router.ip()) to_contact += packet.bytes.size() + 28;
      }
      return true;
    });
    const auto hour = [&](std::string_view name) {
      bytes = datagrams = to_contact = 0;
      net.run_for(1h);
      state.counters[std::string{name} + "_bytes_per_hour"] = static_cast<double>(bytes);
      state.counters[std::string{name} + "_datagrams"] = static_cast<double>(datagrams);
      state.counters[std::string{name} + "_to_contact"] = static_cast<double>(to_contact);
    };
    hour("fg");
    alice->set_foreground(net.now(), false);
    net.run_for(10min);
    hour("bg");
    state.counters["still_in_session"] = alice.is_online(bob) ? 1 : 0;
  }
}
BENCHMARK(idle_traffic)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tvq
