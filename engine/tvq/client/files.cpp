#include "tvq/client/files.hpp"

#include <filesystem>

#include "tvq/client/records.hpp"
#include "tvq/foundation/text.hpp"

// Sharing our files, and fetching others' files from their holders.
namespace tvq {
namespace {

constexpr std::string_view share_prefix = "share/";
constexpr std::string_view meta_prefix = "dlmeta/";
constexpr std::string_view state_prefix = "dl/";
constexpr std::uint8_t share_marker = 0xFF;
constexpr std::size_t max_path = 4096;
/// How often a download looks for holders that have come back.
constexpr Micros pump_interval = 1s;
/// The state of a download is stored after this many chunks, and whenever it pauses.
constexpr std::uint64_t save_every = 256;
constexpr Micros progress_every = 250ms;
/// How often a holder in session is asked what it has, and the leaf hashes are asked for while unknown.
constexpr Micros have_interval = 4s;
constexpr Micros leaves_interval = 3s;
/// Requests that each holder may have in flight.
constexpr std::uint64_t download_window = 64;

struct DownloadRecord {
  FileMeta meta;
  std::string path;
  std::vector<IdentityKey> holders;
};

Bytes encode_record(const FileMeta& meta, std::string_view path, std::span<const IdentityKey> holders) {
  WireWriter out;
  meta.encode(out);
  out.bytes(bytes_of(path)).u8(static_cast<std::uint8_t>(holders.size()));
  for (const IdentityKey& holder : holders) out.raw(holder);
  return out.take();
}

std::optional<DownloadRecord> decode_record(ByteView value) {
  WireReader in{value};
  TVQ_TRY(meta, FileMeta::decode(in));
  // A path that is no longer valid text is repaired rather than losing the download.
  TVQ_TRY(path, in.owned_bytes(max_path));
  TVQ_TRY(count, in.u8());
  if (count > Files::max_holders) return std::nullopt;
  TVQ_TRY(holders, in.repeat(count, [](WireReader& reader) { return reader.fixed<IdentityKey>(); }));
  return DownloadRecord{meta, text::lossy(path), std::move(holders)};
}

/// Where the chunks that the state counts as received would end.
std::uint64_t extent_of(const FileMeta& meta, const ChunkBitmap& have) {
  for (std::uint64_t index = meta.chunk_count(); index-- > 0;) {
    if (have.contains(index)) return index * files::chunk_size + files::chunk_length(meta.size, index);
  }
  return 0;
}

/// A download taken up again. The file is never emptied: it is created only when it is gone, and what it holds counts
/// only as far as it reaches.
std::optional<Download> resume(const DownloadRecord& record, std::optional<Bytes> saved) {
  const std::filesystem::path path{record.path};
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) {
    auto sink = FileSink::create(path);
    if (!sink) return std::nullopt;
    return Download{record.meta, std::move(*sink)};
  }
  auto sink = FileSink::reopen(path);
  if (!sink) return std::nullopt;
  if (saved && extent_of(record.meta, ChunkBitmap{record.meta.chunk_count(), *saved}) <= size) {
    return Download::resume(record.meta, std::move(*sink), *saved);
  }
  return Download{record.meta, std::move(*sink)};
}

}  // namespace

bool Files::fits(std::uint64_t first, std::uint64_t count, std::uint64_t size) {
  return count <= size && first <= size - count;
}

Files::Files(Context& context, Sessions& sessions, Delivery& delivery)
    : context_(context), sessions_(sessions), delivery_(delivery) {
  load_downloads();
  load_held_files();
}

void Files::load_downloads() {
  const KvStore& store = *context_.store;
  records::scan<FileId>(store, meta_prefix, [&](const FileId& file, ByteView value) {
    const auto record = decode_record(value);
    if (!record || record->meta.file_id() != file) return;
    auto download = resume(*record, store.get(records::key(state_prefix, file)));
    if (!download) return;
    add_fetch(file, std::move(*download), record->path, record->holders);
  });
  if (!downloads_.empty()) next_pump_ = Instant{};
}

IoResult<FileMeta> Files::share_file(const std::filesystem::path& path) {
  TVQ_TRY(prepared, prepare_share(path, context_.random.bytes32()));
  return add_share(std::move(prepared));
}

IoResult<Files::Prepared> Files::prepare_share(const std::filesystem::path& path, const FileKey& key) {
  TVQ_TRY(source, FileSource::open(path));
  TVQ_TRY(shared, SharedFile::from_file(std::move(source), key));
  return Prepared{path, key, std::move(shared)};
}

IoResult<FileMeta> Files::add_share(Prepared prepared) {
  const FileMeta meta = prepared.shared.meta();
  const Bytes record = concat(big_endian(share_marker), prepared.key, bytes_of(prepared.path.string()));
  TVQ_CHECK(context_.store->put(records::key(share_prefix, meta.file_id()), record));
  unservable_.erase(meta.file_id());
  served_.insert_or_assign(meta.file_id(), std::make_shared<const SharedFile>(std::move(prepared.shared)));
  return meta;
}

std::shared_ptr<const SharedFile> Files::served(const FileId& file) {
  if (const auto found = served_.find(file); found != served_.end()) return found->second;
  // Reading a large file through takes long: one that failed is not read again in this run.
  if (unservable_.contains(file)) return nullptr;
  const auto record = context_.store->get(records::key(share_prefix, file));
  if (!record) return nullptr;
  // The marker, the key and the path; or, as older shares were kept, the path alone.
  const ByteView value{*record};
  const bool keyed = value.size() > 1 + FileKey::size() && value.front() == share_marker;
  const std::optional<FileKey> key = keyed ? FileKey::from(value.subspan(1, FileKey::size())) : std::nullopt;
  const std::string path{text_of(keyed ? value.subspan(1 + FileKey::size()) : value)};
  // A file that cannot be opened now (locked, or on a drive that is not there) is tried again at the next request.
  auto source = FileSource::open(path);
  if (!source) return nullptr;
  unservable_.insert(file);
  auto shared = SharedFile::from_file(std::move(*source), key);
  // A file that has changed since it was shared is not served under the old keystream.
  if (!shared || shared->meta().file_id() != file) return nullptr;
  unservable_.erase(file);
  return served_.insert_or_assign(file, std::make_shared<const SharedFile>(std::move(*shared))).first->second;
}

IoResult<> Files::add_download(const FileMeta& meta, const std::filesystem::path& path,
                               std::span<const IdentityKey> holders) {
  const FileId file = meta.file_id();
  // Asked again, a download that could not write tries once more.
  if (const auto found = downloads_.find(file); found != downloads_.end()) {
    if (found->second.download.write_error()) {
      found->second.download.resume_writing();
      next_pump_ = Instant{};
    }
    return {};
  }
  if (downloads_.size() >= max_downloads) return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  TVQ_TRY(sink, FileSink::create(path));
  std::vector<IdentityKey> kept{holders.begin(), holders.begin() + std::min(holders.size(), max_holders)};
  TVQ_CHECK(context_.store->put(records::key(meta_prefix, file), encode_record(meta, path.string(), kept)));
  context_.store->erase(records::key(state_prefix, file));
  add_fetch(file, Download{meta, std::move(sink)}, path, std::move(kept));
  return {};
}

void Files::add_fetch(const FileId& file, Download download, std::filesystem::path path,
                      std::vector<IdentityKey> holders) {
  download.set_max_window(download_window);
  std::vector<Deadline> asked(holders.size());
  downloads_.emplace(file, Fetch{.download = std::move(download),
                                 .path = std::move(path),
                                 .holders = std::move(holders),
                                 .asked = std::move(asked)});
  next_pump_ = Instant{};
}

std::optional<Files::Progress> Files::download_progress(const FileId& file) const {
  const auto found = downloads_.find(file);
  if (found == downloads_.end()) return std::nullopt;
  const Download& download = found->second.download;
  return Progress{download.received_count(), download.meta().chunk_count(), download.write_error()};
}

void Files::cancel_download(const FileId& file) {
  downloads_.erase(file);
  context_.store->erase(records::key(state_prefix, file));
  context_.store->erase(records::key(meta_prefix, file));
}

void Files::forget_file(const FileId& file) {
  cancel_download(file);
  served_.erase(file);
  unservable_.erase(file);
  context_.store->erase(records::key(share_prefix, file));
}

void Files::save_download_state(const FileId& file) {
  const auto found = downloads_.find(file);
  if (found == downloads_.end()) return;
  found->second.unsaved = 0;
  context_.store->put(records::key(state_prefix, file), found->second.download.have_bitmap());
}

void Files::on_have(Instant now, const IdentityKey& peer, const msg::Have& have) {
  if (const auto found = downloads_.find(have.file); found != downloads_.end()) {
    Fetch& fetch = found->second;
    if (const auto holder = std::ranges::find(fetch.holders, peer); holder != fetch.holders.end()) {
      const auto source = static_cast<Download::SourceId>(holder - fetch.holders.begin());
      fetch.download.set_source_have(source, have.complete ? std::nullopt : std::optional<ByteView>{have.bitmap});
      if (!fetch.download.has_leaf_hashes()) delivery_.send_to_peer(peer, msg::LeafRequest{have.file});
      next_pump_ = Instant{};
      pump_downloads(now);
    }
  }
  const auto asked = delivered_to_.find(have.file);
  if (asked == delivered_to_.end() || std::ranges::count(asked->second, peer) == 0) return;
  const auto shared = served_.find(have.file);
  const std::uint64_t total = files::chunk_count(shared == served_.end() ? 0 : shared->second->meta().size);
  const std::uint64_t chunks = have.complete ? total : ChunkBitmap{total, have.bitmap}.count();
  context_.push_event(event::BlobHeld{have.file, peer, chunks, total});
}

void Files::on_leaves(Instant now, const IdentityKey& peer, const msg::Leaves& leaves) {
  if (const auto found = downloads_.find(leaves.file); found != downloads_.end()) {
    Fetch& fetch = found->second;
    if (std::ranges::count(fetch.holders, peer) > 0) take_download_leaves(now, fetch, leaves);
    return;
  }
  take_held_leaves(peer, leaves);
}

void Files::take_download_leaves(Instant now, Fetch& fetch, const msg::Leaves& leaves) {
  Download& download = fetch.download;
  const std::uint64_t total = download.meta().chunk_count();
  if (download.has_leaf_hashes()) return;
  // A list from the start replaces what came before; any other batch must follow on.
  if (leaves.first == 0) fetch.leaves.clear();
  if (leaves.first != fetch.leaves.size() || !fits(leaves.first, leaves.hashes.size(), total)) return;
  fetch.leaves.insert(fetch.leaves.end(), leaves.hashes.begin(), leaves.hashes.end());
  if (fetch.leaves.size() != total) return;
  if (download.set_leaf_hashes(std::exchange(fetch.leaves, {}))) {
    next_pump_ = Instant{};
    pump_downloads(now);
  } else {
    ++fetch.rejected_leaves;
  }
}

void Files::on_chunk(Instant now, const IdentityKey& peer, const msg::Chunk& chunk) {
  const auto found = downloads_.find(chunk.file);
  if (found == downloads_.end()) {
    store_held_chunk(peer, chunk);
    return;
  }
  Fetch& fetch = found->second;
  const auto holder = std::ranges::find(fetch.holders, peer);
  if (holder == fetch.holders.end()) return;
  const auto source = static_cast<Download::SourceId>(holder - fetch.holders.begin());
  if (!context_.offload) {
    if (fetch.download.accept_chunk(now, source, chunk.index, chunk.data, chunk.proof) != ChunkOutcome::Accepted)
      return;
    return note_accepted(now, chunk.file, fetch);
  }
  // The chunk is checked, decrypted and written on another thread; it counts once it is on disk.
  const auto verdict = fetch.download.verify_chunk(now, source, chunk.index, chunk.data, chunk.proof);
  if (const auto* outcome = std::get_if<ChunkOutcome>(&verdict)) {
    if (*outcome == ChunkOutcome::Accepted) note_accepted(now, chunk.file, fetch);
    return;
  }
  const Download::Verified verified = std::get<Download::Verified>(verdict);
  context_.offload([sink = fetch.download.sink(), key = fetch.download.meta().key, file = chunk.file, verified,
                    index = chunk.index, data = chunk.data, now,
                    alive = std::weak_ptr{self_}]() mutable -> Context::Continuation {
    return [taken = Download::take_verified(verified, key, *sink, index, data), to = sink.get(), file, verified, index,
            length = data.size(), now, alive] {
      if (const auto self = alive.lock()) (*self)->take_written(file, to, {verified, index, length, now}, taken);
    };
  });
}

void Files::take_written(const FileId& file, const ChunkSink* sink, const Written& chunk,
                         const Download::Taken& taken) {
  // A download that was cancelled, perhaps started again, has nothing to do with it.
  const auto found = downloads_.find(file);
  if (found == downloads_.end() || found->second.download.sink().get() != sink) return;
  if (found->second.download.finish_chunk(chunk.verified, chunk.index, chunk.length, taken) == ChunkOutcome::Accepted) {
    note_accepted(chunk.arrived, file, found->second);
  }
}

void Files::note_accepted(Instant now, const FileId& file, Fetch& fetch) {
  last_transfer_ = now;
  const bool complete = fetch.download.is_complete();
  // At most one report each quarter second, except the last, which the page needs to show 100%.
  if (complete || now >= fetch.progress_due) {
    fetch.progress_due = now + progress_every;
    context_.push_event(event::Progress{file, fetch.download.received_count(), fetch.download.meta().chunk_count()});
  }
  if (complete) return finish(file);
  if (++fetch.unsaved >= save_every) save_download_state(file);
  next_pump_ = Instant{};
}

void Files::finish(const FileId& file) {
  // The holders after the first, the sender itself, were keeping the file for us; they may let it go now.
  const std::vector<IdentityKey>& holders = downloads_.at(file).holders;
  for (std::size_t i = 1; i < holders.size(); ++i) delivery_.send_to_peer(holders[i], msg::HoldRelease{file});
  downloads_.erase(file);
  context_.store->erase(records::key(state_prefix, file));
  context_.store->erase(records::key(meta_prefix, file));
  context_.push_event(event::FileComplete{file});
}

void Files::pump_downloads(Instant now) {
  if (!next_pump_ || now < *next_pump_) return;
  next_pump_ = downloads_.empty() ? Deadline{} : Deadline{now + pump_interval};
  for (auto& [file, fetch] : downloads_) {
    Download& download = fetch.download;
    ask_holders(now, file, fetch);
    download.expire_requests(now);
    // Chunks travel without proofs, so nothing is asked for before the leaf hashes are known.
    std::map<Download::SourceId, std::vector<std::uint64_t>> asks;
    if (download.has_leaf_hashes()) {
      for (const PlannedRequest& request : download.plan_requests(now)) asks[request.source].push_back(request.index);
    }
    for (auto& [source, indexes] : asks) {
      for (std::size_t first = 0; first < indexes.size(); first += msg::ChunkRequest::max_indexes) {
        const auto last = indexes.begin() +
                          static_cast<std::ptrdiff_t>(std::min(indexes.size(), first + msg::ChunkRequest::max_indexes));
        delivery_.send_to_peer(fetch.holders[source],
                               msg::ChunkRequest{file, {indexes.begin() + static_cast<std::ptrdiff_t>(first), last}});
      }
    }
    if (download.write_error() && fetch.unsaved > 0) save_download_state(file);
    if (const Deadline expiry = download.next_deadline()) next_pump_ = earliest(next_pump_, expiry);
  }
}

/// Holders in session are asked what they have, and one of them for the leaf hashes while they are unknown; those away
/// are no sources meanwhile.
void Files::ask_holders(Instant now, const FileId& file, Fetch& fetch) {
  Download& download = fetch.download;
  std::vector<IdentityKey> present;
  for (std::size_t i = 0; i < fetch.holders.size(); ++i) {
    const IdentityKey& holder = fetch.holders[i];
    const auto source = static_cast<Download::SourceId>(i);
    if (!sessions_.has_connection(holder)) {
      if (download.source(source)) download.remove_source(source);
      fetch.asked[i].reset();
      continue;
    }
    present.push_back(holder);
    if (fetch.asked[i] && now < *fetch.asked[i] + have_interval) continue;
    fetch.asked[i] = now;
    delivery_.send_to_peer(holder, msg::HaveRequest{file});
  }
  if (download.has_leaf_hashes() || present.empty()) return;
  if (fetch.leaves_asked && now < *fetch.leaves_asked + leaves_interval) return;
  fetch.leaves_asked = now;
  delivery_.send_to_peer(present[leaf_turn_++ % present.size()], msg::LeafRequest{file});
}

Deadline Files::next_deadline() const {
  // The status reports are due only while the tick would make them.
  const bool reporting = !downloads_.empty() || (last_transfer_ && status_due_ < *last_transfer_ + status_linger);
  return earliest(next_pump_, reporting ? Deadline{status_due_} : std::nullopt);
}

}  // namespace tvq
