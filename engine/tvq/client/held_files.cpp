/*
 * Hands files that we serve to peers that hold them for an absent recipient, and plays the holder
 * for others. On the holding side a request opens an entry in `held_`, then the leaf hashes arrive
 * in order until they cover the file and match its root, and only after that are chunks taken,
 * each against its own leaf. An entry is stored as one record plus one value for each chunk, and
 * loading rebuilds it from both. A release, an expiry or a wrong leaf list removes all of it.
 */
#include "tvq/client/files.hpp"
#include "tvq/client/records.hpp"
#include "tvq/foundation/text.hpp"

// Files that we keep for others while their recipients are away.
namespace tvq {
namespace {

constexpr std::string_view held_prefix = "hold/";
constexpr std::string_view held_chunk_prefix = "holdc/";
// Applied on both sides: the sender shortens what it asks for, and the holder shortens what it is
// asked.
constexpr Micros longest_hold = 7 * 24h;
/// What we keep for others at most, so that nobody fills our disk.
constexpr std::uint64_t max_held_bytes = std::uint64_t{1} << 30;
// With 63 files held one more is taken, with 64 none.
constexpr std::size_t max_held_files = 64;
// One owner can fill a quarter of the places, so others still find room.
constexpr std::size_t max_held_per_owner = 16;

// The stored form of a held file. It does not say which chunks are here: that is read from the
// chunk keys.
struct HeldRecord {
  IdentityKey owner;
  IdentityKey recipient;
  std::uint64_t size = 0;
  Hash root;
  UnixSeconds expires;
  std::vector<Hash> leaves;
};

// Reads the fields in the order in which `save_held_file` writes them, so the two must change
// together. Fewer leaves than chunks is valid, as the record is saved after each batch of leaves.
std::optional<HeldRecord> decode_held(ByteView value) {
  WireReader in{value};
  HeldRecord record;
  TVQ_ASSIGN(record.owner, in.fixed<IdentityKey>());
  TVQ_ASSIGN(record.recipient, in.fixed<IdentityKey>());
  TVQ_ASSIGN(record.size, in.u64());
  TVQ_ASSIGN(record.root, in.fixed<Hash>());
  TVQ_ASSIGN(record.expires.value, in.u64());
  TVQ_TRY(count, in.u64());
  // The size is checked before the chunk count is worked out from it, and the count before that
  // many hashes are read.
  if (record.size > files::max_size || count > files::chunk_count(record.size)) return std::nullopt;
  TVQ_ASSIGN(record.leaves, in.repeat(count, [](WireReader& reader) { return reader.fixed<Hash>(); }));
  return record;
}

}  // namespace

// The index is written in decimal after a slash, so chunk 12 ends in "/12". Loading parses that
// number back, and releasing lists by the part up to the slash.
std::string Files::held_chunk_key(const FileId& file, std::uint64_t index) {
  return records::key(held_chunk_prefix, file) + "/" + std::to_string(index);
}

void Files::load_held_files() {
  const KvStore& store = *context_.store;
  records::scan<FileId>(store, held_prefix, [&](const FileId& file, ByteView value) {
    auto record = decode_held(value);
    // The file's key stays empty, since a holder is never told it.
    const FileMeta meta{.size = record ? record->size : 0, .root = record ? record->root : Hash{}, .key = {}};
    // The id must follow from the stored size and root. A record that fails this is passed over
    // but stays in the store.
    if (!record || meta.file_id() != file) return;
    Held held{record->owner,   record->recipient,         meta,
              record->expires, std::move(record->leaves), ChunkBitmap{meta.chunk_count()}};
    // A full list that does not fit the root would refuse good chunks. Without it the entry waits
    // for leaves again, from the first one.
    if (held.has_leaves() && !Download::leaves_match_root(meta, held.leaves)) held.leaves.clear();
    const std::string prefix = records::key(held_chunk_prefix, file) + "/";
    for (const std::string& name : store.list_prefix(prefix)) {
      // Whatever chunk is in the store counts as held, even one that came after the record was
      // last saved.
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

// True means that we serve the file, not that a holder took it: holders that are not connected or
// cannot be sent the request are skipped.
bool Files::deliver_file_offline(Instant now, const FileId& file, const IdentityKey& recipient,
                                 std::span<const IdentityKey> holders, Micros validity) {
  const auto shared = served(file);
  if (!shared) return false;
  const FileMeta& meta = shared->meta();
  // A validity of 30 days is asked for as 7.
  const msg::HoldRequest request{file, meta.size, meta.root, recipient,
                                 unix_seconds(now) + std::min(validity, longest_hold)};
  std::vector<IdentityKey>& used = delivered_to_[file];
  for (const IdentityKey& holder : holders) {
    if (!sessions_.has_connection(holder) || holder == recipient) continue;
    // All goes on the one stream, so that the holder has the request and the leaves before the first chunk.
    if (!delivery_.send_to_peer(holder, request)) continue;
    send_leaf_hashes(holder, file, shared->tree().leaves());
    for (std::uint64_t index = 0; index < meta.chunk_count(); ++index) queue_upload(holder, file, index);
    // A holder is noted once, however often the file is delivered to it.
    if (std::ranges::count(used, holder) == 0) used.push_back(holder);
  }
  pump_uploads();
  return true;
}

// A refusal is silent: the owner gets no answer to a request that is not taken.
void Files::on_hold_request(Instant now, const IdentityKey& owner, const msg::HoldRequest& request) {
  const FileMeta meta{.size = request.size, .root = request.root, .key = {}};
  const UnixSeconds today = unix_seconds(now);
  if (meta.size > max_held_bytes || meta.file_id() != request.file || request.recipient == owner ||
      request.expires <= today) {
    return;
  }
  // A file is held once, for a week at most from the first request: asking again neither extends the hold nor lets
  // anybody else take the file over.
  if (held_.contains(request.file)) return;
  const UnixSeconds expires = std::min(request.expires, unix_seconds(now + longest_hold));
  // Each held file is far below 2^58 bytes, and they are few, so the sum cannot wrap.
  std::uint64_t bytes = meta.size;
  // The full announced size counts from the start, not what has arrived. With 600 MiB held, a
  // request for 500 MiB is refused, as 1100 is over the limit of 1024.
  for (const auto& [file, held] : held_) bytes += held.meta.size;
  if (bytes > max_held_bytes || held_.size() >= max_held_files ||
      std::ranges::count(held_ | std::views::values, owner, &Held::owner) >= std::ptrdiff_t{max_held_per_owner}) {
    return;
  }
  Held held{owner, request.recipient, meta, expires, {}, ChunkBitmap{meta.chunk_count()}};
  save_held_file(request.file, held);
  held_.emplace(request.file, std::move(held));
}

// Takes leaves from the owner only, and only until the list is complete. With 100 leaves here, the
// next batch must have 100 as its first index.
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
  // No chunk could be checked against a wrong list, so the whole hold goes, and the owner has to
  // request it anew.
  if (held.has_leaves() && !Download::leaves_match_root(held.meta, held.leaves)) return release_held_file(leaves.file);
  save_held_file(leaves.file, held);
}

// Tells whether the chunk belongs to a held file, not whether it was stored: one that is refused
// or cannot be written gives true as well.
bool Files::store_held_chunk(const IdentityKey& peer, const msg::Chunk& chunk) {
  const auto found = held_.find(chunk.file);
  if (found == held_.end()) return false;
  Held& held = found->second;
  // The leaf list must be complete and the index in range before the leaf is looked up in the last
  // test.
  if (peer != held.owner || !held.has_leaves() || chunk.index >= held.meta.chunk_count() ||
      held.have.contains(chunk.index) || chunk.data.size() != files::chunk_length(held.meta.size, chunk.index) ||
      !crypto::ct_eq(files::leaf_hash(chunk.index, chunk.data), held.leaves[chunk.index])) {
    return true;
  }
  // Written before it is marked, so that we never report a chunk that is not in the store. After a
  // failed write the owner can send it again.
  if (!context_.store->put(held_chunk_key(chunk.file, chunk.index), chunk.data)) return true;
  held.have.insert(chunk.index);
  // The owner hears how far we are now and then, and when we have it all.
  if (held.have.is_full() || held.have.count() % 64 == 0) {
    save_held_file(chunk.file, held);
    // A file of 100 chunks is reported at 64 and at 100.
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

// Nothing for a file that is not held, zero for one that still waits for its first chunk.
std::optional<std::uint64_t> Files::held_chunks(const FileId& file) const {
  const auto found = held_.find(file);
  if (found == held_.end()) return std::nullopt;
  return found->second.have.count();
}

void Files::release_held_file(const FileId& file) {
  KvStore& store = *context_.store;
  // The chunks go before the record. If this stops halfway, the record is still there to load and
  // expire, and the remaining chunks go with it.
  for (const std::string& name : store.list_prefix(records::key(held_chunk_prefix, file) + "/")) store.erase(name);
  store.erase(records::key(held_prefix, file));
  held_.erase(file);
}

void Files::maintain(Instant now) {
  const UnixSeconds today = unix_seconds(now);
  // Collected first, because releasing a file erases it from the map that the loop walks.
  std::vector<FileId> expired;
  for (const auto& [file, held] : held_) {
    if (held.expires <= today) expired.push_back(file);
  }
  for (const FileId& file : expired) release_held_file(file);
}

}  // namespace tvq
