// A carrier's costs as its store grows: each step should cost the same with 100,000 bundles held as with 1,000.
#include <benchmark/benchmark.h>

#include "support/fixtures.hpp"
#include "tvq-mesh/node.hpp"

namespace tvq::mesh {
namespace {

constexpr LinkId source{1};
// Carrier seals this many bundles beyond those it stores, and each benchmark runs this many
// iterations, so an index that grows by one per iteration ends exactly at the last prepared frame.
constexpr std::int64_t steps = 1000;
const Instant now = test::start_time;

struct Carrier {
  /// With `extra` more stored than `held`, and `steps` more to come.
  Carrier(std::int64_t held, bool full, std::int64_t extra = 0) {
    // For acknowledge at 1,000 this gives 2,000 stored and 3,000 sealed; its 1,000
    // acknowledgements then bring the store back down to 1,000.
    held += extra;
    std::vector<MeshBundle> all;
    for (std::int64_t i = 0; i < held + steps; ++i) {
      all.push_back(
          MeshBundle::seal(key, sender, {}, now, {.lifetime_s = 86'400, .hop_limit = 12, .copies = 8}, random).value());
    }
    // Bundles without data are charged the same, so a full store holds exactly `held` of them.
    const std::uint64_t charge = all[0].body.size() + 64;
    // A full store has no room for one more bundle, so taking one in means evicting another.
    // Otherwise the limit is 2^40 bytes, far beyond what these runs store.
    node = std::make_unique<MeshNode>(
        MeshNodeConfig{.capacity = full ? static_cast<std::uint64_t>(held) * charge : std::uint64_t{1} << 40}, random);
    node->add_link(source, now);
    node->handle_frame(source, frame::Summary{}, now);
    for (std::size_t i = 0; i < all.size(); ++i) {
      (std::cmp_less(i, held) ? stored : arriving).push_back(all[i]);
      if (std::cmp_less(i, held)) node->handle_frame(source, frame::Bundle{all[i].encode()}, now);
    }
    drain();
  }

  // Polls until no frame is left, reports an empty backlog for the link, then polls again for
  // whatever that report lets out. Without this, output from one step would be left over and
  // charged to a later one.
  void drain() {
    while (node->poll_frame()) {
    }
    node->set_backlog(source, {});
    while (node->poll_frame()) {
    }
  }

  // Declared before the node that is built with it, so that it is destroyed after the node.
  test::SeededRandom random;
  crypto::SigningKey sender = crypto::SigningKey::from_seed(test::filled<Secret<32>>(1));
  MeshKeyEntry key{test::filled<IdentityKey>(2), KeyClass::Pairwise, test::filled<Secret<32>>(3)};
  std::unique_ptr<MeshNode> node;
  std::vector<MeshBundle> stored;
  std::vector<MeshBundle> arriving;
};

void take_in(benchmark::State& state, bool full) {
  Carrier carrier{state.range(), full};
  // Encoded ahead of the timed loop, so that only handling a frame and draining the output are
  // measured.
  std::vector<frame::Bundle> frames;
  for (const MeshBundle& bundle : carrier.arriving) frames.push_back({bundle.encode()});
  std::size_t next = 0;
  for (auto _ : state) {
    carrier.node->handle_frame(source, std::move(frames[next++]), now);
    carrier.drain();
  }
  const MeshStats stats = carrier.node->stats();
  state.counters["held"] = static_cast<double>(stats.held);
  state.counters["evicted"] = static_cast<double>(stats.evicted);
}

void store(benchmark::State& state) { take_in(state, false); }
void evict(benchmark::State& state) { take_in(state, true); }

void acknowledge(benchmark::State& state) {
  // The store shrinks to the size named.
  Carrier carrier{state.range(), false, steps};
  // The tokens are also computed ahead, which keeps their cost out of the timing.
  std::vector<frame::Ack> acks;
  for (const MeshBundle& bundle : carrier.stored) acks.push_back({bundle.id, bundle_ack_token(carrier.key, bundle.id)});
  std::size_t next = 0;
  for (auto _ : state) {
    carrier.node->handle_frame(source, acks[next++], now);
    carrier.drain();
  }
  state.counters["held"] = static_cast<double>(carrier.node->stats().held);
}

void tick(benchmark::State& state) {
  Carrier carrier{state.range(), false};
  Instant at = now;
  for (auto _ : state) {
    // A thousand steps of one second stay far below the bundles' lifetime of 86,400 seconds, so
    // none reaches its end during the run.
    carrier.node->tick(at += 1s);
    carrier.node->handle_frame(source, frame::Ping{}, at);
    carrier.drain();
  }
  state.counters["held"] = static_cast<double>(carrier.node->stats().held);
}

BENCHMARK(store)->ArgName("held")->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(steps)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(evict)->ArgName("held")->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(steps)->Unit(
    benchmark::kMicrosecond);
BENCHMARK(acknowledge)
    ->ArgName("held")
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(steps)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(tick)->ArgName("held")->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(steps)->Unit(
    benchmark::kMicrosecond);

}  // namespace
}  // namespace tvq::mesh
