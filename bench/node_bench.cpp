#include <benchmark/benchmark.h>

#include "support/sim_node.hpp"

namespace tvq {
namespace {

using sim::SimNode;

/// Opens the connections and returns the first one's id at `from`.
ConnectionId connect(sim::Network& network, SimNode& from, SimNode& to, std::int64_t count) {
  to.node.psks()[PskId{}] = {};
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t wanted = to.node.connection_count() + 1;
    from.node.start_handshake(network.now(), to.path(), {}, {}, to.key());
    if (!network.run_until([&] { return to.node.connection_count() == wanted; })) fatal("no connection");
  }
  return from.all<node::SessionUp>().front().connection;
}

/// Processor time for one busy connection, the simulator's included, beside a number of idle ones.
void stream_beside_idle_connections(benchmark::State& state) {
  sim::Network network;
  network.set_default_link({.delay = 100us});
  SimNode sender{network};
  SimNode receiver{network};
  const ConnectionId id = connect(network, sender, receiver, 1 + state.range(0));
  Bytes& received = receiver.received[receiver.all<node::SessionUp>().front().connection];
  const Bytes data(1 << 20);

  for (auto _ : state) {
    received.clear();
    sender.node.connection(id)->queue_stream_data(StreamId{}, data);
    if (!network.run_until([&] { return received.size() == data.size(); })) fatal("the stream stalled");
  }
  state.SetBytesProcessed(state.iterations() * std::ssize(data));
}
BENCHMARK(stream_beside_idle_connections)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

/// How much of a 20 Mbit/s link with an 80 ms round trip and 1% loss arrives as stream data, from a cold start.
void share_of_a_lossy_link(benchmark::State& state) {
  constexpr sim::Link link{.delay = 40ms, .bits_per_second = 20'000'000, .loss = 0.01};
  const Bytes data(50'000'000);
  std::uint64_t seed = 0;
  Micros taken{};

  for (auto _ : state) {
    sim::Network network{++seed};
    network.set_default_link(link);
    SimNode sender{network};
    SimNode receiver{network};
    sender.node.connection(connect(network, sender, receiver, 1))->queue_stream_data(StreamId{}, data);
    const Bytes& received = receiver.received[receiver.all<node::SessionUp>().front().connection];
    const Instant start = network.now();
    if (!network.run_until([&] { return received.size() == data.size(); }, 1h)) fatal("the stream stalled");
    taken += network.now() - start;
  }
  const double capacity = std::chrono::duration<double>{taken}.count() * link.bits_per_second / 8;
  state.counters["share"] = static_cast<double>(seed * data.size()) / capacity;
}
BENCHMARK(share_of_a_lossy_link)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
