#pragma once

#include <map>
#include <variant>

#include "tvq/content/chunk_io.hpp"
#include "tvq/content/chunk_order.hpp"
#include "tvq/foundation/file_meta.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

enum class ChunkOutcome : std::uint8_t {
  Ignored = 0,  ///< Nobody was waiting for it; nothing changed.
  BadProof = 1,
  BadLength = 2,
  WriteFailed = 3,
  Accepted = 255,
};

/// A peer that a download fetches from.
struct DownloadSource {
  /// The caller's name for it.
  using Id = std::uint32_t;

  static constexpr std::uint64_t initial_window = 8;

  Id id = 0;
  /// While this is unknown, the source counts as holding every chunk.
  std::optional<ChunkBitmap> have;
  std::uint64_t in_flight = 0;
  std::uint64_t received = 0;
  Instant last_active;
  /// How many requests may be in flight; one more for each chunk delivered.
  std::uint64_t window = initial_window;
  /// Expired requests and rejected chunks.
  std::uint32_t failures = 0;

  [[nodiscard]] bool holds(std::uint64_t index) const { return !have || have->contains(index); }
};

struct PlannedRequest {
  DownloadSource::Id source;
  std::uint64_t index;

  friend bool operator==(const PlannedRequest&, const PlannedRequest&) = default;
};

/// One file being fetched from several peers at once. It decides what to ask of whom and checks what arrives; the
/// caller does the sending.
class Download {
 public:
  using SourceId = DownloadSource::Id;

  static constexpr std::uint64_t default_max_window = 32;
  static constexpr Micros request_timeout = 5s;
  /// The download stops when one chunk has failed to be written this often.
  static constexpr unsigned max_write_attempts = 3;

  Download(const FileMeta& meta, std::unique_ptr<ChunkSink> sink);

  /// `saved` is what `have_bitmap` gave.
  [[nodiscard]] static Download resume(const FileMeta& meta, std::unique_ptr<ChunkSink> sink, ByteView saved);

  [[nodiscard]] static bool leaves_match_root(const FileMeta& meta, std::span<const Hash> leaves);

  void set_max_window(std::uint64_t max_window) { max_window_ = max_window; }

  /// Nothing happens when the source is already there.
  void add_source(SourceId id);

  /// What was asked of it is wanted again.
  void remove_source(SourceId id);

  /// Adds the source if need be. Without a bitmap it counts as holding every chunk.
  void set_source_have(SourceId id, std::optional<ByteView> bitmap);

  /// Once the leaves are known, chunks need no proof. False for a list that does not fit the root.
  bool set_leaf_hashes(std::vector<Hash> leaves);

  void mark_received(std::uint64_t index) { received_.insert(index); }

  /// The requests to send now. When all that is missing has been asked for, the oldest requests are repeated to a
  /// second source, so that one slow peer cannot hold up the end.
  [[nodiscard]] std::vector<PlannedRequest> plan_requests(Instant now);

  /// Gives up on requests whose source has been silent for `request_timeout`.
  void expire_requests(Instant now);

  /// Checks, decrypts and writes a chunk.
  ChunkOutcome accept_chunk(Instant now, SourceId from, std::uint64_t index, ByteView data,
                            std::span<const Hash> proof);

  /// A chunk that has passed its checks and is yet to be decrypted and written, for a caller that does that elsewhere.
  /// It counts as received once `finish_chunk` says that it has been written.
  struct Verified {
    SourceId credited;
    /// Once the leaves are known, the leaf hash is compared where the chunk is written.
    std::optional<Hash> leaf;
  };
  /// How a verified chunk fared where it was taken further.
  struct Taken {
    bool authentic = true;
    IoResult<> written;
  };
  /// The first half of `accept_chunk`. Any other outcome has been recorded as `accept_chunk` records it.
  [[nodiscard]] std::variant<ChunkOutcome, Verified> verify_chunk(Instant now, SourceId from, std::uint64_t index,
                                                                  ByteView data, std::span<const Hash> proof);
  /// The part between, on any thread: compares the leaf hash, decrypts in place and writes.
  [[nodiscard]] static Taken take_verified(const Verified& verified, const std::optional<FileKey>& key, ChunkSink& sink,
                                           std::uint64_t index, MutableByteView data);
  /// The second half. The chunk's source may have gone meanwhile.
  ChunkOutcome finish_chunk(const Verified& verified, std::uint64_t index, std::size_t length, const Taken& taken);
  /// Where verified chunks go. It lives as long as anybody writes to it.
  [[nodiscard]] std::shared_ptr<ChunkSink> sink() const { return sink_; }

  /// When the first outstanding request expires.
  [[nodiscard]] Deadline next_deadline() const;

  /// Neither received nor in flight.
  [[nodiscard]] bool is_wanted(std::uint64_t index) const;

  [[nodiscard]] const FileMeta& meta() const { return meta_; }
  [[nodiscard]] bool has_leaf_hashes() const { return !leaves_.empty(); }
  [[nodiscard]] bool is_complete() const { return received_.is_full(); }
  [[nodiscard]] std::uint64_t received_count() const { return received_.count(); }
  [[nodiscard]] std::uint64_t in_flight_count() const { return in_flight_.size(); }
  [[nodiscard]] const Bytes& have_bitmap() const { return received_.bytes(); }
  [[nodiscard]] std::uint64_t bytes_received() const;

  /// The part of `bytes_received` that came through `accept_chunk`.
  [[nodiscard]] std::uint64_t bytes_accepted() const { return bytes_accepted_; }

  /// Null when there is no such source.
  [[nodiscard]] const DownloadSource* source(SourceId id) const;

  /// Why the download has stopped asking for chunks, if it has. It goes on once it is resumed.
  [[nodiscard]] std::error_code write_error() const { return write_error_; }
  /// Asks for chunks again after a write error, as if no write had failed.
  void resume_writing() {
    write_error_.clear();
    write_failures_.clear();
  }

 private:
  struct Source : DownloadSource {
    ChunkOrder::Cursor cursor;
  };

  struct Request {
    SourceId source;
    Instant sent_at;
  };

  [[nodiscard]] Source* find_source(SourceId id);
  [[nodiscard]] Instant expiry_of(const Request& request) const;

  void rebuild_order();
  void request_wanted_chunks(std::vector<PlannedRequest>& plan);
  void request_duplicates(std::vector<PlannedRequest>& plan);
  [[nodiscard]] bool should_ask(const Source& source, std::uint64_t index) const;
  [[nodiscard]] bool has_untried_holder(std::uint64_t index) const;

  [[nodiscard]] std::optional<SourceId> credited_source(SourceId from, std::uint64_t index) const;
  [[nodiscard]] bool is_authentic(std::uint64_t index, ByteView data, std::span<const Hash> proof) const;
  [[nodiscard]] bool fits_length(std::uint64_t index, std::size_t length) const;
  [[nodiscard]] ChunkOutcome check(std::uint64_t index, ByteView data, std::span<const Hash> proof) const;
  [[nodiscard]] ChunkOutcome write(std::uint64_t index, ByteView data);
  [[nodiscard]] ChunkOutcome note_written(std::uint64_t index, const IoResult<>& written);
  void settle(SourceId credited, std::uint64_t index, std::size_t length, ChunkOutcome outcome);
  void close_requests(std::uint64_t index, std::optional<SourceId> only_at);
  void record_success(SourceId id, std::uint64_t index, std::size_t length);
  void record_failure(SourceId id, std::uint64_t index);

  FileMeta meta_;
  std::shared_ptr<ChunkSink> sink_;
  ChunkBitmap received_;
  /// Empty until they are known.
  std::vector<Hash> leaves_;
  std::uint64_t max_window_ = default_max_window;
  std::uint64_t bytes_accepted_ = 0;
  Instant now_;

  std::vector<Source> sources_;
  std::map<std::uint64_t, Request> in_flight_;
  /// Second requests for chunks in flight. They never expire.
  std::map<std::uint64_t, SourceId> duplicates_;

  /// Dropped whenever the sources or their holdings change.
  std::optional<ChunkOrder> order_;
  /// Looks for any chunk that is still wanted, whoever holds it.
  ChunkOrder::Cursor wanted_cursor_;

  /// The sources that have failed to deliver a chunk. They are asked for it again only when all its holders have
  /// failed.
  std::map<std::uint64_t, std::set<SourceId>> failed_at_;
  std::map<std::uint64_t, unsigned> write_failures_;
  std::error_code write_error_;
};

}  // namespace tvq
