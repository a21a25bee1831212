#pragma once

#include <deque>

#include "tvq/client/delivery.hpp"
#include "tvq/content/download.hpp"
#include "tvq/content/shared_file.hpp"

namespace tvq {

/// Files that we serve and files that we fetch, chunk by chunk, across restarts.
class Files {
 public:
  static constexpr std::size_t max_holders = 16;
  /// Each download keeps its file open: well below the open files of the process, which its sockets share.
  static constexpr std::size_t max_downloads = 256;
  /// Chunk requests that wait for each peer; more are dropped, and asked again by the peer.
  static constexpr std::size_t max_queued_chunks = 1024;
  /// Answers about whole files that wait for each peer; more are dropped.
  static constexpr std::size_t max_queued_answers = 64;

  /// A download waits, or chunks have moved within the last few seconds.
  [[nodiscard]] bool is_busy(Instant now) const { return !downloads_.empty() || recently_active(now); }
  /// Status reports go on this long after the last chunk moved, so that the page sees a transfer come to rest.
  static constexpr Micros status_linger = 3s;

  Files(Context& context, Sessions& sessions, Delivery& delivery);

  /// Reads the file through and serves it from then on.
  [[nodiscard]] IoResult<FileMeta> share_file(const std::filesystem::path& path);

  /// A file read through for sharing, on any thread; reading a large file takes a while.
  struct Prepared {
    std::filesystem::path path;
    FileKey key;
    SharedFile shared;
  };
  [[nodiscard]] static IoResult<Prepared> prepare_share(const std::filesystem::path& path, const FileKey& key);
  /// Serves a file that has been read through.
  [[nodiscard]] IoResult<FileMeta> add_share(Prepared prepared);

  /// Fetches the file into `path` from the holders, the first 16 of them. When it is being fetched already, nothing
  /// happens, but that one that could not write tries again.
  [[nodiscard]] IoResult<> add_download(const FileMeta& meta, const std::filesystem::path& path,
                                        std::span<const IdentityKey> holders);
  struct Progress {
    std::uint64_t have = 0;
    std::uint64_t total = 0;
    /// Why it has stopped, when nothing more could be written.
    std::error_code error;
  };
  /// Nothing when the file is not being fetched.
  [[nodiscard]] std::optional<Progress> download_progress(const FileId& file) const;
  void cancel_download(const FileId& file);
  void save_download_state(const FileId& file);
  /// For a file that no message names any more: it is neither fetched nor served from now on.
  void forget_file(const FileId& file);

  void on_chunk_request(const IdentityKey& peer, const msg::ChunkRequest& request);
  void on_chunk(Instant now, const IdentityKey& peer, const msg::Chunk& chunk);
  void on_have_request(const IdentityKey& peer, const msg::HaveRequest& request);
  void on_have(Instant now, const IdentityKey& peer, const msg::Have& have);
  void on_leaf_request(const IdentityKey& peer, const msg::LeafRequest& request);

  /// Offers a shared file to the holders that are in session, to keep for the recipient for at most a week.
  /// False when the file is not shared here.
  bool deliver_file_offline(Instant now, const FileId& file, const IdentityKey& recipient,
                            std::span<const IdentityKey> holders, Micros validity);
  void on_hold_request(Instant now, const IdentityKey& owner, const msg::HoldRequest& request);
  void on_leaves(Instant now, const IdentityKey& peer, const msg::Leaves& leaves);
  void on_hold_release(const IdentityKey& peer, const msg::HoldRelease& release);
  /// How many chunks of a held file are here; nothing when the file is not held.
  [[nodiscard]] std::optional<std::uint64_t> held_chunks(const FileId& file) const;
  void release_held_file(const FileId& file);
  /// Releases the held files that have expired.
  void maintain(Instant now);

  /// Asks the holders in session for what is due.
  void pump_downloads(Instant now);
  /// Sends queued chunks while the peers' connections take them.
  void pump_uploads();
  /// While files move: each second how every download fares, and every five seconds the transfer as a whole.
  void report_status(Instant now);
  [[nodiscard]] Deadline next_deadline() const;

 private:
  struct Fetch {
    Download download;
    std::filesystem::path path;
    std::vector<IdentityKey> holders;
    /// When each holder was last asked what it has; nothing while it is away.
    std::vector<Deadline> asked;
    /// When the leaf hashes were last asked for.
    Deadline leaves_asked;
    /// The leaf hashes as they come in batches, until they are all there.
    std::vector<Hash> leaves;
    std::uint64_t rejected_leaves = 0;
    /// Chunks taken since the state was last stored.
    std::uint64_t unsaved = 0;
    /// When the next "progress" event may go out; the first chunk reports at once.
    Instant progress_due;
    /// What the status reports go by: the rate in bytes a second, smoothed, and the last sample of the bytes here.
    double rate = 0;
    std::optional<std::pair<Instant, std::uint64_t>> sample;
    /// When the bytes here last grew.
    Deadline progressed;
  };
  /// What the transfer diagnostics measure their rates from.
  struct TransferSample {
    Instant at;
    std::uint64_t received = 0;
    std::uint64_t served = 0;
  };
  struct Upload {
    FileId file;
    std::uint64_t index = 0;
  };
  /// A chunk read, ready to go.
  struct ReadyChunk {
    Upload upload;
    Bytes data;
  };
  /// What we have of a file, or its leaf hashes from `next` on, as asked for by a peer.
  struct Answer {
    FileId file;
    bool leaves = false;
    std::uint64_t next = 0;
  };
  /// What a peer has asked for, and where it stands.
  struct PeerUploads {
    /// They wait for room in the session as chunks do; a repeat of one still waiting is dropped.
    std::deque<Answer> answers;
    std::deque<Upload> asked;
    /// Chunks being read away from the engine task, in batches.
    std::size_t reading = 0;
    std::size_t batches = 0;
    std::deque<ReadyChunk> ready;

    [[nodiscard]] std::size_t size() const { return answers.size() + asked.size() + reading + ready.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
  };
  /// A file that we keep for somebody else: its owner's chunks, as they travel, for its recipient.
  struct Held {
    IdentityKey owner;
    IdentityKey recipient;
    FileMeta meta;
    UnixSeconds expires;
    /// They come in order, and count once they are all in and fit the root.
    std::vector<Hash> leaves;
    ChunkBitmap have;

    [[nodiscard]] bool has_leaves() const { return leaves.size() == meta.chunk_count(); }
  };
  /// What we can tell a peer about a file: whether we have it all, else which chunks.
  struct HaveStatus {
    bool complete = false;
    Bytes bitmap;
  };

  /// Whether the first `count` of `size` items may be replaced or followed from `first` on.
  [[nodiscard]] static bool fits(std::uint64_t first, std::uint64_t count, std::uint64_t size);
  [[nodiscard]] static std::string held_chunk_key(const FileId& file, std::uint64_t index);

  void load_downloads();
  void load_held_files();
  void save_held_file(const FileId& file, const Held& held);
  bool store_held_chunk(const IdentityKey& peer, const msg::Chunk& chunk);
  void add_fetch(const FileId& file, Download download, std::filesystem::path path, std::vector<IdentityKey> holders);
  /// Whether the peer may fetch chunks of the file from us.
  [[nodiscard]] bool may_fetch(const IdentityKey& peer, const FileId& file);
  /// Whether the peer may ask what we have of the file, and for its leaf hashes.
  [[nodiscard]] bool may_ask(const IdentityKey& peer, const FileId& file);
  void queue_upload(const IdentityKey& peer, const FileId& file, std::uint64_t index);
  /// Has served chunks read and sealed on another thread, a batch at a time.
  void read_ahead(const IdentityKey& peer, PeerUploads& uploads);
  void take_read(const IdentityKey& peer, std::vector<std::pair<Upload, IoResult<Bytes>>> read);
  void send_chunk(const IdentityKey& peer, const Upload& upload, Bytes data);
  void queue_answer(const IdentityKey& peer, const Answer& answer);
  /// Sends the first answer, or the next piece of it.
  void send_answer(const IdentityKey& peer, std::deque<Answer>& answers);
  [[nodiscard]] std::optional<HaveStatus> have_status(const FileId& file);
  [[nodiscard]] std::span<const Hash> leaf_hashes_of(const FileId& file);
  void send_leaf_hashes(const IdentityKey& peer, const FileId& file, std::span<const Hash> hashes);
  void take_download_leaves(Instant now, Fetch& fetch, const msg::Leaves& leaves);
  void take_held_leaves(const IdentityKey& owner, const msg::Leaves& leaves);
  void ask_holders(Instant now, const FileId& file, Fetch& fetch);
  [[nodiscard]] std::optional<msg::Chunk> chunk_for(const IdentityKey& peer, const Upload& upload);
  /// Loads a shared file again when need be. Offloaded work holds on to it, so it is never changed in place.
  [[nodiscard]] std::shared_ptr<const SharedFile> served(const FileId& file);
  struct Written {
    Download::Verified verified;
    std::uint64_t index = 0;
    std::size_t length = 0;
    /// When the chunk arrived.
    Instant arrived;
  };
  void take_written(const FileId& file, const ChunkSink* sink, const Written& chunk, const Download::Taken& taken);
  void note_accepted(Instant now, const FileId& file, Fetch& fetch);
  void finish(const FileId& file);
  void report_download(Instant now, const FileId& file, Fetch& fetch);
  void report_transfer(Instant now);
  /// Whether chunks have moved, either way, within the last few seconds.
  [[nodiscard]] bool recently_active(Instant now) const;
  /// The peer whose path the transfer diagnostics describe.
  [[nodiscard]] std::optional<IdentityKey> diagnosed_peer() const;

  Context& context_;
  Sessions& sessions_;
  Delivery& delivery_;
  std::map<FileId, std::shared_ptr<const SharedFile>> served_;
  /// Shared files that could not be read through again, or came out different.
  std::set<FileId> unservable_;
  std::map<FileId, Fetch> downloads_;
  std::map<FileId, Held> held_;
  std::map<IdentityKey, PeerUploads> uploads_;
  /// Offloaded reads that end after we have gone find nobody here.
  std::shared_ptr<Files*> self_ = std::make_shared<Files*>(this);
  /// What is in `uploads_`, so that a chunk asked for twice is sent once.
  std::set<std::tuple<IdentityKey, FileId, std::uint64_t>> upload_requests_;
  /// The holders that we asked to keep each of our files.
  std::map<FileId, std::vector<IdentityKey>> delivered_to_;
  /// Which holder in session is next asked for a file's leaf hashes.
  std::size_t leaf_turn_ = 0;
  Deadline next_pump_;
  /// When a chunk last came in or went out.
  Deadline last_transfer_;
  std::uint64_t bytes_served_ = 0;
  /// What `bytes_served_` was at the last report: chunks go out where the time is not at hand.
  std::uint64_t served_seen_ = 0;
  Instant status_due_;
  Instant transfer_due_;
  std::optional<TransferSample> transfer_sample_;
};

}  // namespace tvq
