/*
 * Drives a Download by hand, with no network and a clock that moves only when a test moves it. The
 * fixture's start() shares a random encrypted file and opens a download of it; tests then take
 * requests from plan_requests() and answer them through deliver() or lie(), which read real chunks
 * and proofs from that shared file. Since start() replaces the file and its contents, these
 * helpers fit only the download started last. Expected plans are compared exactly, order included,
 * so they pin down the order of choice as well as the choice itself.
 */
#include "tvq/content/download.hpp"

#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "tvq/content/shared_file.hpp"

namespace tvq {

// Stands outside the unnamed namespace because GoogleTest finds PrintTo through the namespace of
// the argument's type. Plans that differ then print as source:index.
void PrintTo(const PlannedRequest& request, std::ostream* out) { *out << request.source << ':' << request.index; }

namespace {

using enum ChunkOutcome;
using files::chunk_size;
using testing::IsEmpty;
using Plan = std::vector<PlannedRequest>;
using SourceId = Download::SourceId;

// The values matter: one test computes a source as index % 2, another uses it as a position in a
// string of letters.
constexpr SourceId a = 0;
constexpr SourceId b = 1;
constexpr SourceId c = 2;

class DownloadTest : public testing::Test {
 protected:
  /// Shares a file whose last chunk is short, and starts to fetch it.
  Download start(std::uint64_t chunks, std::initializer_list<SourceId> sources) {
    // The last chunk is 100 bytes short, so tests can tell its length from that of a full chunk.
    contents = random.bytes(chunks * chunk_size - 100);
    test::write_file(dir / "original", contents);
    file = SharedFile::from_file(FileSource::open(dir / "original").value(), random.bytes32()).value();
    Download download{file->meta(), FileSink::create(dir / "copy").value()};
    for (const SourceId source : sources) download.add_source(source);
    return download;
  }

  // An honest answer: the true chunk with its true proof, whether or not it was asked for.
  ChunkOutcome deliver(Download& download, SourceId source, std::uint64_t index) {
    const auto [data, proof] = file->chunk_with_proof(index).value();
    return download.accept_chunk(now, source, index, data, proof);
  }

  // Flips one bit of a random byte and leaves length and proof as they were, so only the hash
  // check can notice.
  ChunkOutcome lie(Download& download, SourceId source, std::uint64_t index) {
    auto [data, proof] = file->chunk_with_proof(index).value();
    data[random.below(data.size())] ^= 1;
    return download.accept_chunk(now, source, index, data, proof);
  }

  Bytes bitmap(std::initializer_list<std::uint64_t> chunks) const {
    ChunkBitmap have{file->meta().chunk_count()};
    for (const std::uint64_t chunk : chunks) have.insert(chunk);
    return have.bytes();
  }

  /// Plans, and has `answer` deal with the requests in any order, until the download ends or should long have.
  void run(Download& download, const std::function<void(SourceId, std::uint64_t)>& answer) {
    // Expiry comes before planning so that chunks whose requests lapsed can be asked for again in
    // the same round. The limit of 100 rounds ends the loop for downloads that cannot complete.
    for (int round = 0; round < 100 && !download.is_complete(); ++round, now += 1s) {
      download.expire_requests(now);
      Plan plan = download.plan_requests(now);
      random.shuffle(plan);
      for (const auto& [source, index] : plan) answer(source, index);
    }
  }

  bool copy_is_identical() const { return test::read_file(dir / "copy") == contents; }

  test::TempDir dir;
  test::SeededRandom random;
  Instant now = test::start_time;
  Bytes contents;
  std::optional<SharedFile> file;
};

TEST_F(DownloadTest, AsksInTurnsWithinWindowsThatGrow) {
  // Adding a twice changes nothing: the turns still alternate between a and b, with eight requests
  // each before both windows are full.
  Download download = start(40, {a, b, a});
  download.set_max_window(10);
  Plan in_turns;
  for (std::uint32_t index = 0; index < 16; ++index) in_turns.push_back({index % 2, index});
  EXPECT_EQ(download.plan_requests(now), in_turns);
  EXPECT_THAT(download.plan_requests(now), IsEmpty());

  EXPECT_EQ(deliver(download, a, 0), Accepted);
  // An accepted chunk frees one slot and widens the window by one. Source a goes from 8 in flight
  // to 7 with a window of 9, hence two new requests.
  EXPECT_EQ(download.plan_requests(now), (Plan{{a, 16}, {a, 17}}));
  for (const int index : {2, 4, 6}) deliver(download, a, index);
  // Three more chunks leave 6 of 9 in flight. The window would grow to 12 but stops at the maximum
  // of 10, which leaves room for 4.
  EXPECT_EQ(download.plan_requests(now).size(), 4);
  EXPECT_EQ(download.source(a)->in_flight, 10);

  // Removing b frees its odd chunks, but a is full with 10 in flight until chunk 8 arrives. The
  // one free slot then goes to the lowest freed chunk.
  download.remove_source(b);
  deliver(download, a, 8);
  EXPECT_EQ(download.plan_requests(now), (Plan{{a, 1}}));
}

TEST_F(DownloadTest, AsksForTheStartThenTheRarest) {
  Download download = start(24, {});
  download.set_source_have(a, bitmap({3, 15, 16, 17, 20, 21}));
  download.set_source_have(b, bitmap({3, 16, 17, 22}));
  download.set_max_window(3);
  // Chunk 3 comes first although both hold it, because it lies at the start; 15, 20 and 21 are
  // held by a alone. Source b takes 22, which only it has, before 16 and 17, which both have. For
  // a, 20 beats 16 for the same reason, and beats 21 as the lower index.
  EXPECT_EQ(download.plan_requests(now), (Plan{{a, 3}, {b, 22}, {a, 15}, {b, 16}, {a, 20}, {b, 17}}));

  // What nobody held so far is now the rarest.
  for (std::uint64_t index = 0; index < 16; ++index) download.mark_received(index);
  // No bitmap means that the source holds the whole file: c is asked for chunks that neither
  // bitmap named.
  download.set_source_have(c, std::nullopt);
  // Chunk 21 is wanted too, but a and c both hold it, so it ranks behind 18, 19 and 23. Source a
  // does not ask for it either, since chunks 3 and 15 still fill its slots although they were
  // marked as received.
  EXPECT_EQ(download.plan_requests(now), (Plan{{c, 18}, {c, 19}, {c, 23}}));
}

TEST_F(DownloadTest, RepeatsTheOldestRequestsAtTheEnd) {
  Download download = start(2, {});
  download.set_source_have(a, bitmap({1}));
  EXPECT_EQ(download.plan_requests(now), (Plan{{a, 1}}));
  now += 1s;
  download.add_source(b);
  download.add_source(c);
  // Once b takes chunk 0, every chunk has been asked for, so free slots repeat requests. Chunk 1
  // was asked for a second earlier and is repeated first, by b. Then c gets chunk 0, as chunk 1 is
  // already with two sources.
  EXPECT_EQ(download.plan_requests(now), (Plan{{b, 0}, {b, 1}, {c, 0}}));
  // All windows have room left, but c is not asked for chunk 1 as a third source, and a does not
  // hold chunk 0.
  EXPECT_THAT(download.plan_requests(now), IsEmpty());

  EXPECT_EQ(deliver(download, a, 1), Accepted);
  // A late copy of a chunk already held is no failure, but it still settles the request, so b
  // keeps only chunk 0 in flight.
  EXPECT_EQ(deliver(download, b, 1), Ignored);
  EXPECT_EQ(lie(download, c, 0), BadProof);
  // The lie ended c's request for chunk 0, but b's is still open, so the chunk does not become
  // wanted again.
  EXPECT_FALSE(download.is_wanted(0));
  EXPECT_EQ(download.source(a)->in_flight, 0);
  EXPECT_EQ(download.source(b)->in_flight, 1);
  EXPECT_EQ(download.source(c)->in_flight, 0);
}

TEST_F(DownloadTest, RequestsExpireOnlyWhenTheirSourceFallsSilent) {
  Download download = start(2, {a});
  ASSERT_EQ(download.plan_requests(now).size(), 2);
  now += 4s;
  deliver(download, a, 1);
  // Chunk 0 was asked for 4 s ago, yet its deadline is a full 5 s away: the time runs from the
  // last delivery of the source, not from the request.
  EXPECT_EQ(download.next_deadline(), now + 5s);
  download.expire_requests(now + 5s - 1us);
  // A microsecond early the request still stands, and a requested chunk is not wanted. At the
  // deadline itself it lapses.
  EXPECT_FALSE(download.is_wanted(0));
  download.expire_requests(now + 5s);
  EXPECT_EQ(download.source(a)->failures, 1);
  EXPECT_EQ(download.plan_requests(now + 5s), (Plan{{a, 0}}));
}

TEST_F(DownloadTest, ChecksChunksAndCreditsTheSourceThatWasAsked) {
  Download download = start(3, {a});
  // Source b was not added and nobody has been asked for chunk 0, so there is no one to credit. An
  // added source may deliver unasked, as the resume test does.
  EXPECT_EQ(deliver(download, b, 0), Ignored);
  EXPECT_EQ(download.accept_chunk(now, a, UINT64_MAX, Bytes(chunk_size), {}), BadProof);
  ASSERT_EQ(download.plan_requests(now).size(), 3);
  // Chunk 2 is the short last one, so a full chunk has the wrong length.
  EXPECT_EQ(download.accept_chunk(now, a, 2, Bytes(chunk_size), {}), BadLength);
  // Source b only carries the data. Chunk 1 was asked of a, so the failure is a's, and the request
  // is freed for the plan at the end.
  EXPECT_EQ(lie(download, b, 1), BadProof);
  EXPECT_THAT(test::read_file(dir / "copy"), IsEmpty());
  EXPECT_EQ(deliver(download, b, 0), Accepted);
  EXPECT_EQ(download.source(a)->received, 1);
  // The index out of range, the wrong length and the lie that came through b.
  EXPECT_EQ(download.source(a)->failures, 3);
  EXPECT_EQ(download.plan_requests(now), (Plan{{a, 1}, {a, 2}}));
}

TEST_F(DownloadTest, KnownLeavesTakeThePlaceOfProofs) {
  Download download = start(3, {a});
  const auto leaves = file->tree().leaves();
  const Bytes chunk = file->read_chunk(1).value();
  // Two hashes cannot be the leaves of three chunks, even when one of them is an inner node of the
  // real tree.
  EXPECT_FALSE(download.set_leaf_hashes({MerkleTree::node_hash(leaves[0], leaves[1]), leaves[2]}));
  // The right hashes in the wrong order are refused as well, since order decides the root.
  EXPECT_FALSE(download.set_leaf_hashes({leaves[1], leaves[0], leaves[2]}));
  // The refused lists left nothing behind: without a proof the true chunk still fails.
  EXPECT_EQ(download.accept_chunk(now, a, 1, chunk, {}), BadProof);

  EXPECT_TRUE(download.set_leaf_hashes({leaves.begin(), leaves.end()}));
  // An empty list counts as success and does not discard the leaves already known; the last line
  // of the test depends on them.
  EXPECT_TRUE(download.set_leaf_hashes({}));
  // Index 3 is one past the end and must not be looked up among the three leaves.
  EXPECT_EQ(download.accept_chunk(now, a, 3, chunk, {}), BadProof);
  EXPECT_EQ(lie(download, a, 1), BadProof);
  EXPECT_EQ(download.accept_chunk(now, a, 1, chunk, {}), Accepted);
}

TEST_F(DownloadTest, ResumesWhereItStopped) {
  Download first = start(10, {a});
  deliver(first, a, 9);
  EXPECT_EQ(first.bytes_received(), chunk_size - 100);
  deliver(first, a, 1);
  // Bits count from the lowest: chunk 1 is bit 1 of the first byte, chunk 9 bit 1 of the second,
  // so both bytes are 0x02.
  EXPECT_EQ(first.have_bitmap(), (Bytes{0x02, 0x02}));

  // The stored bitmap claims too much. 0xfe sets chunks 9 to 15, but the file ends at chunk 9, and
  // the third byte lies wholly past the end. Resuming drops the surplus.
  Download download = Download::resume(file->meta(), FileSink::reopen(dir / "copy").value(), Bytes{0x02, 0xfe, 0xff});
  EXPECT_EQ(download.have_bitmap(), first.have_bitmap());
  download.add_source(a);
  run(download, [&](SourceId source, std::uint64_t index) { EXPECT_EQ(deliver(download, source, index), Accepted); });
  EXPECT_EQ(download.bytes_received(), contents.size());
  // Received bytes include the two chunks found on disk; accepted bytes count only the eight full
  // chunks fetched since the resume.
  EXPECT_EQ(download.bytes_accepted(), 8 * chunk_size);
  EXPECT_TRUE(copy_is_identical());
}

TEST_F(DownloadTest, EndsIdenticalWhileOneSourceIsHonest) {
  // One letter for each source: honest, lying or silent.
  for (const std::string_view manners : {"lhh", "hlh", "hhl", "llh", "ssh", "lsh", "slh"}) {
    Download download = start(40, {a, b, c});
    run(download, [&](SourceId source, std::uint64_t index) {
      if (manners[source] == 'h') deliver(download, source, index);
      // A lie need only fail, without a fixed outcome, because near the end a chunk can be with
      // two sources and the honest copy may come first. A silent source gets no branch, so only
      // expiry frees its requests.
      if (manners[source] == 'l') EXPECT_NE(lie(download, source, index), Accepted);
    });
    EXPECT_TRUE(download.is_complete()) << manners;
    EXPECT_TRUE(copy_is_identical()) << manners;
  }
}

TEST_F(DownloadTest, StopsAskingWhenChunksCannotBeWritten) {
  struct FullDisk final : ChunkSink {
    IoResult<> write_chunk(std::uint64_t, ByteView) override { return io_failure(std::errc::no_space_on_device); }
  };
  // The started download is thrown away; start() is called for its metadata and to set the shared
  // file that deliver() reads from.
  Download download{start(40, {}).meta(), std::make_unique<FullDisk>()};
  download.add_source(a);
  unsigned asked = 0;
  run(download, [&](SourceId source, std::uint64_t index) {
    EXPECT_EQ(deliver(download, source, index), WriteFailed);
    ++asked;
  });
  // Nothing completes, so run() goes through all its rounds, yet asking stops after this many
  // failures. Failed writes do not widen the window, which keeps its initial size in the product.
  EXPECT_EQ(asked, Download::max_write_attempts * DownloadSource::initial_window);
  EXPECT_EQ(download.write_error(), std::errc::no_space_on_device);
  EXPECT_EQ(download.received_count(), 0);
}

/// Checked, decrypted and written elsewhere, a chunk counts only once it is on disk; a bad one or a failed write
/// counts against the source as in one step.
TEST_F(DownloadTest, AChunkTakenFurtherElsewhereCountsOnceWritten) {
  struct FullDisk final : ChunkSink {
    IoResult<> write_chunk(std::uint64_t, ByteView) override { return io_failure(std::errc::no_space_on_device); }
  };
  for (const bool leaves_known : {false, true}) {
    Download download = start(3, {a});
    if (leaves_known)
      ASSERT_TRUE(download.set_leaf_hashes({file->tree().leaves().begin(), file->tree().leaves().end()}));
    ASSERT_EQ(download.plan_requests(now).size(), 3U);
    // Goes through the steps that accept_chunk takes at once: verify, then decrypt and write, then
    // report back. The middle step is static and gets all it needs as arguments, so it does not
    // touch the download's state.
    const auto take = [&](std::uint64_t index, bool corrupt, ChunkSink& sink) {
      auto [data, proof] = file->chunk_with_proof(index).value();
      if (corrupt) data[7] ^= 1;
      const auto verdict = download.verify_chunk(now, a, index, data, proof);
      // A bad chunk may be settled here or only in finish_chunk; the test takes either, as long as
      // the outcome is the same.
      if (const auto* outcome = std::get_if<ChunkOutcome>(&verdict)) return *outcome;
      const auto verified = std::get<Download::Verified>(verdict);
      // Verifying alone counts nothing. The check holds for every call because the one chunk that
      // is accepted is taken last.
      EXPECT_EQ(download.received_count(), 0U);
      const Download::Taken taken = Download::take_verified(verified, file->meta().key, sink, index, data);
      return download.finish_chunk(verified, index, data.size(), taken);
    };
    FullDisk full;
    EXPECT_EQ(take(0, true, *download.sink()), BadProof) << leaves_known;
    EXPECT_EQ(take(1, false, full), WriteFailed) << leaves_known;
    EXPECT_EQ(download.source(a)->failures, 2U);
    // The bad chunk and the failed write have both given up their requests; only chunk 2 is still
    // under way.
    EXPECT_EQ(download.in_flight_count(), 1U);
    EXPECT_EQ(take(2, false, *download.sink()), Accepted) << leaves_known;
    EXPECT_EQ(download.received_count(), 1U);
    EXPECT_EQ(download.in_flight_count(), 0U);
  }
}

}  // namespace
}  // namespace tvq
