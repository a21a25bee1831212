/*
 * Seals outgoing packets and opens incoming ones with separate keys for the two directions. Packet
 * numbers start at 0 and keep rising across key changes; each serves as nonce, as replay check
 * and, when the phase bit differs, as the sign of which receive key to try. Opening settles
 * freshness, then the key, then authenticity, and only then alters the window.
 */
#include "tvq/session/session.hpp"

#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t packet_version = 1;
constexpr std::uint8_t packet_kind = 0x10;
// One version byte, one kind byte and eight id bytes come first. Opening reads at these offsets
// what sealing writes in sequence, so the two must change together.
constexpr std::size_t phase_offset = 10;
constexpr std::size_t number_offset = 11;

/// Few sizes, so that a packet's length says little about what it holds.
constexpr std::array<std::size_t, 6> padding_sizes{64, 128, 256, 512, 1024, Session::max_padded_size};

// The first size that fits wins, so the table must stay ascending: 0 gives 64, 65 gives 128, 1181
// stays 1181.
std::size_t padded_size(std::size_t size) {
  const auto fitting = std::ranges::lower_bound(padding_sizes, size);
  return fitting == padding_sizes.end() ? size : *fitting;
}

}  // namespace

Session::Session(Suite suite, const Secret<32>& send_key, const Secret<32>& receive_key, std::uint64_t session_id)
    : suite_(suite), id_(session_id), send_key_(suite, send_key, false), receive_key_(suite, receive_key, false) {}

Session::PhaseKey Session::next_phase_key(const PhaseKey& current) const {
  return {suite_, crypto::hkdf32("tvq/v1/rekey", current.secret, {}), !current.phase};
}

void Session::next_send_key() {
  send_key_ = next_phase_key(send_key_);
  sealed_under_key_ = 0;
}

Session::Sealed Session::seal(Bytes plaintext) {
  // Without a manual key change, numbers 0 to 1,048,575 use the first key and 1,048,576 is the
  // first under the second.
  if (sealed_under_key_ >= packets_per_key) next_send_key();
  ++sealed_under_key_;
  const std::uint64_t number = next_number_++;

  const std::size_t body_size = padded_size(plaintext.size());
  const std::size_t packet_size = header_size + body_size + crypto::tag_size;
  WireWriter out{packet_size};
  out.u8(packet_version).u8(packet_kind).u64(id_).u8(send_key_.phase ? 1 : 0).u64(number).raw(plaintext);
  crypto::wipe_storage(plaintext);

  Bytes packet = out.take();
  // Makes room for the zero padding and the tag, so that encryption can run in place.
  packet.resize(packet_size);
  const MutableByteView body = MutableByteView{packet}.subspan(header_size);
  send_key_.aead.seal_into(crypto::counter_nonce(number), ByteView{packet}.first(header_size), body.first(body_size),
                           body);
  return {number, std::move(packet)};
}

std::expected<Session::Opened, SessionError> Session::open(ByteView packet) {
  if (packet.size() > phase_offset && packet[phase_offset] > 1) return std::unexpected(SessionError::BadKeyPhase);
  if (packet.size() < header_size) return std::unexpected(SessionError::Truncated);
  const bool phase = packet[phase_offset] == 1;
  const auto number = load_big_endian<std::uint64_t>(packet.subspan(number_offset));
  if (!window_.is_fresh(number)) return std::unexpected(SessionError::Replayed);

  const auto open_with = [&](const PhaseKey& key) {
    return crypto::aead_open(key.aead, number, packet.first(header_size), packet.subspan(header_size));
  };
  std::optional<Bytes> plaintext;
  // A differing bit means the key before or the key after. Since numbers never restart, one below
  // the highest accepted must belong to the key before.
  if (phase == receive_key_.phase) {
    plaintext = open_with(receive_key_);
  } else if (previous_receive_key_ && window_.is_late(number)) {
    plaintext = open_with(*previous_receive_key_);
  } else {
    // Anyone can flip the phase bit: the next key is adopted only once a packet has proved it.
    PhaseKey next = next_phase_key(receive_key_);
    plaintext = open_with(next);
    if (plaintext) previous_receive_key_ = std::exchange(receive_key_, std::move(next));
  }
  if (!plaintext) return std::unexpected(SessionError::DecryptFailed);

  // Done any earlier, a forged high number would push genuine packets out of the window.
  window_.accept(number);
  return Opened{number, std::move(*plaintext)};
}

}  // namespace tvq
