#pragma once

#include <map>

#include "tvq-mesh/ids.hpp"
#include "tvq/foundation/crypto.hpp"

// Push-to-talk: the packets of a group's channel, and who may talk on it.
namespace tvq::mesh {

struct PttRecord {
  enum class Kind : std::uint8_t { Audio = 1, Claim = 2, Release = 3 };

  static constexpr std::uint8_t max_priority = 3;

  IdentityKey sender;
  Kind kind = Kind::Audio;
  std::uint32_t seq = 0;
  /// On the sender's clock.
  std::uint64_t time_ms = 0;
  std::uint8_t priority = 0;
  Bytes audio;

  [[nodiscard]] Instant time() const { return instant_from_millis(time_ms); }

  friend bool operator==(const PttRecord&, const PttRecord&) = default;
};

class PttChannel {
 public:
  /// How far a record's time may lie from ours, and behind its sender's latest.
  static constexpr Micros max_age = 120s;

  PttChannel(const Secret<32>& secret, std::string_view name);

  [[nodiscard]] Bytes seal(const PttRecord& record, RandomSource& random) const;

  /// Gives each record once, however many paths bring it.
  [[nodiscard]] std::optional<PttRecord> open(ByteView packet);
  [[nodiscard]] std::optional<PttRecord> open_fresh(ByteView packet, Instant now);

 private:
  using Tag = FixedBytes<8, struct PttTagTag>;

  struct ReplayState {
    [[nodiscard]] bool accept(std::uint32_t seq, Instant time);

    std::uint32_t highest = 0;
    /// Bit n stands for `highest - n`.
    std::uint64_t window = 0;
    Instant latest;
  };

  explicit PttChannel(const Secret<32>& base);

  crypto::AeadKey key_;
  Tag tag_;
  std::map<IdentityKey, ReplayState> senders_;
};

enum class FloorOutcome : std::uint8_t {
  Nothing,
  Taken,      ///< By another member, from nobody or from a third.
  Preempted,  ///< By another member, from us.
  Freed,
  TurnLimit,  ///< Our own turn has run out.
};

/// One member's view of who holds the floor. All members apply the same rules, and so come to agree.
class PttFloor {
 public:
  struct Holder {
    IdentityKey id;
    std::uint8_t priority = 0;
    /// On the holder's clock. One who began to talk without a claim yields to any claim of equal priority.
    std::uint64_t claimed_ms = 0;
    Instant taken_at;
    Instant last_heard;
  };

  explicit PttFloor(const IdentityKey& own) : own_(own) {}

  /// False while somebody else holds the floor with at least this priority.
  [[nodiscard]] bool request(std::uint8_t priority, Instant now);
  /// False unless the floor was ours.
  [[nodiscard]] bool release();

  [[nodiscard]] FloorOutcome check_timeout(Instant now);
  [[nodiscard]] FloorOutcome on_remote(const PttRecord& record, Instant now);

  [[nodiscard]] const std::optional<Holder>& holder() const { return holder_; }
  [[nodiscard]] bool is_held_by(const IdentityKey& member) const { return holder_ && holder_->id == member; }
  [[nodiscard]] bool is_mine() const { return is_held_by(own_); }

 private:
  IdentityKey own_;
  std::optional<Holder> holder_;
};

/// What the page sends to its loopback port: one encoded audio frame, with the time it was captured.
struct PttOutFrame {
  static constexpr std::size_t min_size = 9;
  static constexpr std::size_t max_size = 1499;

  /// Nothing for a datagram of the wrong size.
  [[nodiscard]] static std::optional<PttOutFrame> parse(ByteView datagram);

  std::uint64_t captured_ms = 0;
  ByteView audio;
};

/// What the page is given to play: a talker's frame, with enough of its record to order it and measure its delay.
[[nodiscard]] Bytes ptt_in_frame(const PttRecord& record);

struct PttNetStats {
  std::uint64_t median_ms = 0;
  std::uint64_t p95_ms = 0;
};

/// Sorts the delays. Nothing when there are none.
[[nodiscard]] std::optional<PttNetStats> ptt_net_stats(std::vector<std::uint64_t>& delays_ms);

}  // namespace tvq::mesh
