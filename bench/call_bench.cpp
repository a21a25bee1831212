// The election of a large plan, and what an audience sees of a live stream while its members come and go.
// The simulations report simulated time in their counters; their own running time means little.
#include <numeric>

#include <benchmark/benchmark.h>

#include "support/call/edge_network.hpp"
#include "support/call/swarm_network.hpp"
#include "tvq-call/election.hpp"
#include "tvq-call/sframe.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::call {
namespace {

using test::EdgeNetwork;
using test::SwarmNetwork;

// The draw is used as an index, so the list must not be empty. A value named twice comes up twice
// as often: in {"open", "cone", "cone", "symmetric"}, "cone" has half of the chances.
template <class T>
T pick(RandomSource& random, std::initializer_list<T> choices) {
  return choices.begin()[random.below(choices.size())];
}

// The cast comes before the division, so 1,500 µs gives 1.5 and not 1.
double in_ms(Micros length) { return static_cast<double>(length.count()) / 1000; }

// Takes a copy, so that sorting leaves the caller's samples in their order. The rank is rounded
// down: of 10 samples, percent 95 reads index 9 * 95 / 100 = 8, the ninth smallest. Without the
// early return, size() - 1 would wrap around on an empty vector.
double percentile_ms(std::vector<Micros> samples, std::size_t percent) {
  if (samples.empty()) return 0;
  std::ranges::sort(samples);
  return in_ms(samples[(samples.size() - 1) * percent / 100]);
}

double percent(std::size_t part, std::size_t whole) {
  return 100 * static_cast<double>(part) / static_cast<double>(whole);
}

/// A whole "call.plan" request with a previous plan: reading, electing, writing and hashing.
void plan_for_1000(benchmark::State& state) {
  test::SeededRandom random;
  Json params;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = hex_encode(random.bytes(8));
    params["members"].push_back(id);
    // The argument is the width of the spread above a floor of 2,000: with 15'000 the uplinks run
    // from 2,000 to 16,999 kbit/s.
    params["metrics"][id] = {{"uploadKbps", 2000 + random.below(static_cast<std::uint64_t>(state.range(0)))},
                             {"coord", {random.below(200), random.below(200)}},
                             {"rttMs", 10 + random.below(150)},
                             {"nat", pick(random, {"open", "cone", "cone", "symmetric"})},
                             {"cpuFree", 0.8},
                             {"charging", true}};
  }
  // The first election runs without "prev" and its result is put into the input. The timed loop
  // never writes its own plan back, so each pass elects from the same input and does the same
  // work.
  CallPlan plan = build_call_plan(decode_plan_input(params));
  params["prev"] = plan_to_json(plan);
  for (auto _ : state) {
    plan = build_call_plan(decode_plan_input(params));
    benchmark::DoNotOptimize(Json{{"plan", plan_to_json(plan)}, {"hash", plan_hash(plan)}});
  }
  state.counters["forwarders"] = static_cast<double>(plan.forwarders.size());
}
BENCHMARK(plan_for_1000)->ArgName("uplink_spread_kbps")->Arg(60'000)->Arg(15'000)->Unit(benchmark::kMillisecond);

void seal_and_open_frame(benchmark::State& state) {
  const SFrameKey key = sframe_derive_keys(Bytes(32), 1);
  const Bytes payload(1063);
  std::uint64_t counter = 0;
  // The counter goes up before each seal, so the first frame carries 1 and no two frames under
  // this key share a value. The key is derived before the loop and is not part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(sframe_open(key, sframe_seal(key, 1, ++counter, payload)));
}
BENCHMARK(seal_and_open_frame);

// Initialisers in braces run from left to right, so the uplink is drawn before the metered flag.
// Changing that order would change the audience that a given seed produces.
EdgeConfig edge_viewer(RandomSource& random) {
  return {.upload_kbps = pick(random, {1000.0, 3000.0, 5000.0, 10'000.0, 20'000.0}), .metered = random.below(4) == 0};
}

// Counts the living viewers outside the core. One without a first frame, or whose last frame is
// over a second old, stays in the base of the shares but adds no delay, join time or stall. With
// 1,000 alive and 10 of them dark, "watching_%" is 99.
void report(benchmark::State& state, EdgeNetwork& network) {
  std::vector<Micros> delays, joins, stalls;
  std::size_t viewers = 0, full = 0, depth = 0;
  Micros watched{};
  for (const auto& viewer : network.members()) {
    if (viewer.core || !viewer.alive) continue;
    ++viewers;
    if (!viewer.first_frame || network.now() - viewer.last_frame > 1s) continue;
    const EdgeStats stats = viewer.node.stats();
    full += !stats.low && !stats.audio_slot;
    depth = std::max(depth, stats.depth);
    // The sum of the viewers' time since their first frame, which is the base of "stalled_%". Time
    // spent joining is not in it.
    watched += network.now() - *viewer.first_frame;
    // One sample for each viewer, from its latest frame, so the size of this vector is also the
    // number of those watching.
    delays.push_back(viewer.last_frame - viewer.last_frame_sent);
    joins.push_back(*viewer.first_frame - viewer.joined);
    // Stalls are pooled, so a viewer with many of them weighs more in the percentiles than one
    // with few.
    stalls.insert(stalls.end(), viewer.stalls.begin(), viewer.stalls.end());
  }
  state.counters = {{"watching_%", percent(delays.size(), viewers)},
                    {"full_slot_%", percent(full, viewers)},
                    {"depth", static_cast<double>(depth)},
                    {"join_p50_ms", percentile_ms(joins, 50)},
                    {"delay_p50_ms", percentile_ms(delays, 50)},
                    {"delay_p95_ms", percentile_ms(delays, 95)},
                    {"stall_p50_ms", percentile_ms(stalls, 50)},
                    {"stall_p95_ms", percentile_ms(stalls, 95)},
                    {"stalled_%", 100 * in_ms(std::reduce(stalls.begin(), stalls.end())) / in_ms(watched)}};
}

/// 1,000 viewers arrive within 50 s. Then, for a minute, two a second are replaced; half of those just vanish.
void edge_tree_of_1000(benchmark::State& state) {
  for (auto _ : state) {
    // A fixed seed gives the same uplinks and the same choice of who goes in each run, so that
    // results can be compared.
    test::SeededRandom random{2};
    EdgeNetwork network(4, 50'000);
    std::vector<EdgeNetwork::Member*> viewers;
    while (viewers.size() < 1000) {
      viewers.push_back(&network.add_viewer(edge_viewer(random)));
      network.run_for(50ms);
    }
    for (int round = 0; round < 120; ++round) {
      // A reference to the slot itself: the newcomer's address replaces that of the viewer who
      // went. The audience stays at 1,000, and nobody who has gone can be drawn again.
      auto*& viewer = viewers[random.below(viewers.size())];
      round % 2 == 0 ? network.leave(*viewer) : EdgeNetwork::crash(*viewer);
      viewer = &network.add_viewer(edge_viewer(random));
      network.run_for(500ms);
    }
    // Time for the last arrivals to get a picture and for the others to recover from the last
    // departures before the count.
    network.run_for(5s);
    report(state, network);
  }
}
BENCHMARK(edge_tree_of_1000)->Iterations(1)->Unit(benchmark::kSecond);

// The tier limit is set before any further simulated time runs. Callers keep the address of the
// returned member, so it has to stay valid while more members are added.
SwarmNetwork::Member& add_swarm_viewer(SwarmNetwork& network, RandomSource& random, Tier max_tier) {
  const SwarmConfig config{.upload_kbps = pick(random, {1000.0, 3000.0, 5000.0, 10'000.0, 20'000.0}),
                           .down_kbps = pick(random, {2000.0, 8000.0, 20'000.0, 50'000.0}),
                           .audience = 200,
                           .metered = random.below(4) == 0,
                           .desktop = random.below(2) == 0};
  SwarmNetwork::Member& viewer = network.add_viewer(config);
  viewer.swarm->set_max_tier(max_tier);
  return viewer;
}

/// Each member makes half of its links, and is found by others for the rest.
void find_neighbours(SwarmNetwork& network, SwarmNetwork::Member& viewer, RandomSource& random) {
  // The header has no increment, because a draw of the viewer itself or of a member without a
  // swarm does not count and is repeated. Some other member with a swarm must exist, or the loop
  // would not end.
  for (std::uint32_t links = 0; links < viewer.config.neighbours_wanted() / 2;) {
    auto& other = network.members()[random.below(network.members().size())];
    if (&other == &viewer || !other.swarm) continue;
    network.connect(viewer, other);
    ++links;
  }
}

// Adds up the figures of the members that still have a swarm; what the others played before they
// went is not counted.
void report(benchmark::State& state, SwarmNetwork& network) {
  std::vector<Micros> delays;
  std::array<std::size_t, layer_count> played{};
  std::size_t stalls = 0, fallbacks = 0;
  for (const auto& viewer : network.members()) {
    if (!viewer.swarm) continue;
    const SwarmStats stats = viewer.swarm->stats();
    std::ranges::transform(played, stats.played, played.begin(), std::plus{});
    stalls += stats.stalls;
    fallbacks += stats.fallback;
    for (const auto& [id, delay] : viewer.shown) delays.push_back(delay);
  }
  // Everything played at any layer plus the stalls: 900 played and 100 stalled make 1,000 due and
  // a "stalled_%" of 10. Fallbacks are a share of the same base but are not added to it.
  const std::size_t due = std::reduce(played.begin(), played.end(), stalls);
  state.counters = {{"delay_p50_ms", percentile_ms(delays, 50)}, {"delay_p95_ms", percentile_ms(delays, 95)},
                    {"stalled_%", percent(stalls, due)},         {"fallback_%", percent(fallbacks, due)},
                    {"hd_%", percent(played[3], due)},           {"sd_%", percent(played[2], due)},
                    {"low_%", percent(played[1], due)},          {"audio_%", percent(played[0], due)}};
}

/// 200 viewers watch for a minute; every second one of them vanishes and a new one arrives.
void swarm_of_200(benchmark::State& state) {
  const auto max_tier = static_cast<Tier>(state.range(0));
  for (auto _ : state) {
    test::SeededRandom random{2};
    SwarmNetwork network({.upload_kbps = 20'000, .down_kbps = 50'000, .audience = 200, .desktop = true});
    std::vector<SwarmNetwork::Member*> viewers;
    while (viewers.size() < 200) viewers.push_back(&add_swarm_viewer(network, random, max_tier));
    // Links are made after the whole audience has been added, so that the seed and the first
    // viewers can draw from everybody and not just from those before them.
    find_neighbours(network, network.seed(), random);
    for (auto* viewer : viewers) find_neighbours(network, *viewer, random);
    for (int second = 0; second < 60; ++second) {
      network.run_for(1s);
      auto*& viewer = viewers[random.below(viewers.size())];
      SwarmNetwork::crash(*viewer);
      viewer = &add_swarm_viewer(network, random, max_tier);
      // The newcomer has no links of its own yet. This has to come before the next second runs, or
      // it would spend that second waiting to be found.
      find_neighbours(network, *viewer, random);
    }
    report(state, network);
  }
}
BENCHMARK(swarm_of_200)->ArgName("max_tier")->Arg(top_tier)->Arg(sd_tier)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tvq::call
