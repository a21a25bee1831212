// The client's own share of the work, on a store in memory: what grows with the history, and what must not.
#include <benchmark/benchmark.h>

#include "support/sim_client.hpp"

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

}  // namespace
}  // namespace tvq
