/*
 * Shares the chunks of one file out among several sources, then checks, decrypts and writes what
 * comes back. `plan_requests` enters new requests in `in_flight_`; an arriving chunk is credited
 * to a source and verified, and `settle` closes its requests and records how it went. Each entry
 * in `in_flight_` or `duplicates_` names a source in `sources_` and is counted in that source's
 * `in_flight`, so the maps and the counters must change together. `accept_chunk` does the
 * receiving in one call; the other way is `verify_chunk`, `take_verified` and `finish_chunk`, in
 * that order.
 */
#include "tvq/content/download.hpp"

#include "tvq/content/merkle_tree.hpp"

namespace tvq {
namespace {

/// A source with this many requests in flight gets no duplicates on top.
constexpr std::uint64_t endgame_window = 4;

}  // namespace

Download::Download(const FileMeta& meta, std::unique_ptr<ChunkSink> sink)
    : meta_(meta), sink_(std::move(sink)), received_(meta.chunk_count()) {}

Download Download::resume(const FileMeta& meta, std::unique_ptr<ChunkSink> sink, ByteView saved) {
  Download download{meta, std::move(sink)};
  // Chunks restored here count in `bytes_received` but not in `bytes_accepted_`, which starts from
  // zero.
  download.received_ = ChunkBitmap{meta.chunk_count(), saved};
  return download;
}

bool Download::leaves_match_root(const FileMeta& meta, std::span<const Hash> leaves) {
  return leaves.size() == meta.chunk_count() &&
         crypto::ct_eq(MerkleTree::from_leaves({leaves.begin(), leaves.end()}).root(), meta.root);
}

bool Download::set_leaf_hashes(std::vector<Hash> leaves) {
  // The first list that fits is kept; a later call leaves it in place and reports that leaves are
  // known.
  if (!has_leaf_hashes() && leaves_match_root(meta_, leaves)) leaves_ = std::move(leaves);
  return has_leaf_hashes();
}

bool Download::is_wanted(std::uint64_t index) const {
  return index < meta_.chunk_count() && !received_.contains(index) && !in_flight_.contains(index);
}

// Counts each chunk as full, then takes off what the last one falls short. If three chunks are
// there and the last holds 10 bytes, the result is two full chunks and 10 bytes.
std::uint64_t Download::bytes_received() const {
  const std::uint64_t last = meta_.chunk_count() - 1;
  const std::uint64_t unused = received_.contains(last) ? files::chunk_size - files::chunk_length(meta_.size, last) : 0;
  return received_.count() * files::chunk_size - unused;
}

// Sources

const DownloadSource* Download::source(SourceId id) const {
  const auto found = std::ranges::find(sources_, id, &Source::id);
  return found == sources_.end() ? nullptr : &*found;
}

// The pointer leads into `sources_`, so it must not be kept across adding or removing a source.
Download::Source* Download::find_source(SourceId id) {
  const auto found = std::ranges::find(sources_, id, &Source::id);
  return found == sources_.end() ? nullptr : &*found;
}

void Download::add_source(SourceId id) {
  if (source(id) != nullptr) return;
  sources_.push_back({{.id = id, .last_active = now_}});
  order_.reset();
}

void Download::remove_source(SourceId id) {
  if (std::erase_if(sources_, [id](const Source& source) { return source.id == id; }) == 0) return;
  // Requests go along with their source, because `expiry_of` and `close_requests` rely on finding
  // it. A duplicate placed with another source stays, as does its place in that source's count.
  std::erase_if(in_flight_, [id](const auto& entry) { return entry.second.source == id; });
  std::erase_if(duplicates_, [id](const auto& entry) { return entry.second == id; });
  order_.reset();
}

void Download::set_source_have(SourceId id, std::optional<ByteView> bitmap) {
  add_source(id);
  std::optional<ChunkBitmap> have;
  if (bitmap) have.emplace(meta_.chunk_count(), *bitmap);
  Source& source = *find_source(id);
  // Unchanged holdings end here, which spares a rebuild of the order and keeps the cursors where
  // they are.
  if (have == source.have) return;
  source.have = std::move(have);
  order_.reset();
}

// Planning

std::vector<PlannedRequest> Download::plan_requests(Instant now) {
  now_ = now;
  std::vector<PlannedRequest> plan;
  if (write_error_ || sources_.empty()) return plan;
  if (!order_) rebuild_order();
  request_wanted_chunks(plan);
  // Duplicates go out only when no chunk at all is wanted. A wanted chunk that no source can take
  // right now, for lack of room or of a holder, still holds them back.
  if (!order_->seek(wanted_cursor_, std::bind_front(&Download::is_wanted, this))) request_duplicates(plan);
  return plan;
}

void Download::rebuild_order() {
  std::vector<const ChunkBitmap*> holdings;
  for (Source& source : sources_) {
    holdings.push_back(source.have ? &*source.have : nullptr);
    // A cursor is a position in one particular order, so all of them start afresh with the new
    // one.
    source.cursor = {};
  }
  wanted_cursor_ = {};
  order_.emplace(meta_.chunk_count(), holdings);
}

// The loop ends after a round that placed nothing. If one source has room for 2 requests and
// another for 3, each gets one in rounds one and two, the second gets its last in round three, and
// round four ends it.
void Download::request_wanted_chunks(std::vector<PlannedRequest>& plan) {
  // In rounds of one request for each source, so that neighbouring chunks come from different peers.
  for (bool placed = true; std::exchange(placed, false);) {
    for (Source& source : sources_) {
      if (source.in_flight >= std::min(source.window, max_window_)) continue;
      const auto index = order_->seek(source.cursor, [&](std::uint64_t chunk) { return should_ask(source, chunk); });
      if (!index) continue;
      // Entered at once, so that `is_wanted` refuses the chunk to the sources that follow in this
      // plan.
      in_flight_.emplace(*index, Request{source.id, now_});
      ++source.in_flight;
      plan.push_back({source.id, *index});
      placed = true;
    }
  }
}

// Looks for a second source for each request that has none yet. The longest-waiting chunks come
// first, so they get the little room there is.
void Download::request_duplicates(std::vector<PlannedRequest>& plan) {
  std::vector<std::tuple<Instant, std::uint64_t, SourceId>> oldest_first;
  for (const auto& [index, request] : in_flight_) {
    if (!duplicates_.contains(index)) oldest_first.emplace_back(request.sent_at, index, request.source);
  }
  std::ranges::sort(oldest_first);

  for (const auto& [sent_at, index, asked] : oldest_first) {
    const auto second = std::ranges::find_if(sources_, [&](const Source& source) {
      // The smaller limit counts: a `max_window_` of 2 allows 2 requests here, not 4.
      return source.id != asked && source.in_flight < std::min(max_window_, endgame_window) && source.holds(index);
    });
    if (second == sources_.end()) continue;
    ++second->in_flight;
    duplicates_.emplace(index, second->id);
    plan.push_back({second->id, index});
  }
}

// A source that is silent or lies always has room, so without the last condition it could keep a chunk for ever.
bool Download::should_ask(const Source& source, std::uint64_t index) const {
  if (!source.holds(index) || !is_wanted(index)) return false;
  const auto failed = failed_at_.find(index);
  // `has_untried_holder` must stay last: it needs the entry in `failed_at_` that the first test
  // makes sure of.
  return failed == failed_at_.end() || !failed->second.contains(source.id) || !has_untried_holder(index);
}

bool Download::has_untried_holder(std::uint64_t index) const {
  const std::set<SourceId>& failed = failed_at_.at(index);
  return std::ranges::any_of(sources_,
                             [&](const Source& source) { return source.holds(index) && !failed.contains(source.id); });
}

// Expiry

Instant Download::expiry_of(const Request& request) const {
  // Any accepted chunk credited to a source extends all its requests. One sent at 10 s, with the
  // source last active at 12 s, expires at 17 s.
  return std::max(request.sent_at, source(request.source)->last_active) + request_timeout;
}

Deadline Download::next_deadline() const {
  Deadline first;
  for (const auto& [index, request] : in_flight_) first = earliest(first, expiry_of(request));
  return first;
}

void Download::expire_requests(Instant now) {
  now_ = now;
  for (auto at = in_flight_.begin(); at != in_flight_.end();) {
    // The entry is copied and the iterator moved on first, because erasing invalidates whatever
    // still points at the entry.
    const auto [index, request] = *at++;
    if (now < expiry_of(request)) continue;
    in_flight_.erase(index);
    --find_source(request.source)->in_flight;
    record_failure(request.source, index);
  }
}

// Receiving

ChunkOutcome Download::accept_chunk(Instant now, SourceId from, std::uint64_t index, ByteView data,
                                    std::span<const Hash> proof) {
  now_ = now;
  TVQ_TRY_OR(credited, ChunkOutcome::Ignored, credited_source(from, index));
  ChunkOutcome outcome = check(index, data, proof);
  // A chunk that is already there is settled without being written a second time.
  if (outcome == ChunkOutcome::Accepted && !received_.contains(index)) outcome = write(index, data);
  settle(credited, index, data.size(), outcome);
  return outcome;
}

std::variant<ChunkOutcome, Download::Verified> Download::verify_chunk(Instant now, SourceId from, std::uint64_t index,
                                                                      ByteView data, std::span<const Hash> proof) {
  now_ = now;
  TVQ_TRY_OR(credited, ChunkOutcome::Ignored, credited_source(from, index));
  // With known leaves only the length is checked here; hashing the data is left to
  // `take_verified`.
  if (!received_.contains(index) && index < leaves_.size() && fits_length(index, data.size())) {
    return Verified{credited, leaves_[index]};
  }
  const ChunkOutcome outcome = check(index, data, proof);
  // A valid copy of a chunk already received has nothing left to write, so it is settled below
  // instead of being handed out.
  if (outcome == ChunkOutcome::Accepted && !received_.contains(index)) return Verified{credited, std::nullopt};
  settle(credited, index, data.size(), outcome);
  return outcome;
}

Download::Taken Download::take_verified(const Verified& verified, const std::optional<FileKey>& key, ChunkSink& sink,
                                        std::uint64_t index, MutableByteView data) {
  // The leaf hash covers the data as it arrived, so it must be compared before the cipher changes
  // the buffer in place.
  if (verified.leaf && !crypto::ct_eq(files::leaf_hash(index, data), *verified.leaf)) return {false, {}};
  if (key) files::chunk_cipher(*key, index, data);
  return {true, sink.write_chunk(index, data)};
}

ChunkOutcome Download::finish_chunk(const Verified& verified, std::uint64_t index, std::size_t length,
                                    const Taken& taken) {
  const ChunkOutcome outcome = taken.authentic ? note_written(index, taken.written) : ChunkOutcome::BadProof;
  settle(verified.credited, index, length, outcome);
  return outcome;
}

// An accepted chunk closes both of its requests; a failed one closes only that of the credited
// source, so the other may still deliver. Closing comes first, because `record_failure` puts a
// chunk back only if `is_wanted` holds, and that is false while the request stands.
void Download::settle(SourceId credited, std::uint64_t index, std::size_t length, ChunkOutcome outcome) {
  if (outcome == ChunkOutcome::Accepted) {
    close_requests(index, std::nullopt);
    record_success(credited, index, length);
  } else {
    close_requests(index, credited);
    record_failure(credited, index);
  }
}

/// Whoever delivers a chunk, it counts as the answer of the source that was asked.
std::optional<Download::SourceId> Download::credited_source(SourceId from, std::uint64_t index) const {
  if (const auto duplicate = duplicates_.find(index); duplicate != duplicates_.end() && duplicate->second == from) {
    return from;
  }
  if (const auto request = in_flight_.find(index); request != in_flight_.end()) return request->second.source;
  // No request is open any more, for instance because it expired. A late chunk that is still
  // missing is credited to its sender, if that is a known source.
  if (received_.contains(index) || source(from) == nullptr) return std::nullopt;
  return from;
}

bool Download::is_authentic(std::uint64_t index, ByteView data, std::span<const Hash> proof) const {
  const Hash leaf = files::leaf_hash(index, data);
  if (has_leaf_hashes()) return index < leaves_.size() && crypto::ct_eq(leaf, leaves_[index]);
  return MerkleTree::verify_proof(meta_.root, meta_.chunk_count(), index, leaf, proof);
}

bool Download::fits_length(std::uint64_t index, std::size_t length) const {
  const bool is_last = index == meta_.chunk_count() - 1;
  return length == (is_last ? files::chunk_length(meta_.size, index) : files::chunk_size);
}

ChunkOutcome Download::check(std::uint64_t index, ByteView data, std::span<const Hash> proof) const {
  if (!fits_length(index, data.size())) return ChunkOutcome::BadLength;
  if (!is_authentic(index, data, proof)) return ChunkOutcome::BadProof;
  return ChunkOutcome::Accepted;
}

ChunkOutcome Download::write(std::uint64_t index, ByteView data) {
  // The cipher works in place and `data` is read-only, so it needs a copy.
  Bytes plain = to_bytes(data);
  if (meta_.key) files::chunk_cipher(*meta_.key, index, plain);
  return note_written(index, sink_->write_chunk(index, plain));
}

ChunkOutcome Download::note_written(std::uint64_t index, const IoResult<>& written) {
  if (written) return ChunkOutcome::Accepted;
  // Failures are counted for each chunk by itself. The third for the same chunk sets
  // `write_error_`, and from then on `plan_requests` returns an empty plan.
  if (++write_failures_[index] >= max_write_attempts) write_error_ = written.error();
  return ChunkOutcome::WriteFailed;
}

void Download::close_requests(std::uint64_t index, std::optional<SourceId> only_at) {
  // The maps store different value types, so `source_of` says how to get the asked source out of
  // an entry.
  const auto close = [&](auto& requests, auto source_of) {
    const auto found = requests.find(index);
    if (found == requests.end()) return;
    const SourceId asked = std::invoke(source_of, found->second);
    if (only_at && asked != *only_at) return;
    --find_source(asked)->in_flight;
    requests.erase(found);
  };
  close(in_flight_, &Request::source);
  close(duplicates_, std::identity{});
}

void Download::record_success(SourceId id, std::uint64_t index, std::size_t length) {
  if (Source* source = find_source(id)) {
    ++source->received;
    source->window = std::min(source->window + 1, max_window_);
    source->last_active = std::max(source->last_active, now_);
  }

  // This must come before `mark_received`, or no chunk would ever add to the total.
  if (!received_.contains(index)) bytes_accepted_ += length;
  mark_received(index);
  failed_at_.erase(index);
  write_failures_.erase(index);
}

void Download::record_failure(SourceId id, std::uint64_t index) {
  if (Source* source = find_source(id)) ++source->failures;
  if (!is_wanted(index)) return;

  failed_at_[index].insert(id);
  // Once all current holders have failed, the set is dropped and each may be asked again. With
  // holders 1 and 2, a failure at 1 leaves the chunk to 2; if 2 fails as well, both are eligible.
  if (!has_untried_holder(index)) failed_at_.erase(index);
  // Without an order there is nothing to put back: the next plan builds one with fresh cursors.
  if (!order_) return;
  order_->put_back(wanted_cursor_, index);
  for (Source& source : sources_) order_->put_back(source.cursor, index);
}

}  // namespace tvq
