#pragma once

#include <expected>
#include <map>
#include <set>

#include "tvq-mesh/ids.hpp"
#include "tvq/foundation/crypto.hpp"

// A nearby drop hands one file to somebody in the same room. The two sides agree on a key, and the two people compare
// a four-digit code made from it. Reading and writing the file, and moving the records, are the caller's.
namespace tvq::mesh {

using DropId = FixedBytes<16, struct DropIdTag>;
/// Whatever tells one offering peer from another, for the rate limit.
using DropPeer = FixedBytes<32, struct DropPeerTag>;

struct DropFile {
  static constexpr std::uint64_t max_size = std::uint64_t{1} << 31;
  static constexpr std::size_t chunk_size = 32'768;

  std::string sender_name;
  std::string file_name;
  std::string media_type;
  std::uint64_t size = 0;

  [[nodiscard]] std::uint32_t chunk_count() const;
  /// 0 for a chunk that the file does not have.
  [[nodiscard]] std::size_t chunk_length(std::uint32_t index) const;
  [[nodiscard]] static constexpr std::uint64_t chunk_offset(std::uint32_t index) { return index * chunk_size; }

  friend bool operator==(const DropFile&, const DropFile&) = default;
};

struct DropOffer {
  DropId id;
  DhPublicKey sender_key;
  std::uint64_t time_ms = 0;
  DropFile file;

  [[nodiscard]] Bytes encode() const;
  /// Cleans the texts.
  [[nodiscard]] static std::optional<DropOffer> decode(ByteView bytes);
};

struct DropAccept {
  DropId id;
  DhPublicKey receiver_key;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<DropAccept> decode(ByteView bytes);
};

/// The sender's side of one drop.
class OutgoingDrop {
 public:
  enum class Refusal : std::uint8_t {
    NotAccepted,
    OutOfRange,
    /// The data has the wrong length, or differs from what was sealed under this index before.
    FileChanged,
  };

  /// Nothing for a file that is empty or too large. Cleans the texts.
  [[nodiscard]] static std::optional<OutgoingDrop> create(DropFile file, Instant now, RandomSource& random);

  [[nodiscard]] const DropOffer& offer() const { return offer_; }
  [[nodiscard]] bool is_accepted() const { return key_.has_value(); }

  /// The code to compare. Only the first valid acceptance gets one.
  [[nodiscard]] std::optional<std::string> on_accept(ByteView message);

  /// A chunk may be sealed any number of times, but its index is its nonce: other data under it is refused.
  [[nodiscard]] std::expected<Bytes, Refusal> seal_chunk(std::uint32_t index, ByteView data);

 private:
  OutgoingDrop(DropOffer offer, const Secret<32>& secret) : offer_(std::move(offer)), secret_(secret) {}

  DropOffer offer_;
  Secret<32> secret_;
  std::optional<crypto::AeadKey> key_;
  std::map<std::uint32_t, Hash> sealed_;
};

enum class OfferVerdict : std::uint8_t {
  Ask = 0,      ///< It waits for the user's decision.
  Spam = 1,     ///< Too many from this peer.
  Busy = 2,     ///< Drops are off, or too many offers wait.
  Invalid = 3,  ///< No offer at all.
};

/// The receiving side of all drops.
class NearbyDrops {
 public:
  struct Acceptance {
    /// For the sender.
    Bytes message;
    std::string code;
  };

  struct Chunk {
    std::uint32_t index = 0;
    Bytes data;
  };

  struct Progress {
    std::uint64_t size = 0;
    bool complete = false;
  };

  void set_enabled(bool on) { enabled_ = on; }

  [[nodiscard]] OfferVerdict on_offer(ByteView message, const DropPeer& peer, Instant now);
  /// Uses the offer up, even when it has expired.
  [[nodiscard]] std::optional<Acceptance> accept_offer(const DropId& id, Instant now, RandomSource& random);
  void forget_offer(const DropId& id) { pending_.erase(id); }

  /// A genuine chunk of exactly its length. It does not count until `note_written`.
  [[nodiscard]] std::optional<Chunk> receive_chunk(const DropId& id, ByteView message) const;
  /// Counts a received chunk, once however often it comes, and keeps the drop from being pruned.
  void note_written(const DropId& id, std::uint32_t index, Instant now);
  /// Nothing for an unknown drop.
  [[nodiscard]] std::optional<Progress> progress(const DropId& id) const;
  /// Once its file is whole: a later chunk of it is refused.
  void forget(const DropId& id) { accepted_.erase(id); }

  /// Forgets old offers, and drops that have stopped moving. Offers and acceptances do this by themselves.
  void prune(Instant now);

 private:
  struct Pending {
    DropOffer offer;
    Instant received;
  };

  struct Accepted {
    DropFile file;
    crypto::AeadKey key;
    Instant last_moved;
    std::set<std::uint32_t> written;
  };

  bool enabled_ = true;
  std::map<DropId, Pending> pending_;
  std::map<DropPeer, std::vector<Instant>> recent_offers_;
  std::map<DropId, Accepted> accepted_;
};

}  // namespace tvq::mesh
