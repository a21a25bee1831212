#include "tvq/client/files.hpp"

#include <filesystem>

#include "tvq/client/records.hpp"
#include "tvq/foundation/text.hpp"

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
constexpr std::uint64_t save_every = 64;
/// Chunks sent in one call, so that one busy peer cannot keep the engine from everything else.
constexpr std::size_t upload_budget = 64;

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

}  // namespace

Files::Files(Context& context, Sessions& sessions, Delivery& delivery)
    : context_(context), sessions_(sessions), delivery_(delivery) {
  load_downloads();
}

void Files::load_downloads() {
  const KvStore& store = *context_.store;
  records::scan<FileId>(store, meta_prefix, [&](const FileId& file, ByteView value) {
    const auto record = decode_record(value);
    if (!record || record->meta.file_id() != file) return;
    auto download = resume(*record, store.get(records::key(state_prefix, file)));
    if (!download) return;
    downloads_.emplace(file, Fetch{std::move(*download), record->path, record->holders});
  });
  if (!downloads_.empty()) next_pump_ = Instant{};
}

IoResult<FileMeta> Files::share_file(const std::filesystem::path& path) {
  TVQ_TRY(source, FileSource::open(path));
  const FileKey key = context_.random.bytes32();
  TVQ_TRY(shared, SharedFile::from_file(std::move(source), key));
  const FileMeta meta = shared.meta();
  const Bytes record = concat(big_endian(share_marker), key, bytes_of(path.string()));
  TVQ_CHECK(context_.store->put(records::key(share_prefix, meta.file_id()), record));
  served_.insert_or_assign(meta.file_id(), std::move(shared));
  return meta;
}

SharedFile* Files::served(const FileId& file) {
  if (const auto found = served_.find(file); found != served_.end()) return &found->second;
  const auto record = context_.store->get(records::key(share_prefix, file));
  if (!record || record->size() < 33 || record->front() != share_marker) return nullptr;
  const ByteView value{*record};
  const auto key = FileKey::from(value.subspan(1, 32));
  const std::string path{text_of(value.subspan(33))};
  auto source = FileSource::open(path);
  if (!key || !source) return nullptr;
  auto shared = SharedFile::from_file(std::move(*source), *key);
  // A file that has changed since it was shared is not served under the old keystream.
  if (!shared || shared->meta().file_id() != file) return nullptr;
  return &served_.insert_or_assign(file, std::move(*shared)).first->second;
}

IoResult<> Files::add_download(const FileMeta& meta, const std::filesystem::path& path,
                               std::span<const IdentityKey> holders) {
  const FileId file = meta.file_id();
  if (downloads_.contains(file)) return {};
  TVQ_TRY(sink, FileSink::create(path));
  std::vector<IdentityKey> kept{holders.begin(), holders.begin() + std::min(holders.size(), max_holders)};
  TVQ_CHECK(context_.store->put(records::key(meta_prefix, file), encode_record(meta, path.string(), kept)));
  context_.store->erase(records::key(state_prefix, file));
  downloads_.emplace(file, Fetch{Download{meta, std::move(sink)}, path, std::move(kept)});
  next_pump_ = Instant{};
  return {};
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

void Files::on_chunk_request(const IdentityKey& peer, const msg::ChunkRequest& request) {
  if (!served(request.file)) return;
  std::deque<Upload>& queue = uploads_[peer];
  for (const std::uint64_t index : request.indexes) {
    if (queue.size() >= max_queued_chunks) break;
    queue.push_back({request.file, index});
  }
  pump_uploads();
}

void Files::pump_uploads() {
  std::size_t budget = upload_budget;
  for (auto queue = uploads_.begin(); queue != uploads_.end() && budget > 0;) {
    const IdentityKey& peer = queue->first;
    const Connection* connection = sessions_.peer_connection(peer);
    if (!connection) {
      queue = uploads_.erase(queue);
      continue;
    }
    while (!queue->second.empty() && budget > 0 && !connection->is_backlogged(stream::files)) {
      const Upload upload = queue->second.front();
      queue->second.pop_front();
      SharedFile* shared = served(upload.file);
      if (!shared) continue;
      auto chunk = shared->chunk_with_proof(upload.index);
      if (!chunk) continue;
      const PeerMessage message =
          msg::Chunk{upload.file, upload.index, std::move(chunk->proof), std::move(chunk->data)};
      sessions_.send_frame(peer, stream::files, message.encode());
      --budget;
    }
    queue = queue->second.empty() ? uploads_.erase(queue) : std::next(queue);
  }
}

void Files::on_chunk(Instant now, const IdentityKey& peer, const msg::Chunk& chunk) {
  const auto found = downloads_.find(chunk.file);
  if (found == downloads_.end()) return;
  Fetch& fetch = found->second;
  const auto holder = std::ranges::find(fetch.holders, peer);
  if (holder == fetch.holders.end()) return;
  const auto source = static_cast<Download::SourceId>(holder - fetch.holders.begin());
  if (fetch.download.accept_chunk(now, source, chunk.index, chunk.data, chunk.proof) != ChunkOutcome::Accepted) return;
  if (fetch.download.is_complete()) return finish(chunk.file);
  if (++fetch.unsaved >= save_every) save_download_state(chunk.file);
  next_pump_ = Instant{};
}

void Files::finish(const FileId& file) {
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
    for (std::size_t i = 0; i < fetch.holders.size(); ++i) {
      const auto source = static_cast<Download::SourceId>(i);
      if (sessions_.has_connection(fetch.holders[i])) {
        download.add_source(source);
      } else if (download.source(source)) {
        download.remove_source(source);
      }
    }
    download.expire_requests(now);
    std::map<Download::SourceId, std::vector<std::uint64_t>> asks;
    for (const PlannedRequest& request : download.plan_requests(now)) asks[request.source].push_back(request.index);
    for (auto& [source, indexes] : asks) {
      delivery_.send_to_peer(fetch.holders[source], msg::ChunkRequest{file, std::move(indexes)});
    }
    if (download.write_error() && fetch.unsaved > 0) save_download_state(file);
    if (const Deadline expiry = download.next_deadline()) next_pump_ = earliest(next_pump_, expiry);
  }
}

Deadline Files::next_deadline() const { return next_pump_; }

}  // namespace tvq
