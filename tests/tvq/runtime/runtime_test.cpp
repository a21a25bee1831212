/*
 * Exercises the engine's clock, its runtime thread and the parser for host lists. The clock is fed
 * made-up steady and wall times, so no real time passes. The runtime tests hand jobs over with
 * run, which tells whether the job was done, or with offload, which works elsewhere and reports
 * back on the runtime thread.
 */
#include <future>

#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "tvq/runtime/engine_clock.hpp"
#include "tvq/runtime/tasks.hpp"

namespace tvq {
namespace {

using test::start_time;

TEST(EngineClock, IgnoresAWallClockSetBackAndCatchesUpAtDoubleSpeed) {
  EngineClock clock;
  EXPECT_EQ(clock.advance(50s, start_time), start_time);
  EXPECT_EQ(clock.advance(51s, start_time - 1h), start_time + 1s);
  EXPECT_EQ(clock.advance(52s, start_time + 602s), start_time + 2s) << "within the tolerated lag";

  // The wall clock is now 1000s ahead of the engine's. Each 10s step moves the engine by 20s,
  // gaining 10s, so after 40 steps the lag is down to 600s, which is tolerated, and the pace
  // returns to normal.
  Micros steady = 52s;
  Instant now = start_time + 2s;
  for (int step = 0; step < 100; ++step) {
    steady += 10s;
    const Instant next = clock.advance(steady, start_time + 1000s + (steady - 50s));
    EXPECT_EQ(next - now, step < 40 ? 20s : 10s) << step;
    now = next;
  }
}

TEST(Runtime, ServesEveryJobThatItAcceptedAndRefusesTheRest) {
  const auto runtime = Runtime::start().value();
  // A plain int will do: the jobs run on the runtime thread, and the callers are joined before it
  // is read.
  int served = 0;
  std::atomic<int> accepted = 0;
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) {
      callers.emplace_back([&] {
        while (runtime->run([&] { served += Runtime::on_runtime_thread() ? 1 : 0; })) ++accepted;
      });
    }
    while (accepted < 200) std::this_thread::yield();
    // From here run returns false, which ends the callers' loops; otherwise the joins at the end
    // of the block would hang.
    runtime->stop();
  }
  EXPECT_EQ(served, accepted);
  EXPECT_FALSE(Runtime::on_runtime_thread());
}

TEST(Runtime, OutlivesAJobThatThrows) {
  const auto runtime = Runtime::start().value();
  EXPECT_FALSE(runtime->run([] { throw std::bad_alloc{}; }));
  EXPECT_TRUE(runtime->run([] {}));
}

TEST(Runtime, DoesNotWaitForOffloadedWorkWhenItStops) {
  auto runtime = Runtime::start().value();
  std::promise<bool> reported;
  runtime->offload(Runtime::on_runtime_thread,
                   [&](bool worked_here) { reported.set_value(!worked_here && Runtime::on_runtime_thread()); });
  EXPECT_TRUE(reported.get_future().get());

  std::promise<void> release;
  std::promise<void> never_kept;
  std::future<void> dropped = never_kept.get_future();
  runtime->offload([held = release.get_future()] { return held.wait(), 0; },
                   [promise = std::move(never_kept)](int) mutable { promise.set_value(); });
  // The offloaded work is still blocked here, so a reset that waited for it would never return.
  // Its completion must be destroyed uncalled, which breaks the promise inside and makes get
  // throw.
  runtime.reset();
  release.set_value();
  EXPECT_THROW(dropped.get(), std::future_error);
}

TEST(PublicHosts, ReadsLists) {
  EXPECT_THAT(parse_host_list("stun.example:3478, [2001:db8::1]:9,no-port,:1,x:65536,"),
              testing::ElementsAre(HostPort{"stun.example", 3478}, HostPort{"2001:db8::1", 9}));
}

}  // namespace
}  // namespace tvq
