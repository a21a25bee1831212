/*
 * Carries the media keys of a swarm from the host to its viewers and uses them on segments. The
 * sealer switches keys and signs a frame announcing the new one; the key ring checks that
 * signature, keeps the last few keys and opens segments with whichever fits. Both sides compute
 * the frame counter from the segment id, which ties the ciphertext to its place in the stream.
 */
#include "tvq-call/swarm/keys.hpp"

#include <utility>

#include "tvq/foundation/result.hpp"

namespace tvq::call {
namespace {

constexpr std::size_t kept_keys = 3;

// Gives each pair of sequence number and layer below `layer_count` its own counter. With three
// layers, sequence 7 and layer 2 would give 7 * 3 + 2 = 23.
std::uint64_t frame_counter(SegmentId id) { return (id.seq * layer_count) + (id.layer % layer_count); }

}  // namespace

// Held as secret bytes because the key itself is among them.
SecretBytes key_frame_signed_bytes(std::string_view meeting_id, const KeyFrame& frame) {
  return concat<SecretBytes>("tavrin-swkey|", meeting_id, "|", big_endian(frame.epoch), big_endian(frame.kid),
                             frame.key);
}

SwarmSealer::SwarmSealer(std::string meeting_id, const CallIdentity& host, ByteView base_key, std::uint64_t kid)
    : meeting_id_(std::move(meeting_id)), host_(host), key_(sframe_derive_keys(base_key, kid)), kid_(kid) {}

KeyFrame SwarmSealer::change_key(std::uint32_t epoch, const Secret<32>& base_key, std::uint64_t kid) {
  key_ = sframe_derive_keys(base_key, kid);
  kid_ = kid;
  KeyFrame frame{.epoch = epoch, .kid = kid, .key = base_key};
  frame.signature = host_.sign(key_frame_signed_bytes(meeting_id_, frame));
  return frame;
}

Segment SwarmSealer::seal_segment(SegmentId id, ByteView plaintext) const {
  return sign_segment(host_, meeting_id_, id, sframe_seal(key_, kid_, frame_counter(id), plaintext));
}

SwarmKeyRing::SwarmKeyRing(std::string meeting_id, const IdentityKey& host_key)
    : meeting_id_(std::move(meeting_id)), host_key_(host_key) {}

void SwarmKeyRing::install(ByteView base_key, std::uint64_t kid) {
  // Drops the oldest key from the back. The newest goes in front, so opening tries the current key
  // first.
  if (keys_.size() == kept_keys) keys_.pop_back();
  keys_.insert(keys_.begin(), sframe_derive_keys(base_key, kid));
}

// The epoch is signed but not compared here; SwarmMember drops received frames that are not newer
// before it calls this.
bool SwarmKeyRing::accept_key_frame(const KeyFrame& frame) {
  if (!crypto::ed25519_verify(host_key_, key_frame_signed_bytes(meeting_id_, frame), frame.signature)) return false;
  install(frame.key, frame.kid);
  return true;
}

std::optional<Bytes> SwarmKeyRing::open_segment(SegmentId id, ByteView sealed) const {
  TVQ_TRY(frame, sframe_open_any(keys_, sealed));
  // The counter has been authenticated by now, so a mismatch means a properly sealed frame
  // presented under another id.
  if (frame.counter != frame_counter(id)) return std::nullopt;
  return std::move(frame.plaintext);
}

}  // namespace tvq::call
