// Whatever sources say and do, a download writes only true chunks, and finishes once an honest source is there.
#include <fuzzer/FuzzedDataProvider.h>

#include "support/fixtures.hpp"
#include "tvq/content/download.hpp"
#include "tvq/content/shared_file.hpp"

using namespace tvq;

namespace {

constexpr std::uint64_t chunk_count = 19;
constexpr Download::SourceId honest = 4;

// The file is all zeros, so the true content of a chunk can be made at any time and compared with
// what the download writes. One type serves as the source for hashing and as the sink.
struct Zeros final : ChunkSource, ChunkSink {
  // Eighteen full chunks and a last one of 3 bytes, so the short final chunk is covered too.
  std::uint64_t size() const override { return (chunk_count - 1) * files::chunk_size + 3; }
  IoResult<Bytes> read_chunk(std::uint64_t index) const override { return Bytes(files::chunk_length(size(), index)); }
  IoResult<> write_chunk(std::uint64_t index, ByteView chunk) override {
    if (index >= chunk_count || !same_bytes(chunk, *read_chunk(index))) fatal("false chunk written");
    return {};
  }
};

const SharedFile& shared() {
  // Built once per process, since hashing the same file for each input would only cost time.
  static const SharedFile file = SharedFile::from_file(std::make_unique<Zeros>(), std::nullopt).value();
  return file;
}

/// Hashes for a leaf list or a proof; at times the true leaves, which the fuzzer could never guess.
std::vector<Hash> hashes(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) {
    const auto leaves = shared().tree().leaves();
    return {leaves.begin(), leaves.end()};
  }
  // Up to 20 hashes for 19 chunks, so lists that are too short or too long occur as well.
  std::vector<Hash> made(input.ConsumeIntegralInRange<std::size_t>(0, chunk_count + 1));
  for (Hash& hash : made) input.ConsumeData(hash.data(), hash.size());
  return made;
}

void deliver(Download& download, Instant now, Download::SourceId source, std::uint64_t index) {
  download.accept_chunk(now, source, index, *Zeros{}.read_chunk(index), shared().tree().proof(index));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input{data, size};
  Download download = Download::resume(shared().meta(), std::make_unique<Zeros>(), input.ConsumeBytes<std::uint8_t>(3));
  Instant now = test::start_time;

  while (input.remaining_bytes() > 0) {
    const auto source = input.ConsumeIntegralInRange<Download::SourceId>(0, honest - 1);
    // Valid indexes end at 18; 19 and 20 lie past the end of the file.
    const auto index = input.ConsumeIntegralInRange<std::uint64_t>(0, chunk_count + 1);
    switch (input.ConsumeIntegralInRange(0, 7)) {
      case 0:
        download.add_source(source);
        break;
      case 1:
        download.remove_source(source);
        break;
      case 2:
        // Passes zero to four bytes, so the length varies as well: index 7 gives two.
        download.set_source_have(source, input.ConsumeBytes<std::uint8_t>(index % 5));
        break;
      case 3:
        (void)download.plan_requests(now);
        break;
      case 4:
        // Moves the clock by 0 to 20 seconds before expiring, so some requests time out and others
        // stay open.
        download.expire_requests(now += 1s * index);
        break;
      case 5:
        // Three bytes are the true length of the last chunk, so there a false chunk cannot be told
        // by its size.
        download.accept_chunk(now, source, index, input.ConsumeBytes<std::uint8_t>(3), hashes(input));
        break;
      case 6:
        (void)download.set_leaf_hashes(hashes(input));
        break;
      default:
        // A true chunk with its proof, whether or not this source was asked for it.
        deliver(download, now, source, index);
    }
  }

  download.add_source(honest);
  for (int round = 0; !download.is_complete(); ++round) {
    if (round == 100) fatal("download stuck");
    // A full timeout passes in each round, so requests still held by the other sources expire and
    // can be planned again.
    download.expire_requests(now += Download::request_timeout);
    for (const auto& [source, index] : download.plan_requests(now)) {
      // Requests to the other sources stay unanswered, so the download has to move them to the
      // honest one within 100 rounds.
      if (source == honest) deliver(download, now, source, index);
    }
  }
  // Completion must also clear the accounts, both the total and that of the honest source.
  if (download.in_flight_count() != 0 || download.source(honest)->in_flight != 0) fatal("requests left over");
  return 0;
}
