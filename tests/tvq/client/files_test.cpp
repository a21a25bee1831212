/*
 * Shares, downloads and holds real files in a temporary folder between simulated clients. A
 * typical test has Alice share a file of random bytes, lets Bob fetch it, waits for his completion
 * event and compares the copy with the source. In between come restarts, a cut network, damaged
 * partial files, or a limit on file size that acts like a full disk. The later tests add Holly,
 * who keeps chunks for an absent recipient, and speak to her partly through hand-made messages.
 */
#include <csignal>

#include <gmock/gmock.h>
#include <sys/resource.h>

#include "support/sim_client.hpp"
#include "tvq/client/dispatch.hpp"
#include "tvq/content/merkle_tree.hpp"

namespace tvq {
namespace {

using sim::SimClient;

// Sizes below are written in chunks plus a few bytes, and a remainder takes a chunk of its own:
// chunk + 1 makes 2 chunks, 299 * chunk + 17 makes 300.
constexpr std::uint64_t chunk = files::chunk_size;

/// Alice shares files from her disk, and Bob fetches them from her.
class Files : public testing::Test {
 protected:
  Files() {
    befriend(alice, bob);
    alice.clear_events();
    bob.clear_events();
  }

  /// A file of that size with contents of its own.
  std::filesystem::path original(std::uint64_t size) {
    // The file name depends on the size alone, so a second file of the same size within a test
    // would overwrite the first. Tests vary the size by a few bytes for that reason.
    Bytes contents(size);
    RandomSource& random = net.new_random();
    random.fill(contents);
    const auto path = folder / ("original-" + std::to_string(size));
    test::write_file(path, contents);
    return path;
  }

  // Remembers the source under its size, which is how a test finds it again for the comparison.
  FileMeta share(std::uint64_t size) {
    const auto path = original(size);
    sources[size] = path;
    return alice->files.share_file(path).value();
  }

  // Without a holder Bob fetches from Alice. The path follows from the size, so calling this twice
  // for one file asks for the same download again, which is how a stalled one is resumed. EXPECT
  // is used because ASSERT needs a function that returns void.
  std::filesystem::path fetch(const FileMeta& meta, const SimClient* holder = nullptr) {
    const auto path = folder / ("copy-" + std::to_string(meta.size));
    EXPECT_TRUE(bob->files.add_download(meta, path, std::vector{(holder ? *holder : alice).key()}));
    return path;
  }

  // Goes by the event and not by the absence of progress, since a file that was never asked for
  // has no progress either.
  [[nodiscard]] bool completed(const FileMeta& meta) const {
    const auto done = bob.all<event::FileComplete>();
    return std::ranges::count(done, meta.file_id(), &event::FileComplete::file) > 0;
  }

  // Counts chunks, not bytes. It is 0 for a finished download too, because its progress is
  // dropped, so waiting for a number of chunks works only while the download is still running.
  [[nodiscard]] std::uint64_t have(const FileMeta& meta) const {
    const auto progress = bob->files.download_progress(meta.file_id());
    return progress ? progress->have : 0;
  }

  // Declared first and so destroyed last, after the clients that work on files inside it.
  test::TempDir folder;
  std::map<std::uint64_t, std::filesystem::path> sources;
  sim::Network net;
  SimClient alice{net};
  SimClient bob{net};
};

TEST_F(Files, FilesOfEverySizeArriveIdentical) {
  std::vector<std::pair<FileMeta, std::filesystem::path>> fetched;
  for (const std::uint64_t size : {std::uint64_t{0}, chunk + 1, 299 * chunk + 17}) {
    const FileMeta meta = share(size);
    fetched.emplace_back(meta, fetch(meta));
  }
  // Even an empty file counts as one chunk, so it passes through the same steps as the others.
  EXPECT_EQ(bob->files.download_progress(fetched[0].first.file_id())->total, 1U);
  EXPECT_EQ(bob->files.download_progress(fetched[1].first.file_id())->total, 2U);
  EXPECT_EQ(bob->files.download_progress(fetched[2].first.file_id())->total, 300U);
  ASSERT_TRUE(bob.await<event::FileComplete>(3, 5min));
  for (const auto& [meta, copy] : fetched) {
    EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(meta.size))) << meta.size;
    EXPECT_FALSE(bob->files.download_progress(meta.file_id()));
  }
  EXPECT_EQ(bob.count<event::FileComplete>(), 3U);
  // A finished download leaves nothing in the store under any key that starts with this prefix.
  EXPECT_TRUE(bob.store.list_prefix("dl").empty());
  // Each download reports its progress, rising, a few times at most, and lastly as whole.
  for (const auto& [meta, copy] : fetched) {
    std::vector<event::Progress> reports;
    std::ranges::copy_if(bob.all<event::Progress>(), std::back_inserter(reports),
                         [&](const event::Progress& p) { return p.file == meta.file_id(); });
    ASSERT_FALSE(reports.empty()) << meta.size;
    EXPECT_TRUE(std::ranges::is_sorted(reports, {}, &event::Progress::have)) << meta.size;
    EXPECT_EQ(reports.back().have, reports.back().total) << meta.size;
    // The largest file has 300 chunks, so progress cannot be reported for each chunk.
    EXPECT_LT(reports.size(), 40U) << meta.size;
  }
}

TEST_F(Files, ADownloadGoesOnAfterEitherSideIsKilledMidway) {
  for (SimClient* killed : {&bob, &alice}) {
    // The one byte of difference gives each round its own source, copy and file id.
    const FileMeta meta = share(299 * chunk + (killed == &bob ? 1 : 2));
    const auto copy = fetch(meta);
    ASSERT_TRUE(net.run_until([&] { return have(meta) >= 100; }, 5min));
    // Killed at 100 or more of 300 chunks. Bob has to pick up his own partial download, Alice has
    // to open the shared file again from what she stored.
    killed->restart();
    ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 5min));
    EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(meta.size)));
  }
}

TEST_F(Files, DownloadsAreBoundedAndAnyRepeatOrFreedPlaceIsTaken) {
  std::vector<FileMeta> metas;
  // Makes one file more than there are places. The last is shared but not yet asked for, and since
  // the network is not run in this test, no download can finish and free a place.
  for (std::size_t i = 0; i <= tvq::Files::max_downloads; ++i) {
    metas.push_back(alice->files.share_file(original(i + 1)).value());
    if (i == tvq::Files::max_downloads) break;
    ASSERT_TRUE(
        bob->files.add_download(metas.back(), folder / ("copy-" + std::to_string(i)), std::vector{alice.key()}));
  }
  const auto last = [&] { return bob->files.add_download(metas.back(), folder / "last", std::vector{alice.key()}); };
  const auto refused = last();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::too_many_files_open);
  // A refused download must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(folder / "last"));
  // All places are still taken here, but a download that already exists needs no new one.
  EXPECT_TRUE(bob->files.add_download(metas.front(), folder / "copy-0", std::vector{alice.key()}));
  bob->files.cancel_download(metas.front().file_id());
  EXPECT_TRUE(last());
}

TEST_F(Files, TransfersReportTheirRatesPathsAndStalls) {
  net.set_link(alice, bob, {.bits_per_second = 8'000'000});
  const FileMeta meta = share(160 * chunk + 3);
  fetch(meta);
  ASSERT_TRUE(net.run_until([&] { return have(meta) >= 40; }, 1min));
  // Cut off at 40 or more of 161 chunks, so the download is certain to be under way and unfinished
  // when the holder falls silent.
  net.partition({&alice}, {&bob});
  net.run_for(12s);
  net.heal();
  ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 5min));

  const auto statuses = bob.all<event::FileStatus>();
  ASSERT_GT(statuses.size(), 10U);
  // The bytes held never fall, not even across the cut.
  EXPECT_TRUE(std::ranges::is_sorted(statuses, {}, &event::FileStatus::have_bytes));
  for (const auto& status : statuses) {
    EXPECT_EQ(status.file, meta.file_id());
    EXPECT_EQ(status.total_bytes, meta.size);
    EXPECT_EQ(status.sources, 1U);
  }
  // About the link's million bytes a second while it flows; nothing, and waiting, once the holder has been quiet.
  const auto fastest = std::ranges::max(statuses, {}, &event::FileStatus::rate_bps).rate_bps;
  // The link carries 8,000,000 bits, or 1,000,000 bytes, a second. The bounds are wide because the
  // measured rate varies around that.
  EXPECT_GT(fastest, 400'000U);
  EXPECT_LT(fastest, 1'500'000U);
  const auto stalled = std::ranges::find_if(statuses, &event::FileStatus::waiting);
  ASSERT_NE(stalled, statuses.end());
  EXPECT_EQ(stalled->rate_bps, 0U);
  EXPECT_LT(stalled->have_bytes, meta.size);
  EXPECT_FALSE(statuses.back().waiting);

  const auto received = bob.all<event::XferDiag>();
  ASSERT_FALSE(received.empty());
  EXPECT_TRUE(std::ranges::all_of(received, [](const auto& diag) { return diag.downloads <= 1; }));
  const auto busiest = std::ranges::max(received, {}, &event::XferDiag::down_bps);
  EXPECT_GT(busiest.down_bps, 200'000U);
  EXPECT_EQ(busiest.path, "direct");
  EXPECT_GT(busiest.rtt_ms, 0U);
  EXPECT_GT(busiest.cwnd, 0U);
  EXPECT_GT(busiest.sent, 0U);
  const auto sent = alice.all<event::XferDiag>();
  ASSERT_FALSE(sent.empty());
  // One report is enough, because those from before, during the cut and after the transfer show
  // little or no upload.
  EXPECT_TRUE(std::ranges::any_of(sent, [](const auto& diag) { return diag.up_bps > 200'000 && diag.uploads == 1; }));

  // Once the transfer has come to rest the reports end, and so do the wake-ups for them.
  net.run_for(5s);
  // The five seconds let the last reports come out. After that a whole minute must pass without
  // any, on either side.
  bob.clear_events();
  alice.clear_events();
  net.run_for(1min);
  EXPECT_EQ(bob.count<event::FileStatus>() + bob.count<event::XferDiag>(), 0U);
  EXPECT_EQ(alice.count<event::XferDiag>(), 0U);
}

TEST_F(Files, NoStatusReportIsOwedOnceATransferHasEndedEvenWhenTheNextTickComesLate) {
  const FileMeta meta = share(3 * chunk);
  fetch(meta);
  ASSERT_TRUE(bob.await<event::FileComplete>());
  // As after a suspend, or a long request, right after the last chunk.
  const Instant late = net.now() + 5s;
  // Calls the two steps by hand at the late time and then looks at the next deadline. One that is
  // not after that time would wake the client at once for a transfer that is already over.
  for (const SimClient* client : {&alice, &bob}) {
    (*client)->files.pump_downloads(late);
    (*client)->files.report_status(late);
    const Deadline due = (*client)->files.next_deadline();
    EXPECT_TRUE(!due || *due > late) << (client == &alice ? "the sender" : "the receiver");
  }
}

TEST_F(Files, AnswersAboutAWholeFileWaitForRoomAndAskingAgainAddsNothing) {
  ASSERT_TRUE(await_session(alice, bob));
  const FileMeta meta = share(300 * chunk);
  const Connection& session = *alice->sessions.peer_connection(bob.key());
  // One answer with 300 leaves of 32 bytes is 9,600 bytes, so answering each of the 2000 leaf
  // requests would queue over 19 million. The network does not run in between, so nothing is
  // acknowledged and the backlog limit has to hold by itself.
  for (int i = 0; i < 2000; ++i) {
    dispatch_peer_message(*alice, net.now(), bob.key(), msg::LeafRequest{meta.file_id()});
    dispatch_peer_message(*alice, net.now(), bob.key(), msg::HaveRequest{meta.file_id()});
  }
  EXPECT_LE(session.unacked(stream::messages), session.config().stream_backlog_limit);

  const auto copy = fetch(meta);
  ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 5min));
  EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(meta.size)));
}

TEST_F(Files, AFileThatChangedAfterSharingIsNotServed) {
  const FileMeta meta = share(40 * chunk);
  // After the restart Alice must open the file again from disk, where she now finds the changed
  // one.
  alice.restart();
  Bytes changed = test::read_file(sources.at(meta.size));
  // One bit differs and the size stays the same, so the size alone cannot give the change away.
  // Not even the chunks that are unchanged may be served.
  changed[5] ^= 1;
  test::write_file(sources.at(meta.size), changed);
  const auto copy = fetch(meta);
  net.run_for(1min);
  EXPECT_EQ(have(meta), 0U);
  EXPECT_FALSE(completed(meta));
}

TEST_F(Files, AShareThatCannotBeOpenedIsTriedAgainAndOneKeptAsItsPathAloneIsServed) {
  const FileMeta meta = share(40 * chunk);
  alice.restart();
  // The drive that holds it is away when the first request comes.
  const auto away = folder / "away";
  std::filesystem::rename(sources.at(meta.size), away);
  const auto copy = fetch(meta);
  // Bob's first requests find no file. The share must not be forgotten over this, or the download
  // could not finish once the file is back.
  net.run_for(20s);
  EXPECT_EQ(have(meta), 0U);
  std::filesystem::rename(away, sources.at(meta.size));
  ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 120s));
  EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(meta.size)));

  const auto plain = original(30 * chunk);
  const FileMeta unkeyed = SharedFile::from_file(FileSource::open(plain).value(), std::nullopt).value().meta();
  // Writes a share record that consists of the path only, without a key, as the file was shared
  // without one. It is put in before the restart because Alice reads her shares when she starts.
  alice.store.entries()["share/" + unkeyed.file_id().hex()] = to_bytes(bytes_of(plain.string()));
  alice.restart();
  const auto plain_copy = fetch(unkeyed);
  ASSERT_TRUE(net.run_until([&] { return completed(unkeyed); }, 120s));
  EXPECT_EQ(test::read_file(plain_copy), test::read_file(plain));
}

TEST_F(Files, AResumedDownloadTrustsNoChunkThatTheFileHasLost) {
  const FileMeta meta = share(299 * chunk + 5);
  const auto copy = fetch(meta);
  ASSERT_TRUE(net.run_until([&] { return have(meta) >= 100; }, 5min));
  // Saves the state now, so that the record claims at least 100 chunks while the file is then cut
  // to ten.
  bob->files.save_download_state(meta.file_id());
  bob.stop();
  // The partial file has been cut short, then removed altogether: each time only what it still holds counts.
  std::filesystem::resize_file(copy, 10 * chunk);
  bob.start();
  // Starting must leave the shortened file as it is and not stretch it to its old length.
  EXPECT_EQ(std::filesystem::file_size(copy), 10 * chunk);
  EXPECT_EQ(have(meta), 0U);
  ASSERT_TRUE(net.run_until([&] { return have(meta) >= 100; }, 5min));
  bob->files.save_download_state(meta.file_id());
  bob.stop();
  std::filesystem::remove(copy);
  bob.start();
  // The record again claims 100 chunks or more, but with the file gone none of them may count.
  EXPECT_EQ(have(meta), 0U);
  ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 5min));
  EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(meta.size)));
}

TEST_F(Files, ADownloadWhosePathIsNoLongerTextIsResumedUnderTheRepairedPath) {
  const FileMeta meta = share(3 * chunk);
  const std::string path = fetch(meta).string();
  bob.stop();
  // Edited while Bob is stopped, so that he reads the altered record when he starts.
  Bytes& record = bob.store.entries().at("dlmeta/" + meta.file_id().hex());
  const auto at = std::ranges::search(record, bytes_of(path)).begin();
  // The path has to stand in the record as plain bytes for the next step. Its last byte becomes
  // 0xFF, which cannot occur in UTF-8, while the length stays the same.
  ASSERT_NE(at, record.end());
  *(at + static_cast<std::ptrdiff_t>(path.size()) - 1) = 0xFF;
  bob.start();
  ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 2min));
  // The broken byte is replaced by U+FFFD, so the copy ends up under a name that differs from the
  // first in its last character.
  const std::string repaired = path.substr(0, path.size() - 1) + "\uFFFD";
  EXPECT_EQ(test::read_file(repaired), test::read_file(sources.at(meta.size)));
}

/// Writes past this size fail as on a full disk.
class FullDisk {
 public:
  // The limit holds for the whole process and for each file it writes, so the source has to be
  // shared before this object exists.
  explicit FullDisk(rlim_t room) {
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the download can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &before_);
    // Only the soft limit is lowered. The hard one is kept, because otherwise the destructor could
    // not raise the limit again without privileges.
    const rlimit limit{room, before_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Not copyable, since a second object would put the old limit back while the first still counts
  // on the lower one.
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk() { setrlimit(RLIMIT_FSIZE, &before_); }

 private:
  rlimit before_{};
};

TEST_F(Files, AFullDiskStallsTheDownloadUntilItIsResumed) {
  const FileMeta meta = share(299 * chunk + 9);
  std::filesystem::path copy;
  {
    // Only the first 100 chunks of the copy fit under the limit, so at most 100 can be held while
    // this scope lasts.
    const FullDisk full{100 * chunk};
    copy = fetch(meta);
    net.run_for(2min);
    EXPECT_FALSE(completed(meta));
    EXPECT_LE(have(meta), 100U);
    EXPECT_GT(have(meta), 0U);
  }
  // There is room again, but the stalled download does not go on by itself; it takes the restart
  // below.
  net.run_for(1min);
  EXPECT_FALSE(completed(meta));
  bob.restart();
  ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 5min));
  EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(meta.size)));
}

TEST_F(Files, ADownloadThatCannotWriteSaysWhyAndGoesOnWhenAskedAgain) {
  const FileMeta meta = share(99 * chunk + 9);
  // True when the latest status both names an error and says that the download is waiting.
  const auto failing = [&] {
    const auto reports = bob.all<event::FileStatus>();
    return !reports.empty() && !reports.back().error.empty() && reports.back().waiting;
  };
  std::filesystem::path copy;
  {
    const FullDisk full{20 * chunk};
    copy = fetch(meta);
    ASSERT_TRUE(net.run_until(failing, 2min));
  }
  EXPECT_FALSE(bob->files.download_progress(meta.file_id())->error.message().empty());
  net.run_for(1min);
  EXPECT_FALSE(completed(meta));
  // Asking for the same file at the same path takes the stalled download up again without a
  // restart.
  ASSERT_TRUE(fetch(meta) == copy);
  ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 5min));
  EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(meta.size)));
}

TEST_F(Files, AHolderKeepsAFileForItsRecipientAlone) {
  SimClient holly{net};
  SimClient mallory{net};
  befriend(holly, alice);
  befriend(holly, bob);
  befriend(holly, mallory);
  holly->context.config.accept_helpers = true;
  // Covers the single chunk of an empty file, a short last chunk and a file long enough to need
  // many requests.
  for (const std::uint64_t size : {std::uint64_t{0}, chunk + 1, 299 * chunk + 3}) {
    // Needed in each round, because Alice was stopped and started again at the end of the one
    // before.
    ASSERT_TRUE(await_session(alice, holly));
    const FileMeta meta = share(size);
    const FileId file = meta.file_id();
    // Bob is away before the file is handed over, so he can get it only from Holly, and she cannot
    // let it go before the checks on her are done.
    bob.stop();
    ASSERT_TRUE(alice->files.deliver_file_offline(net.now(), file, bob.key(), std::vector{holly.key()}, 30 * 24h));
    ASSERT_TRUE(net.run_until([&] { return holly->files.held_chunks(file) == meta.chunk_count(); }, 5min));
    // The holder tells the owner once it has the whole file.
    ASSERT_TRUE(net.run_until(
        [&] {
          const auto held = alice.all<event::BlobHeld>();
          return std::ranges::any_of(held, [&](const event::BlobHeld& report) {
            return report.file == file && report.holder == holly.key() && report.chunks == meta.chunk_count() &&
                   report.total == meta.chunk_count();
          });
        },
        1min));
    // With Alice gone, Holly is the only one left who can serve the file.
    alice.stop();

    // Only the owner and the recipient are served, and a stranger's leaves change nothing.
    const auto stolen = folder / ("stolen-" + std::to_string(size));
    // Mallory is a contact of Holly's and has the complete description of the file, key included.
    // So it is Holly's choice of whom to serve that keeps the chunks from it.
    ASSERT_TRUE(mallory->files.add_download(meta, stolen, std::vector{holly.key()}));
    dispatch_peer_message(*holly, net.now(), mallory.key(), msg::Leaves{file, 0, {Hash{}}});
    bob.start();
    // The sender comes first among the holders, and is away; the holder lets the file go once it has arrived.
    const auto copy = folder / ("copy-" + std::to_string(size));
    ASSERT_TRUE(bob->files.add_download(meta, copy, std::vector{alice.key(), holly.key()}));
    ASSERT_TRUE(net.run_until([&] { return completed(meta); }, 5min));
    EXPECT_EQ(test::read_file(copy), test::read_file(sources.at(size)));
    EXPECT_EQ(mallory->files.download_progress(file)->have, 0U);
    // Once Bob has the whole file, Holly drops it well before the 30 days that Alice asked for.
    ASSERT_TRUE(net.run_until([&] { return !holly->files.held_chunks(file); }, 1min));
    mallory->files.cancel_download(file);
    alice.start();
  }
}

TEST_F(Files, AHolderKeepsNoMoreThanItsShare) {
  SimClient holly{net};
  SimClient mallory{net};
  for (SimClient* owner : {&alice, &bob, &mallory}) befriend(holly, *owner);
  std::uint8_t next_root = 0;
  // Sends only the request, never any contents, and tells whether Holly agreed to hold the file.
  // Each call uses a new root, so no request counts as a repeat of another.
  const auto ask = [&](const SimClient& owner, std::uint64_t size) {
    const FileMeta meta{.size = size, .root = test::filled<Hash>(++next_root), .key = {}};
    const msg::HoldRequest request{meta.file_id(), size, meta.root, bob.key() == owner.key() ? alice.key() : bob.key(),
                                   unix_seconds(net.now() + 30 * 24h)};
    dispatch_peer_message(*holly, net.now(), owner.key(), request);
    return holly->files.held_chunks(meta.file_id()).has_value();
  };
  constexpr std::uint64_t gib = std::uint64_t{1} << 30;
  // Nothing at all unless the user offers to help.
  EXPECT_FALSE(ask(alice, 1));
  holly->context.config.accept_helpers = true;
  // One byte more than a gibibyte is refused even while nothing is held.
  EXPECT_FALSE(ask(mallory, gib + 1));
  // Sixteen files of each owner, and a gibibyte in all.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(ask(alice, gib / 32)) << i;
  // Alice's sixteen files take half a gibibyte, so there is room for one more byte. It is the
  // number of her files that refuses it.
  EXPECT_FALSE(ask(alice, 1));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(ask(bob, gib / 32)) << i;
  // Bob's sixteen files fill the other half. Mallory has no file there yet, so here it is the
  // total that refuses.
  EXPECT_FALSE(ask(mallory, 1));
}

TEST_F(Files, AHeldFileTakesItsLeavesInOrderAndLapsesWithinAWeek) {
  SimClient holly{net, {.accept_helpers = true}};
  const FileMeta meta = share(3 * chunk);
  const FileId file = meta.file_id();
  const msg::HoldRequest request{file, meta.size, meta.root, bob.key(), unix_seconds(net.now()) + 24h};
  dispatch_peer_message(*holly, net.now(), alice.key(), request);
  befriend(holly, alice);
  dispatch_peer_message(*holly, net.now(), alice.key(), request);
  // Held with no chunks yet, which is not the same as not held, where the result is empty.
  ASSERT_EQ(holly->files.held_chunks(file), 0U);

  // Batches out of place, or past the last chunk, are dropped; the right ones are taken.
  const std::vector<Hash> leaves = [&] {
    std::vector<Hash> all;
    Bytes contents = test::read_file(sources.at(meta.size));
    for (std::uint64_t i = 0; i < 3; ++i) {
      Bytes piece{contents.begin() + static_cast<std::ptrdiff_t>(i * chunk),
                  contents.begin() + static_cast<std::ptrdiff_t>((i + 1) * chunk)};
      // Enciphered in place first, as the leaves are hashes of the enciphered chunks. Holly can
      // therefore check what she is sent without having the key, which the request does not carry.
      files::chunk_cipher(*meta.key, i, piece);
      all.push_back(files::leaf_hash(i, piece));
    }
    return all;
  }();
  const auto send_leaves = [&](std::uint64_t first, std::vector<Hash> hashes) {
    dispatch_peer_message(*holly, net.now(), alice.key(), msg::Leaves{file, first, std::move(hashes)});
  };
  // Leaves are taken only from the next index on. Starting at 1 with none known is out of place,
  // and four leaves are too many for three chunks. Then leaf 0 is taken, its repeat is dropped,
  // and a batch from 2 is dropped because 1 comes next.
  send_leaves(1, {leaves[1]});
  send_leaves(0, {leaves[0], leaves[1], leaves[2], leaves[2]});
  send_leaves(0, {leaves[0]});
  send_leaves(0, {leaves[0]});
  send_leaves(2, {leaves[2]});
  const Bytes record = holly.store.get("hold/" + file.hex()).value();
  // 120 bytes of fixed fields and a single leaf of 32, so 152: of the five batches just one was
  // taken.
  EXPECT_EQ(record.size(), 32 + 32 + 8 + 32 + 8 + 8 + 32U);
  send_leaves(1, {leaves[1], leaves[2]});
  // The chunks that follow are checked against leaves that Holly has to have read back from her
  // store.
  holly.restart();

  for (std::uint64_t i = 0; i < 3; ++i) {
    Bytes piece = test::read_file(sources.at(meta.size));
    piece = Bytes{piece.begin() + static_cast<std::ptrdiff_t>(i * chunk),
                  piece.begin() + static_cast<std::ptrdiff_t>((i + 1) * chunk)};
    files::chunk_cipher(*meta.key, i, piece);
    dispatch_peer_message(*holly, net.now(), alice.key(), msg::Chunk{file, i, {}, piece});
  }
  EXPECT_EQ(holly->files.held_chunks(file), 3U);
  // The request expires after 24 hours, and 25 are enough to see the file lapse.
  net.run_for(25h);
  EXPECT_FALSE(holly->files.held_chunks(file));
  // The prefix without a slash covers the records as well as the chunks stored under holdc/.
  EXPECT_TRUE(holly.store.list_prefix("hold").empty());
}

TEST_F(Files, AskingAgainKeepsAHeldFileNoLongerThanAWeek) {
  SimClient holly{net, {.accept_helpers = true}};
  befriend(holly, alice);
  const FileMeta meta = share(3 * chunk);
  const FileId file = meta.file_id();
  const Instant first = net.now();
  // The requests are given later times while the network's clock stands still. They ask for day
  // 30, 33 and 36, counted from the first.
  for (const Instant at : {first, first + 3 * 24h, first + 6 * 24h}) {
    const msg::HoldRequest request{file, meta.size, meta.root, bob.key(), unix_seconds(at + 30 * 24h)};
    dispatch_peer_message(*holly, at, alice.key(), request);
  }
  // The owner, the recipient, the size and the root come before the expiry.
  const Bytes record = holly.store.get("hold/" + file.hex()).value();
  WireReader in{ByteView{record}.subspan(32 + 32 + 8 + 32)};
  // Seven days from the first request. Were the week counted from the latest one, on day 6, this
  // would be day 13.
  EXPECT_EQ(in.u64().value(), unix_seconds(first + 7 * 24h).value);
}

TEST_F(Files, AHeldFileThatLapsedWhileTheEngineWasStoppedIsReleasedAtStart) {
  const FileMeta meta = share(3 * chunk);
  const FileId file = meta.file_id();
  // Writes a held file with one chunk straight into Bob's store, in the field order of the record,
  // and restarts him so that he has to judge the expiry on loading.
  const auto held_until = [&](UnixSeconds expires) {
    WireWriter out;
    out.raw(alice.key()).raw(bob.key()).u64(meta.size).raw(meta.root).u64(expires.value).u64(0);
    bob.store.entries()["hold/" + file.hex()] = out.take();
    bob.store.entries()["holdc/" + file.hex() + "/0"] = Bytes(chunk);
    bob.restart();
    return bob->files.held_chunks(file).has_value();
  };
  // An hour ahead of its expiry the file is kept, which shows that the record made here is
  // readable. The second call differs only in an expiry one second in the past.
  EXPECT_TRUE(held_until(unix_seconds(net.now()) + 1h));
  EXPECT_FALSE(held_until(UnixSeconds{unix_seconds(net.now()).value - 1}));
  EXPECT_TRUE(bob.store.list_prefix("hold").empty());
}

}  // namespace
}  // namespace tvq
