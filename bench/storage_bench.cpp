// The file store as it grows: opening it, writing to it, and restoring a backup into it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "support/fixtures.hpp"
#include "support/memory_store.hpp"
#include "tvq/storage/backup.hpp"
#include "tvq/storage/file_store.hpp"
#include "tvq/storage/shredding_store.hpp"

namespace tvq {
namespace {

const Bytes message(200, 'm');

std::string log_key(std::int64_t number) { return fmt::format("log/{:032x}/{:048x}", number % 50, number); }

std::unique_ptr<FileStore> open_store(const test::TempDir& dir) {
  return FileStore::open(dir / "store", Secret<32>{}, dir / "store.ctr").value();
}

void fill(KvStore& store, std::int64_t keys) {
  for (std::int64_t number = 0; number < keys; ++number) store.put(log_key(number), message);
}

/// Target: under 3 s.
void open(benchmark::State& state) {
  const test::TempDir dir;
  fill(*open_store(dir), state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(open_store(dir));
}
BENCHMARK(open)->ArgName("keys")->Arg(100'000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

/// Ten writes a simulated second, over ten minutes. Each flush is waited for, so that all of its cost counts although
/// the engine would not wait. Target: the large store within twice the empty one.
void put_with_its_share_of_flushing(benchmark::State& state) {
  const test::TempDir dir;
  fill(*open_store(dir), state.range(0));
  const auto store = open_store(dir);
  Instant now = test::start_time;
  Deadline due;
  std::int64_t written = 0;
  for (auto _ : state) {
    store->put(log_key(written++ % 100), message);
    now += 100ms;
    if (due && now >= *due) store->flush();
    due = store->flush_if_due(now);
  }
}
BENCHMARK(put_with_its_share_of_flushing)
    ->ArgName("keys")
    ->Arg(0)
    ->Arg(100'000)
    ->Iterations(6000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

/// Through the shredding store, as the engine does it. Target: under 30 s.
void restore(benchmark::State& state) {
  const BackupSecret secret{BackupKind::Recovery, {}};
  test::MemoryStore original;
  fill(original, state.range(0));
  const Bytes file = backup::seal(backup::export_store(original), secret, os_random()).value();
  const test::TempDir dir;
  ShreddingStore store{open_store(dir), os_random()};
  for (auto _ : state) {
    if (!backup::stage_restore(store, file, secret) || backup::apply_pending_restore(store, {}) != true) {
      state.SkipWithError("not restored");
    }
  }
}
BENCHMARK(restore)->ArgName("messages")->Arg(50'000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
