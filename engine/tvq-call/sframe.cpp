/*
 * Seals and opens media frames: a compact header with key id and counter, then the ciphertext and
 * its tag. Sealing and opening build the nonce from the counter in the same way and authenticate
 * the header bytes along with the payload, so the two sides must agree on every byte. Reading
 * returns nothing when the header is cut short or authentication fails.
 */
#include "tvq-call/sframe.hpp"

#include <bit>

#include "tvq/foundation/crypto/kdf.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::call {
namespace {

constexpr std::uint16_t cipher_suite = 0x0004;
constexpr std::string_view key_label = "SFrame 1.0 Secret key ";
constexpr std::string_view salt_label = "SFrame 1.0 Secret salt ";

// The header's first byte has a nibble for the key id and one for the counter. Each holds a small value itself, or
// this flag and the number of bytes that follow, less one.
constexpr std::uint8_t extended = 0x8;

// 5 fits the nibble and adds no bytes. 300 needs 9 bits, hence two bytes: it appends 01 2C and
// returns 0x9. A full 64-bit value takes eight bytes and returns 0xF.
std::uint8_t write_field(std::uint64_t value, Bytes& header) {
  if (value < extended) return static_cast<std::uint8_t>(value);
  const auto size = static_cast<std::size_t>((std::bit_width(value) + 7) / 8);
  const auto bytes = big_endian(value);
  append(header, ByteView{bytes}.last(size));
  return static_cast<std::uint8_t>(extended | (size - 1));
}

Decoded<std::uint64_t> read_field(unsigned nibble, WireReader& in) {
  if (nibble < extended) return nibble;
  // Nibble 0x9 asks for 9 - 8 + 1 = 2 bytes; too few left in the frame fails the read.
  TVQ_TRY(bytes, in.raw(nibble - extended + 1));
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

// The result depends on key and counter alone, so a repeated counter repeats the nonce.
crypto::Nonce nonce_for(const SFrameKey& key, std::uint64_t counter) {
  crypto::Nonce nonce = crypto::counter_nonce(counter);
  std::ranges::transform(nonce, key.salt, nonce.begin(), std::bit_xor<std::uint8_t>{});
  return nonce;
}

}  // namespace

SFrameKey sframe_derive_keys(ByteView base_key, std::uint64_t kid) {
  // Eight bytes of key id, then two of suite. The differing labels keep key and salt independent
  // although they share this context.
  const Bytes context = concat(big_endian(kid), big_endian(cipher_suite));
  return {.cipher = crypto::AeadKey::aes128_gcm(crypto::hkdf16({}, base_key, concat(key_label, context))),
          .salt = crypto::hkdf<Secret<12>>({}, base_key, concat(salt_label, context))};
}

Bytes sframe_encode_header(std::uint64_t kid, std::uint64_t counter) {
  // Room for the first byte, filled in once both nibbles are known. Key id bytes must precede
  // counter bytes, as the decoder reads them: key id 258 with counter 3 gives 93 01 02.
  Bytes header(1);
  const std::uint8_t high = write_field(kid, header);
  const std::uint8_t low = write_field(counter, header);
  header[0] = static_cast<std::uint8_t>(high << 4 | low);
  return header;
}

std::optional<SFrameHeader> sframe_decode_header(ByteView frame) {
  WireReader in{frame};
  TVQ_TRY(config, in.u8());
  TVQ_TRY(kid, read_field(config >> 4, in));
  TVQ_TRY(counter, read_field(config & 0xF, in));
  return SFrameHeader{kid, counter, in.position()};
}

Bytes sframe_seal(const SFrameKey& key, std::uint64_t kid, std::uint64_t counter, ByteView payload) {
  Bytes frame = sframe_encode_header(kid, counter);
  const std::size_t header_size = frame.size();
  // Grown to its final size before any view is taken, since resizing may move the buffer.
  frame.resize(header_size + payload.size() + crypto::tag_size);
  const MutableByteView out{frame};
  key.cipher.seal_into(nonce_for(key, counter), out.first(header_size), payload, out.subspan(header_size));
  return frame;
}

std::optional<OpenedFrame> sframe_open(const SFrameKey& key, ByteView frame) {
  TVQ_TRY(header, sframe_decode_header(frame));
  // The header goes in as associated data, so a changed header fails like a changed payload.
  TVQ_TRY(plaintext,
          key.cipher.open(nonce_for(key, header.counter), frame.first(header.size), frame.subspan(header.size)));
  return OpenedFrame{header.kid, header.counter, std::move(plaintext)};
}

// The key id does not steer the choice; authentication alone tells which key fits. No keys means
// no result.
std::optional<OpenedFrame> sframe_open_any(std::span<const SFrameKey> keys, ByteView frame) {
  for (const SFrameKey& key : keys) {
    if (auto opened = sframe_open(key, frame)) return opened;
  }
  return std::nullopt;
}

}  // namespace tvq::call
