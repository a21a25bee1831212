#include "tvq/client/files.hpp"

#include <filesystem>

#include "tvq/client/records.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::string_view share_prefix = "share/";
constexpr std::string_view meta_prefix = "dlmeta/";
constexpr std::string_view state_prefix = "dl/";
constexpr std::string_view held_prefix = "hold/";
constexpr std::string_view held_chunk_prefix = "holdc/";
constexpr Micros longest_hold = 7 * 24h;
/// What we keep for others at most, so that nobody fills our disk.
constexpr std::uint64_t max_held_bytes = std::uint64_t{1} << 30;
constexpr std::size_t max_held_files = 64;
constexpr std::size_t max_held_per_owner = 16;
constexpr std::uint8_t share_marker = 0xFF;
constexpr std::size_t max_path = 4096;
/// How often a download looks for holders that have come back.
constexpr Micros pump_interval = 1s;
/// The state of a download is stored after this many chunks, and whenever it pauses.
constexpr std::uint64_t save_every = 64;
constexpr Micros progress_every = 250ms;
/// Chunks sent in one call, so that one busy peer cannot keep the engine from everything else.
constexpr std::size_t upload_budget = 64;
/// How often a holder in session is asked what it has, and the leaf hashes are asked for while unknown.
constexpr Micros have_interval = 4s;
constexpr Micros leaves_interval = 3s;
/// Requests that each holder may have in flight.
constexpr std::uint64_t download_window = 64;
/// Chunks share the stream with messages: beyond what the window carries, only this much waits in front of a message.
constexpr std::uint64_t upload_lead = 1 << 20;
/// Served chunks are read and sealed away from the engine task this many at a time, so many batches ahead of sending.
constexpr std::size_t read_batch = 16;
constexpr std::size_t batches_ahead = 2;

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
  TVQ_TRY(path, in.text(max_path));
  TVQ_TRY(count, in.u8());
  if (count > Files::max_holders) return std::nullopt;
  TVQ_TRY(holders, in.repeat(count, [](WireReader& reader) { return reader.fixed<IdentityKey>(); }));
  return DownloadRecord{meta, std::move(path), std::move(holders)};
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

/// Whether the first `count` of `size` items may be replaced or followed from `first` on.
bool fits(std::uint64_t first, std::uint64_t count, std::uint64_t size) {
  return count <= size && first <= size - count;
}

std::string held_chunk_key(const FileId& file, std::uint64_t index) {
  return records::key(held_chunk_prefix, file) + "/" + std::to_string(index);
}

}  // namespace

Files::Files(Context& context, Sessions& sessions, Delivery& delivery)
    : context_(context), sessions_(sessions), delivery_(delivery) {
  load_downloads();
  load_held_files();
}

namespace {

struct HeldRecord {
  IdentityKey owner;
  IdentityKey recipient;
  std::uint64_t size = 0;
  Hash root;
  UnixSeconds expires;
  std::vector<Hash> leaves;
};

std::optional<HeldRecord> decode_held(ByteView value) {
  WireReader in{value};
  HeldRecord record;
  TVQ_ASSIGN(record.owner, in.fixed<IdentityKey>());
  TVQ_ASSIGN(record.recipient, in.fixed<IdentityKey>());
  TVQ_ASSIGN(record.size, in.u64());
  TVQ_ASSIGN(record.root, in.fixed<Hash>());
  TVQ_ASSIGN(record.expires.value, in.u64());
  TVQ_TRY(count, in.u64());
  if (record.size > files::max_size || count > files::chunk_count(record.size)) return std::nullopt;
  TVQ_ASSIGN(record.leaves, in.repeat(count, [](WireReader& reader) { return reader.fixed<Hash>(); }));
  return record;
}

}  // namespace

void Files::load_held_files() {
  const KvStore& store = *context_.store;
  records::scan<FileId>(store, held_prefix, [&](const FileId& file, ByteView value) {
    auto record = decode_held(value);
    const FileMeta meta{.size = record ? record->size : 0, .root = record ? record->root : Hash{}, .key = {}};
    if (!record || meta.file_id() != file) return;
    Held held{record->owner,   record->recipient,         meta,
              record->expires, std::move(record->leaves), ChunkBitmap{meta.chunk_count()}};
    if (held.has_leaves() && !Download::leaves_match_root(meta, held.leaves)) held.leaves.clear();
    const std::string prefix = records::key(held_chunk_prefix, file) + "/";
    for (const std::string& name : store.list_prefix(prefix)) {
      if (const auto index = text::parse_number<std::uint64_t>(std::string_view{name}.substr(prefix.size())))
        held.have.insert(*index);
    }
    held_.insert_or_assign(file, std::move(held));
  });
}

void Files::save_held_file(const FileId& file, const Held& held) {
  WireWriter out;
  out.raw(held.owner).raw(held.recipient).u64(held.meta.size).raw(held.meta.root).u64(held.expires.value);
  out.u64(held.leaves.size());
  for (const Hash& leaf : held.leaves) out.raw(leaf);
  context_.store->put(records::key(held_prefix, file), out.view());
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
  if (!record || record->size() < 33 || record->front() != share_marker) return nullptr;
  unservable_.insert(file);
  const ByteView value{*record};
  const auto key = FileKey::from(value.subspan(1, 32));
  const std::string path{text_of(value.subspan(33))};
  auto source = FileSource::open(path);
  if (!key || !source) return nullptr;
  auto shared = SharedFile::from_file(std::move(*source), *key);
  // A file that has changed since it was shared is not served under the old keystream.
  if (!shared || shared->meta().file_id() != file) return nullptr;
  unservable_.erase(file);
  return served_.insert_or_assign(file, std::make_shared<const SharedFile>(std::move(*shared))).first->second;
}

IoResult<> Files::add_download(const FileMeta& meta, const std::filesystem::path& path,
                               std::span<const IdentityKey> holders) {
  const FileId file = meta.file_id();
  if (downloads_.contains(file)) return {};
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
  return Progress{download.received_count(), download.meta().chunk_count()};
}

void Files::cancel_download(const FileId& file) {
  downloads_.erase(file);
  context_.store->erase(records::key(state_prefix, file));
  context_.store->erase(records::key(meta_prefix, file));
}

void Files::save_download_state(const FileId& file) {
  const auto found = downloads_.find(file);
  if (found == downloads_.end()) return;
  found->second.unsaved = 0;
  context_.store->put(records::key(state_prefix, file), found->second.download.have_bitmap());
}

bool Files::may_fetch(const IdentityKey& peer, const FileId& file) {
  if (const auto held = held_.find(file); held != held_.end()) {
    return peer == held->second.owner || peer == held->second.recipient;
  }
  return served(file) != nullptr;
}

bool Files::may_ask(const IdentityKey& peer, const FileId& file) {
  const bool shared = served(file) != nullptr;
  const auto held = held_.find(file);
  return shared || held == held_.end() || peer == held->second.owner || peer == held->second.recipient;
}

std::optional<Files::HaveStatus> Files::have_status(const FileId& file) {
  if (served(file)) return HaveStatus{.complete = true, .bitmap = {}};
  if (const auto held = held_.find(file); held != held_.end()) {
    const Held& kept = held->second;
    return HaveStatus{.complete = kept.has_leaves() && kept.have.is_full(), .bitmap = kept.have.bytes()};
  }
  if (const auto fetch = downloads_.find(file); fetch != downloads_.end()) {
    return HaveStatus{.complete = false, .bitmap = fetch->second.download.have_bitmap()};
  }
  return std::nullopt;
}

std::span<const Hash> Files::leaf_hashes_of(const FileId& file) {
  if (const auto shared = served(file)) return shared->tree().leaves();
  if (const auto held = held_.find(file); held != held_.end() && held->second.has_leaves()) return held->second.leaves;
  return {};
}

void Files::send_leaf_hashes(const IdentityKey& peer, const FileId& file, std::span<const Hash> hashes) {
  for (std::size_t first = 0; first < hashes.size(); first += msg::Leaves::max_hashes) {
    const auto piece = hashes.subspan(first, std::min(hashes.size() - first, msg::Leaves::max_hashes));
    delivery_.send_to_peer(peer, msg::Leaves{file, first, {piece.begin(), piece.end()}});
  }
}

void Files::on_have_request(const IdentityKey& peer, const msg::HaveRequest& request) {
  if (!may_ask(peer, request.file)) return;
  if (auto status = have_status(request.file)) {
    delivery_.send_to_peer(peer, msg::Have{request.file, status->complete, std::move(status->bitmap)});
  }
}

void Files::on_leaf_request(const IdentityKey& peer, const msg::LeafRequest& request) {
  if (may_ask(peer, request.file)) send_leaf_hashes(peer, request.file, leaf_hashes_of(request.file));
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

void Files::on_chunk_request(const IdentityKey& peer, const msg::ChunkRequest& request) {
  if (!may_fetch(peer, request.file) || !have_status(request.file)) return;
  PeerUploads& uploads = uploads_[peer];
  for (const std::uint64_t index : request.indexes) {
    if (uploads.size() >= max_queued_chunks) break;
    if (upload_requests_.emplace(peer, request.file, index).second) uploads.asked.push_back({request.file, index});
  }
  pump_uploads();
}

void Files::queue_upload(const IdentityKey& peer, const FileId& file, std::uint64_t index) {
  if (upload_requests_.emplace(peer, file, index).second) uploads_[peer].asked.push_back({file, index});
}

void Files::pump_uploads() {
  std::size_t budget = upload_budget;
  for (auto entry = uploads_.begin(); entry != uploads_.end() && budget > 0;) {
    const IdentityKey& peer = entry->first;
    PeerUploads& uploads = entry->second;
    const Connection* connection = sessions_.peer_connection(peer);
    if (!connection) {
      for (const Upload& upload : uploads.asked) upload_requests_.erase({peer, upload.file, upload.index});
      for (const ReadyChunk& chunk : uploads.ready)
        upload_requests_.erase({peer, chunk.upload.file, chunk.upload.index});
      uploads.asked.clear();
      uploads.ready.clear();
      entry = uploads.empty() ? uploads_.erase(entry) : std::next(entry);
      continue;
    }
    while (budget > 0 && sessions_.has_room(peer, upload_lead)) {
      if (!uploads.ready.empty()) {
        ReadyChunk chunk = std::move(uploads.ready.front());
        uploads.ready.pop_front();
        send_chunk(peer, chunk.upload, std::move(chunk.data));
        --budget;
        continue;
      }
      if (context_.offload || uploads.asked.empty()) break;
      const Upload upload = uploads.asked.front();
      uploads.asked.pop_front();
      auto chunk = chunk_for(peer, upload);
      if (!chunk) {
        upload_requests_.erase({peer, upload.file, upload.index});
        continue;
      }
      send_chunk(peer, upload, std::move(chunk->data));
      --budget;
    }
    if (context_.offload) read_ahead(peer, uploads);
    entry = uploads.empty() ? uploads_.erase(entry) : std::next(entry);
  }
}

void Files::send_chunk(const IdentityKey& peer, const Upload& upload, Bytes data) {
  upload_requests_.erase({peer, upload.file, upload.index});
  bytes_served_ += data.size();
  sessions_.send_frame(peer, stream::messages,
                       PeerMessage{msg::Chunk{upload.file, upload.index, {}, std::move(data)}}.encode());
}

void Files::read_ahead(const IdentityKey& peer, PeerUploads& uploads) {
  while (uploads.batches < batches_ahead && !uploads.asked.empty()) {
    std::vector<std::pair<Upload, std::shared_ptr<const SharedFile>>> batch;
    while (batch.size() < read_batch && !uploads.asked.empty()) {
      const Upload upload = uploads.asked.front();
      uploads.asked.pop_front();
      // Held chunks are in the store, which only the engine task may read.
      const auto shared = held_.contains(upload.file) ? nullptr : served(upload.file);
      if (shared) {
        batch.emplace_back(upload, shared);
      } else if (auto chunk = chunk_for(peer, upload)) {
        uploads.ready.push_back({upload, std::move(chunk->data)});
      } else {
        upload_requests_.erase({peer, upload.file, upload.index});
      }
    }
    if (batch.empty()) continue;
    uploads.reading += batch.size();
    ++uploads.batches;
    context_.offload([batch = std::move(batch), peer, alive = std::weak_ptr{self_}]() mutable -> Context::Continuation {
      std::vector<std::pair<Upload, IoResult<Bytes>>> read;
      for (const auto& [upload, shared] : batch) read.emplace_back(upload, shared->read_chunk(upload.index));
      return [read = std::move(read), peer, alive]() mutable {
        if (const auto self = alive.lock()) (*self)->take_read(peer, std::move(read));
      };
    });
  }
}

void Files::take_read(const IdentityKey& peer, std::vector<std::pair<Upload, IoResult<Bytes>>> read) {
  PeerUploads& uploads = uploads_[peer];
  uploads.reading -= std::min(uploads.reading, read.size());
  uploads.batches -= std::min<std::size_t>(uploads.batches, 1);
  for (auto& [upload, data] : read) {
    if (data) {
      uploads.ready.push_back({upload, std::move(*data)});
    } else {
      upload_requests_.erase({peer, upload.file, upload.index});
    }
  }
  pump_uploads();
}

std::optional<msg::Chunk> Files::chunk_for(const IdentityKey& peer, const Upload& upload) {
  if (const auto found = held_.find(upload.file); found != held_.end()) {
    const Held& held = found->second;
    if (!held.has_leaves() || !held.have.contains(upload.index) || (peer != held.owner && peer != held.recipient)) {
      return std::nullopt;
    }
    auto data = context_.store->get(held_chunk_key(upload.file, upload.index));
    if (!data) return std::nullopt;
    return msg::Chunk{upload.file, upload.index, {}, std::move(*data)};
  }
  const auto shared = served(upload.file);
  if (!shared) return std::nullopt;
  auto data = shared->read_chunk(upload.index);
  if (!data) return std::nullopt;
  return msg::Chunk{upload.file, upload.index, {}, std::move(*data)};
}

bool Files::deliver_file_offline(Instant now, const FileId& file, const IdentityKey& recipient,
                                 std::span<const IdentityKey> holders, Micros validity) {
  const auto shared = served(file);
  if (!shared) return false;
  const FileMeta& meta = shared->meta();
  const msg::HoldRequest request{file, meta.size, meta.root, recipient,
                                 unix_seconds(now) + std::min(validity, longest_hold)};
  std::vector<IdentityKey>& used = delivered_to_[file];
  for (const IdentityKey& holder : holders) {
    if (!sessions_.has_connection(holder) || holder == recipient) continue;
    // All goes on the one stream, so that the holder has the request and the leaves before the first chunk.
    if (!delivery_.send_to_peer(holder, request)) continue;
    send_leaf_hashes(holder, file, shared->tree().leaves());
    for (std::uint64_t index = 0; index < meta.chunk_count(); ++index) queue_upload(holder, file, index);
    if (std::ranges::count(used, holder) == 0) used.push_back(holder);
  }
  pump_uploads();
  return true;
}

void Files::on_hold_request(Instant now, const IdentityKey& owner, const msg::HoldRequest& request) {
  const FileMeta meta{.size = request.size, .root = request.root, .key = {}};
  const UnixSeconds today = unix_seconds(now);
  if (meta.size > max_held_bytes || meta.file_id() != request.file || request.recipient == owner ||
      request.expires <= today) {
    return;
  }
  const UnixSeconds expires = std::min(request.expires, unix_seconds(now + longest_hold));
  if (const auto known = held_.find(request.file); known != held_.end()) {
    // The same owner may only extend what it asked for; nobody else may take the file over.
    if (known->second.owner != owner || known->second.recipient != request.recipient) return;
    known->second.expires = std::max(known->second.expires, expires);
    return save_held_file(request.file, known->second);
  }
  // Each held file is far below 2^58 bytes, and they are few, so the sum cannot wrap.
  std::uint64_t bytes = meta.size;
  for (const auto& [file, held] : held_) bytes += held.meta.size;
  if (bytes > max_held_bytes || held_.size() >= max_held_files ||
      std::ranges::count(held_ | std::views::values, owner, &Held::owner) >= std::ptrdiff_t{max_held_per_owner}) {
    return;
  }
  Held held{owner, request.recipient, meta, expires, {}, ChunkBitmap{meta.chunk_count()}};
  save_held_file(request.file, held);
  held_.emplace(request.file, std::move(held));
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

void Files::take_held_leaves(const IdentityKey& owner, const msg::Leaves& leaves) {
  const auto found = held_.find(leaves.file);
  if (found == held_.end()) return;
  Held& held = found->second;
  // Each batch must start where the last one ended, and none may reach past the file's last chunk.
  if (held.owner != owner || held.has_leaves() || leaves.first != held.leaves.size() ||
      !fits(leaves.first, leaves.hashes.size(), held.meta.chunk_count())) {
    return;
  }
  held.leaves.insert(held.leaves.end(), leaves.hashes.begin(), leaves.hashes.end());
  if (held.has_leaves() && !Download::leaves_match_root(held.meta, held.leaves)) return release_held_file(leaves.file);
  save_held_file(leaves.file, held);
}

bool Files::store_held_chunk(const IdentityKey& peer, const msg::Chunk& chunk) {
  const auto found = held_.find(chunk.file);
  if (found == held_.end()) return false;
  Held& held = found->second;
  if (peer != held.owner || !held.has_leaves() || chunk.index >= held.meta.chunk_count() ||
      held.have.contains(chunk.index) || chunk.data.size() != files::chunk_length(held.meta.size, chunk.index) ||
      !crypto::ct_eq(files::leaf_hash(chunk.index, chunk.data), held.leaves[chunk.index])) {
    return true;
  }
  if (!context_.store->put(held_chunk_key(chunk.file, chunk.index), chunk.data)) return true;
  held.have.insert(chunk.index);
  // The owner hears how far we are now and then, and when we have it all.
  if (held.have.is_full() || held.have.count() % 64 == 0) {
    save_held_file(chunk.file, held);
    delivery_.send_to_peer(held.owner, msg::Have{chunk.file, held.have.is_full(), held.have.bytes()});
  }
  return true;
}

void Files::on_hold_release(const IdentityKey& peer, const msg::HoldRelease& release) {
  const auto found = held_.find(release.file);
  if (found != held_.end() && (peer == found->second.owner || peer == found->second.recipient)) {
    release_held_file(release.file);
  }
}

std::optional<std::uint64_t> Files::held_chunks(const FileId& file) const {
  const auto found = held_.find(file);
  if (found == held_.end()) return std::nullopt;
  return found->second.have.count();
}

void Files::release_held_file(const FileId& file) {
  KvStore& store = *context_.store;
  for (const std::string& name : store.list_prefix(records::key(held_chunk_prefix, file) + "/")) store.erase(name);
  store.erase(records::key(held_prefix, file));
  held_.erase(file);
}

void Files::maintain(Instant now) {
  const UnixSeconds today = unix_seconds(now);
  std::vector<FileId> expired;
  for (const auto& [file, held] : held_) {
    if (held.expires <= today) expired.push_back(file);
  }
  for (const FileId& file : expired) release_held_file(file);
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
