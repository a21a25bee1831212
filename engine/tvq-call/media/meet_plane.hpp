#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <vector>

#include "tvq-call/edge/node.hpp"
#include "tvq-call/sframe.hpp"
#include "tvq/foundation/call_identity.hpp"
#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/json.hpp"

// A meeting's media between engines, one packet per connection datagram:
//
//   origin (8) | seq (4) | kind (1, 0x80 when signed) | layer (1) | SFrame frame | signature (64, when signed)
//
// The page talks to the plane through a loopback port, in packets without the origin and the signature.
namespace tvq::call {

/// The first 8 bytes of a publisher's engine identity.
using Origin = std::array<std::uint8_t, 8>;

inline constexpr std::size_t media_header_bytes = 14;
inline constexpr std::size_t media_signature_bytes = 64;
inline constexpr std::uint8_t media_signed_flag = 0x80;
/// seq, kind and layer, as the page writes them.
inline constexpr std::size_t loopback_header_bytes = 6;
inline constexpr std::size_t max_loopback_datagram = 1133;
/// What the page may put into one packet so that, sealed and signed, it still fits a connection datagram.
inline constexpr std::size_t max_media_payload = max_loopback_datagram - loopback_header_bytes - media_signature_bytes;

[[nodiscard]] Origin origin_of(const IdentityKey& identity);

struct MediaPeer {
  /// The publishers whose video this peer takes; every one when there is no list.
  std::optional<std::set<Origin>> tiles;
  std::uint8_t max_layer = 255;
  bool audio = true;

  bool operator==(const MediaPeer&) const = default;
};

using MediaPeers = std::map<IdentityKey, MediaPeer>;

struct CardEntry {
  std::uint64_t sender_index = 0;
  IdentityKey key;
};

/// Who may publish, and with which key. An empty card lets every origin through unsigned.
using MediaCard = std::map<Origin, CardEntry>;

enum class CardVerdict : std::uint8_t { Accepted, Unknown, Unsigned, BadSignature, KidMismatch, Malformed };

[[nodiscard]] CardVerdict check_card(const MediaCard& card, ByteView packet);
/// Marks the packet as signed and appends the signature.
void sign_packet(const CallIdentity& identity, Bytes& packet);
/// The packet without its signature, as the page sees it.
[[nodiscard]] Bytes unsigned_view(ByteView packet);

/// Publishers named by sender index, with their signing keys: what an edge viewer holds in place of a card.
using StageSigners = std::map<std::uint64_t, IdentityKey>;

[[nodiscard]] CardVerdict check_stage(const StageSigners& signers, ByteView packet);

/// The peers that the edge tree's links make: media come from the parent and go to the children by their slots.
/// Names that are no engine identity are left out.
[[nodiscard]] MediaPeers tree_media_peers(const edge_output::Links& links);

/// Refuses frame counters seen before, and those too far behind the highest.
class ReplayWindow {
 public:
  static constexpr std::uint64_t span = 128;

  [[nodiscard]] bool accept(std::uint64_t counter);

 private:
  bool started_ = false;
  std::uint64_t highest_ = 0;
  std::array<std::uint64_t, 2> mask_{};  // bit d: highest - d was seen
};

/// Puts one publisher's packets back in order, and gives up on a gap once enough packets wait behind it.
class ReorderBuffer {
 public:
  static constexpr std::size_t max_waiting = 8;

  struct Released {
    std::vector<Bytes> packets;
    bool out_of_order = false;
    std::uint64_t skipped = 0;
  };

  /// Farther behind than this, a packet is no late one: any gap that long was given up on already.
  static constexpr std::uint32_t far_behind_gap = 64;

  [[nodiscard]] Released push(std::uint32_t seq, Bytes packet);
  /// Whether `seq` lies more than `far_behind_gap` behind the next one expected.
  [[nodiscard]] bool far_behind(std::uint32_t seq) const;

 private:
  bool started_ = false;
  std::uint32_t next_ = 0;
  std::map<std::uint32_t, Bytes> waiting_;
};

struct MediaStats {
  std::uint64_t sent = 0;
  std::uint64_t forwarded = 0;
  std::uint64_t delivered = 0;
  std::uint64_t dup = 0;
  std::uint64_t filtered = 0;
  std::uint64_t decrypt_fail = 0;
  std::uint64_t replayed = 0;
  std::uint64_t reordered = 0;
  std::uint64_t skipped = 0;
  std::uint64_t card_unknown = 0;
  std::uint64_t card_unsigned = 0;
  std::uint64_t card_bad_sig = 0;
  std::uint64_t card_kid = 0;
  std::uint64_t hot_ns = 0;
  std::uint64_t hot_packets = 0;

  [[nodiscard]] Json to_json() const;
};

struct ReceiveKey {
  Origin origin{};
  SecretBytes base_key;
  std::uint64_t kid = 0;
};

/// The meeting media of one engine. It sends nothing itself: it hands its copies and the page's packets to `Output`.
/// One thread at a time.
class MeetPlane {
 public:
  struct Output {
    /// One buffer for every chosen peer.
    std::function<void(std::vector<IdentityKey> peers, Bytes packet)> to_peers;
    std::function<void(ByteView packet)> to_page;
  };

  /// Pairs of (origin, seq) remembered against duplicates.
  static constexpr std::size_t duplicate_memory = 4096;
  /// Keys kept for each publisher: the newest, and the one before for the frames still on their way.
  static constexpr std::size_t keys_per_origin = 2;
  /// Publishers put back in order for the page at once; the one heard longest ago makes room for a new one.
  static constexpr std::size_t max_origins = 64;

  MeetPlane(Origin own, Output output) : own_(own), output_(std::move(output)) {}

  /// Keeps the send counter when nothing changes.
  void set_send_key(ByteView base_key, std::uint64_t kid, std::optional<CallIdentity> signer);
  void set_receive_keys(std::span<const ReceiveKey> keys);
  /// Origins that the card does not name are forgotten.
  void set_card(MediaCard card);
  /// The peers that the page names.
  void set_peers(MediaPeers peers);
  /// The peers of the edge tree. Media go to both tables.
  void set_tree_peers(MediaPeers peers);
  /// The card and keys that an edge viewer got from its parent. They serve packets whose origin the card does not
  /// name, matched by the sender index of their key id. The first origin that a publisher signs for is its own:
  /// packets of that origin from another publisher, or of another origin from it, are refused.
  void set_stage(const edge_output::Stage& stage);
  /// A page may have taken over the plane, and starts its packet numbers again: the next packet of the page goes
  /// out under the number after the newest sent, so that receivers do not take what follows for repeats.
  void restart_page() { renumber_ = true; }
  /// The number after the newest packet sent.
  [[nodiscard]] std::uint32_t next_seq() const { return next_seq_; }
  /// For a plane that takes over from a closed one: the next packet of the page goes out under `seq`.
  void resume_seq(std::uint32_t seq) {
    next_seq_ = seq;
    renumber_ = true;
  }
  void set_page_output(std::function<void(ByteView packet)> to_page) { output_.to_page = std::move(to_page); }
  /// Until the page has said where it is, received media are forwarded but not opened for it.
  void deliver_to_page(bool on) { delivering_ = on; }

  /// A packet of the page, 6 to 1133 bytes; the number of copies sent.
  std::size_t send_local(ByteView datagram);
  void on_packet(const IdentityKey& from, ByteView datagram, std::chrono::steady_clock::time_point now);

  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> last_heard(const IdentityKey& peer) const;
  /// When a copy last went to the peer.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> last_sent(const IdentityKey& peer) const;
  /// The epochs of the stage whose keys packets opened under, each with the time of the last. Epochs that share
  /// a key id are told apart by the key that opened.
  [[nodiscard]] std::map<std::int64_t, std::chrono::steady_clock::time_point> stage_epochs_opened() const;
  [[nodiscard]] const MediaStats& stats() const { return stats_; }
  /// How many publishers are being put back in order.
  [[nodiscard]] std::size_t ordered_origins() const { return reorder_.size(); }

 private:
  struct Sender {
    SFrameKey key;
    SecretBytes base_key;
    std::uint64_t kid = 0;
    std::uint64_t counter = 0;
    std::optional<CallIdentity> signer;
  };
  struct OriginKey {
    std::uint64_t kid = 0;
    /// Of a stage key, the epoch whose base key it comes from.
    std::int64_t epoch = 0;
    SFrameKey key;
    ReplayWindow window;
    /// When a packet last opened under it.
    std::optional<std::chrono::steady_clock::time_point> opened;
  };

  [[nodiscard]] const MediaPeer* peer(const IdentityKey& id) const;
  std::size_t fan_out(Bytes packet, const IdentityKey* excluded);
  /// By origin, key id and seq: a publisher that starts afresh numbers from the start again under a new key.
  [[nodiscard]] bool seen_before(const Origin& origin, ByteView packet);
  /// Nothing when the packet is to be dropped; `kid` is set when it opened under a key of ours.
  [[nodiscard]] std::optional<Bytes> open(const Origin& origin, Bytes packet, std::chrono::steady_clock::time_point now,
                                          std::optional<std::uint64_t>& kid);
  /// Whether `kid` is the newest key held for the origin: the one a publisher that started afresh sends under.
  [[nodiscard]] bool newest_key(const Origin& origin, std::uint64_t kid) const;
  /// Whether the stage publisher that signed the packet may use its origin; binds the two when neither is yet.
  [[nodiscard]] bool stage_origin_fits(const Origin& origin, ByteView packet);
  struct Ordering {
    ReorderBuffer buffer;
    std::uint64_t used = 0;
    /// The key the last packet opened under.
    std::optional<std::uint64_t> kid;
  };
  Ordering& reorder_for(const Origin& origin);
  /// Forgets the reorder buffers of origins that neither the card nor a stage publisher holds.
  void forget_unnamed_origins();

  Origin own_;
  Output output_;
  bool delivering_ = true;
  MediaStats stats_;
  std::optional<Sender> sender_;
  MediaPeers peers_;
  MediaPeers tree_peers_;
  MediaCard card_;
  std::map<Origin, std::vector<OriginKey>> keys_;  // newest first
  StageSigners stage_signers_;
  std::map<std::uint64_t, OriginKey> stage_keys_;  // by key id
  /// The origin that each stage publisher signs for, by sender index.
  std::map<std::uint64_t, Origin> stage_origins_;
  std::map<Origin, Ordering> reorder_;
  std::uint64_t packets_ordered_ = 0;
  /// From the page's packet numbers to those on the wire.
  std::uint32_t seq_offset_ = 0;
  std::uint32_t next_seq_ = 0;
  bool renumber_ = false;
  using Seen = std::tuple<Origin, std::uint64_t, std::uint32_t>;
  std::set<Seen> seen_;
  std::deque<Seen> seen_order_;
  std::map<IdentityKey, std::chrono::steady_clock::time_point> last_heard_;
  std::map<IdentityKey, std::chrono::steady_clock::time_point> last_sent_;
  /// Forgets the times of peers in neither table.
  void forget_gone_peers();
};

}  // namespace tvq::call
