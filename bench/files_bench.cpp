// Hashing a file for its manifest, and planning its download.
#include <deque>

#include <benchmark/benchmark.h>

#include "support/fixtures.hpp"
#include "tvq/content/download.hpp"
#include "tvq/content/shared_file.hpp"

namespace tvq {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t mebibyte = 1 << 20;

/// Target: at least 0.7 of the speed of a bare loop of cipher and leaf hash.
void hash_for_manifest(benchmark::State& state) {
  // The bare loop runs over as many chunks as the file has, but on one buffer in memory. The gap
  // between the two times therefore holds the reading of the file and the rest of the manifest
  // work.
  constexpr std::uint64_t size = 256 * mebibyte;
  const test::TempDir dir;
  test::write_file(dir / "file", Bytes(size, 'f'));
  const FileKey key = os_random().bytes32();
  Bytes chunk(files::chunk_size);
  Seconds bare{};
  Seconds whole{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (std::uint64_t index = 0; index < files::chunk_count(size); ++index) {
      files::chunk_cipher(key, index, chunk);
      benchmark::DoNotOptimize(files::leaf_hash(index, chunk));
    }
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(SharedFile::from_file(FileSource::open(dir / "file").value(), key).value());
    const Seconds taken = Clock::now() - middle;
    // Only the second half is reported as the time of the iteration; the bare loop serves just the
    // ratio.
    state.SetIterationTime(taken.count());
    bare += middle - start;
    whole += taken;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  // 0.7 s for the bare loop and 1 s for the whole give 0.7, so higher is better and 1 would mean
  // no overhead.
  state.counters["of_bare_loop"] = bare / whole;
}
BENCHMARK(hash_for_manifest)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// A file without storage, so that 4 GiB can be planned without holding them. Reads ignore the
// index and return a full chunk of zeros, which suits lengths that are a multiple of the chunk
// size; writes are dropped and succeed.
struct Zeros final : ChunkSource, ChunkSink {
  explicit Zeros(std::uint64_t size) : length(size) {}

  std::uint64_t size() const override { return length; }
  IoResult<Bytes> read_chunk(std::uint64_t) const override { return Bytes(files::chunk_size); }
  IoResult<> write_chunk(std::uint64_t, ByteView) override { return {}; }

  std::uint64_t length;
};

/// Three sources, two with part of the file, one request in fifty answered wrongly, and a plan after every answer. Only
/// expiry and planning are timed. Target: the cost for each chunk of 4 GiB within twice that of 64 MiB.
void plan_download(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0) * mebibyte);
  const SharedFile file = SharedFile::from_file(std::make_unique<Zeros>(size), std::nullopt).value();
  const Bytes chunk(files::chunk_size);
  test::SeededRandom random;
  Seconds total{};
  for (auto _ : state) {
    Download download{file.meta(), std::make_unique<Zeros>(size)};
    download.set_max_window(64);
    download.add_source(0);
    for (const Download::SourceId partial : {1, 2}) {
      // One random bit for each chunk, so each of these sources has about half of the file: 1,024
      // chunks take 128 bytes.
      download.set_source_have(partial, random.bytes(file.meta().chunk_count() / 8));
    }
    Seconds planning{};
    // Requests are answered in the order in which they were made, one in each round, and planning
    // runs again after each answer. As front() is read unchecked, a request must be out for as
    // long as the download is incomplete.
    for (std::deque<PlannedRequest> asked; !download.is_complete(); asked.pop_front()) {
      const auto start = Clock::now();
      download.expire_requests(test::start_time);
      const auto plan = download.plan_requests(test::start_time);
      planning += Clock::now() - start;
      asked.insert(asked.end(), plan.begin(), plan.end());
      const auto [source, index] = asked.front();
      // The empty answer cannot match the leaf in the tree, so that chunk has to be asked for
      // again and the loop takes more rounds than there are chunks.
      download.accept_chunk(test::start_time, source, index, random.below(50) == 0 ? ByteView{} : chunk,
                            file.tree().proof(index));
    }
    state.SetIterationTime(planning.count());
    total += planning;
  }
  // Counts the chunks of the file and not the requests, so the cost of repeats is spread over the
  // chunks.
  const auto chunks = static_cast<double>(file.meta().chunk_count()) * static_cast<double>(state.iterations());
  state.counters["us_per_chunk"] = total.count() * 1e6 / chunks;
}
// 64 runs of 64 MiB handle as many chunks in total as the single run of 4 GiB below.
BENCHMARK(plan_download)->ArgName("MiB")->Arg(64)->Iterations(64)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(plan_download)->ArgName("MiB")->Arg(4096)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
