// A key refresh in a hybrid group whose creator added everybody. That is the worst case: with the inner nodes blank,
// the commit is sealed to each member by itself.
#include <benchmark/benchmark.h>

#include "support/group_circle.hpp"

namespace tvq {
namespace {

/// The creator and one other member.
test::GroupCircle group_of(std::int64_t size) {
  test::GroupCircle circle{GroupSuite::Hybrid, 2};
  for (std::int64_t left = size - 2; left > 0; left -= 4) {
    std::vector<KeyPackage> adds;
    while (std::ssize(adds) < std::min<std::int64_t>(left, 4)) adds.push_back(circle.new_package().package);
    circle[1].apply_commit(circle[0].commit(adds, {}, circle.random).value().commit).value();
  }
  return circle;
}

void make_commit(benchmark::State& state) {
  test::GroupCircle circle = group_of(state.range());
  std::size_t size = 0;
  for (auto _ : state) size = circle[0].commit({}, {}, os_random()).value().commit.encode().size();
  state.counters["commit_bytes"] = static_cast<double>(size);
}
BENCHMARK(make_commit)->ArgName("members")->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void apply_commit(benchmark::State& state) {
  test::GroupCircle circle = group_of(state.range());
  const Bytes commit = circle[0].commit({}, {}, circle.random).value().commit.encode();
  for (auto _ : state) Group{circle[1]}.apply_commit(Commit::decode(commit).value()).value();
}
BENCHMARK(apply_commit)->ArgName("members")->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
