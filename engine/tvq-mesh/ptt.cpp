/*
 * Seals and opens the packets of a push-to-talk channel and decides who holds the floor. A packet
 * is a clear header, which picks out the channel, followed by an encrypted record; opening it
 * checks the header, decrypts, decodes and then tests for replays, in that order. Opened records
 * are meant for PttFloor::on_remote, which shares no state with the channel and works only from
 * the record and the time passed in. The remaining functions convert audio frames to and from the
 * page's format and sum up delays.
 */
#include "tvq-mesh/ptt.hpp"

#include "tvq/foundation/wire.hpp"

namespace tvq::mesh {
namespace {

constexpr std::string_view magic = "TP";
constexpr std::size_t max_senders = 4097;
// One for each bit of ReplayState::window.
constexpr std::uint32_t window_size = 64;

/// A low number with a time this much later is no replay: its sender has begun to count anew.
constexpr Micros restart_gap = 500ms;

constexpr Micros turn_limit = 60s;
constexpr Micros top_priority_turn_limit = 180s;
// Applies to other talkers only; our own turn is bounded by its length.
constexpr Micros max_silence = 1500ms;

std::optional<PttRecord> decode_record(ByteView plaintext) {
  WireReader in{plaintext};
  TVQ_TRY(sender, in.fixed<IdentityKey>());
  TVQ_TRY(kind_byte, in.u8());
  TVQ_TRY(seq, in.u32());
  TVQ_TRY(time_ms, in.u64());
  TVQ_TRY(priority, in.u8());
  const PttRecord::Kind kind{kind_byte};
  // The byte may hold any value, so anything outside the three known kinds is refused before the
  // record is used.
  if (kind < PttRecord::Kind::Audio || kind > PttRecord::Kind::Release) return std::nullopt;
  // A priority above 3 is lowered to 3 and not refused, so nobody can outrank the top level. What
  // remains after the fixed fields is audio, which may be empty.
  return PttRecord{sender, kind, seq, time_ms, std::min(priority, PttRecord::max_priority), to_bytes(in.rest())};
}

bool takes_precedence(const PttRecord& record, const PttFloor::Holder& holder) {
  // Higher priority wins with any kind of record, even plain audio.
  if (record.priority != holder.priority) return record.priority > holder.priority;
  // Between equals only a claim counts, and the earlier one wins, whichever arrives first. Against
  // a holder who claimed at 1000, a claim of 990 takes the floor and one of 1010 does not. Equal
  // times are decided by the sender's key, so that all members choose alike.
  return record.kind == PttRecord::Kind::Claim &&
         std::tie(record.time_ms, record.sender) < std::tie(holder.claimed_ms, holder.id);
}

}  // namespace

PttChannel::PttChannel(const Secret<32>& secret, std::string_view name)
    : PttChannel(crypto::blake3_keyed<Secret<32>>(secret, "tvq-mesh/v1/ptt/", name)) {}

PttChannel::PttChannel(const Secret<32>& base)
    : key_(crypto::AeadKey::chacha20_poly1305(crypto::blake3_keyed<Secret<32>>(base, "key"))),
      tag_(crypto::blake3_keyed<Tag>(base, "tag")) {}

Bytes PttChannel::seal(const PttRecord& record, RandomSource& random) const {
  const auto nonce = random.draw<crypto::Nonce>();
  // The header travels in the clear but is authenticated with the ciphertext, so a changed tag or
  // nonce makes opening fail.
  const Bytes header = concat(magic, tag_, nonce);
  WireWriter plaintext;
  plaintext.raw(record.sender).u8(std::to_underlying(record.kind)).u32(record.seq).u64(record.time_ms);
  plaintext.u8(record.priority).raw(record.audio);
  return concat(header, key_.seal(nonce, header, plaintext.view()));
}

std::optional<PttRecord> PttChannel::open(ByteView packet) {
  WireReader in{packet};
  TVQ_CHECK(in.expect(magic));
  TVQ_CHECK(in.expect(tag_));
  crypto::Nonce nonce;
  TVQ_TRY(nonce_bytes, in.raw(nonce.size()));
  std::ranges::copy(nonce_bytes, nonce.begin());
  const ByteView header = in.consumed();
  TVQ_TRY(plaintext, key_.open(nonce, header, in.rest()));
  TVQ_TRY(record, decode_record(plaintext));

  if (senders_.size() >= max_senders && !senders_.contains(record.sender)) senders_.erase(senders_.begin());
  // Replay state is touched only after decryption has succeeded, so a forged packet cannot move a
  // sender's window.
  if (!senders_[record.sender].accept(record.seq, record.time())) return std::nullopt;
  return record;
}

std::optional<PttRecord> PttChannel::open_fresh(ByteView packet, Instant now) {
  TVQ_TRY(record, open(packet));
  // Measured in both directions, so a record from too far ahead is refused too. By now open has
  // marked it as seen, and it will not be given out later either.
  if (std::chrono::abs(now - record.time()) > max_age) return std::nullopt;
  return record;
}

bool PttChannel::ReplayState::accept(std::uint32_t seq, Instant time) {
  if (time + max_age < latest) return false;
  // This must come before `latest` is raised, or the gap could not be seen. With latest at 10.0 s
  // and highest at 900, number 1 at 10.6 s starts the state anew, while number 1 at 10.3 s is
  // judged by the old window.
  if (time > latest + restart_gap && seq <= highest) *this = {};
  latest = std::max(latest, time);

  if (seq > highest) {
    // A jump of 64 or more leaves no old number in the window, and shifting a 64-bit value that
    // far would be undefined.
    window = seq - highest < window_size ? window << (seq - highest) : 0;
    highest = seq;
  }
  if (highest - seq >= window_size) return false;
  const std::uint64_t bit = std::uint64_t{1} << (highest - seq);
  // Sets the bit and tells whether it was clear. After 10 and then 12, the window has bits 0 and
  // 2; number 11 sets bit 1 and is accepted, and a second 11 finds it set and is refused.
  return (std::exchange(window, window | bit) & bit) == 0;
}

bool PttFloor::request(std::uint8_t priority, Instant now) {
  if (holder_ && !is_mine() && holder_->priority >= priority) return false;
  // A request while the floor is already ours also gets here, and starts a new turn with a new
  // claim time.
  holder_ = {.id = own_, .priority = priority, .claimed_ms = unix_millis(now), .taken_at = now, .last_heard = now};
  return true;
}

bool PttFloor::release() {
  if (!is_mine()) return false;
  holder_.reset();
  return true;
}

FloorOutcome PttFloor::check_timeout(Instant now) {
  if (!holder_) return FloorOutcome::Nothing;
  const bool mine = is_mine();
  const Micros turn = holder_->priority < PttRecord::max_priority ? turn_limit : top_priority_turn_limit;
  // Our own turn is measured from when it was taken, 60 s or 180 s at top priority; another's hold
  // lasts as long as no gap between its records exceeds 1.5 s.
  if (mine ? now - holder_->taken_at <= turn : now - holder_->last_heard <= max_silence) return FloorOutcome::Nothing;
  holder_.reset();
  return mine ? FloorOutcome::TurnLimit : FloorOutcome::Freed;
}

FloorOutcome PttFloor::on_remote(const PttRecord& record, Instant now) {
  const bool releases = record.kind == PttRecord::Kind::Release;
  // The holder's own records only keep the hold alive or end it. Its priority and claim time stay
  // as they were when it took the floor.
  if (holder_ && holder_->id == record.sender) {
    holder_->last_heard = now;
    if (!releases) return FloorOutcome::Nothing;
    holder_.reset();
    return FloorOutcome::Freed;
  }
  // A release from anyone but the holder changes nothing. On a free floor any other record takes
  // it, so a listener who missed the claim still follows the audio.
  if (releases || (holder_ && !takes_precedence(record, *holder_))) return FloorOutcome::Nothing;

  // Has to be worked out before holder_ is overwritten, as is_mine reads it.
  const FloorOutcome outcome = is_mine() ? FloorOutcome::Preempted : FloorOutcome::Taken;
  holder_ = {.id = record.sender,
             .priority = record.priority,
             .claimed_ms = record.kind == PttRecord::Kind::Claim ? record.time_ms : UINT64_MAX,
             .taken_at = now,
             .last_heard = now};
  return outcome;
}

std::optional<PttOutFrame> PttOutFrame::parse(ByteView datagram) {
  // The least is 8 bytes of time and one of audio. The result points into the datagram, which must
  // outlive it.
  if (datagram.size() < min_size || datagram.size() > max_size) return std::nullopt;
  WireReader in{datagram};
  TVQ_TRY(captured_ms, in.u64());
  return PttOutFrame{captured_ms, in.rest()};
}

Bytes ptt_in_frame(const PttRecord& record) {
  // The fixed part is 8 bytes of the sender's key, 4 of sequence number and 8 of time, which makes
  // 20.
  WireWriter out{20 + record.audio.size()};
  out.raw(ByteView{record.sender.bytes}.first(8)).u32(record.seq).u64(record.time_ms).raw(record.audio);
  return out.take();
}

std::optional<PttNetStats> ptt_net_stats(std::vector<std::uint64_t>& delays_ms) {
  if (delays_ms.empty()) return std::nullopt;
  std::ranges::sort(delays_ms);
  const std::size_t count = delays_ms.size();
  // For an even count the median is the upper of the two middle values: of 4 delays, the one at
  // index 2.
  return PttNetStats{delays_ms[count / 2], delays_ms[(95 * count - 95) / 100]};
}

}  // namespace tvq::mesh
