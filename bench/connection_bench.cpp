// What a connection costs in processor time, and how well it fills a lossy link.
#include <benchmark/benchmark.h>

#include "support/connections.hpp"

namespace tvq {
namespace {

using test::End;

/// Hands over all that `from` has to send.
void carry(Connection& from, Connection& to, Instant sent, Micros delay) {
  while (const auto transmit = from.poll_transmit(sent))
    (void)to.handle_packet(sent + delay, to.remote(), transmit->packet);
}

/// Both ends on one core: sealing, opening, acknowledging and reading.
void in_memory(benchmark::State& state, Suite suite) {
  constexpr Micros delay = 100us;
  Instant now = test::start_time;
  Connection sender{test::session_of(End::Near, suite), {}, now, {}, os_random()};
  Connection receiver{test::session_of(End::Far, suite), {}, now, {}, os_random()};
  const Bytes block(64 << 10, 7);

  std::size_t received = 0;
  for (auto _ : state) {
    while (!sender.is_backlogged(0)) sender.queue_stream_data(0, block);
    carry(sender, receiver, now, delay);
    while (receiver.poll_event()) received += receiver.take_received(0).size();
    carry(receiver, sender, now + delay, delay);
    now += 2 * delay;
    sender.on_timeout(now);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(received));
}
BENCHMARK_CAPTURE(in_memory, aes256_gcm, Suite::Aes256Gcm);
BENCHMARK_CAPTURE(in_memory, chacha20_poly1305, Suite::ChaCha20Poly1305);

/// 20 Mbit/s with a round trip of 80 ms, for 30 simulated seconds from a cold start. The share counts stream bytes
/// only; headers and tags take 5% of the link.
void share_of_link(benchmark::State& state) {
  constexpr auto duration = 30s;
  const sim::Link link{.delay = 40ms, .bits_per_second = 20'000'000, .loss = static_cast<double>(state.range()) / 100};
  const std::size_t capacity = link.bits_per_second / 8 * duration.count();

  double shares = 0;
  std::uint64_t seed = 0;
  for (auto _ : state) {
    test::SimConnectionPair pair{link, ++seed};
    pair.near.connection.queue_stream_data(0, Bytes(capacity));
    pair.network.run_for(duration);
    shares += static_cast<double>(pair.far.received[0].size()) / static_cast<double>(capacity);
  }
  state.counters["share_percent"] = {100 * shares, benchmark::Counter::kAvgIterations};
}
BENCHMARK(share_of_link)->ArgName("loss_percent")->Arg(0)->Arg(1)->Arg(5)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
