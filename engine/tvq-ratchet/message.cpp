#include "tvq-ratchet/message.hpp"

#include <bit>

#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t format = 1;
constexpr std::size_t suite_offset = 1;
constexpr std::size_t header_length_offset = 3;
constexpr std::size_t nonce_offset = 5;
constexpr std::size_t header_offset = nonce_offset + sizeof(crypto::Nonce);

constexpr std::uint8_t has_kem_key = 1;
constexpr std::uint8_t has_kem_ciphertext = 2;
constexpr std::size_t min_header_size = DhPublicKey::size() + 4 + 4 + 1;

constexpr std::size_t min_body_size = 64;
constexpr std::uint8_t padding_marker = 0x80;

crypto::Nonce nonce_from(ByteView bytes) {
  crypto::Nonce nonce{};
  std::ranges::copy(bytes.first<sizeof(nonce)>(), nonce.begin());
  return nonce;
}

struct MessageKey {
  crypto::AeadKey key;
  crypto::Nonce nonce;
};

MessageKey kdf_message_key(Suite suite, const Secret<32>& seed) {
  const auto derived = crypto::hkdf<Secret<44>>(Hash{}, seed, "tvq-ratchet/v1/msg");
  return {{suite, derived.slice<0, 32>()}, nonce_from(derived.slice<32, 12>())};
}

std::optional<KemItem> read_kem_item(WireReader& in, std::size_t size) {
  TVQ_TRY(key_id, in.u32());
  TVQ_TRY(bytes, in.raw(size));
  return KemItem{key_id, to_bytes(bytes)};
}

}  // namespace

Bytes RatchetHeader::encode() const {
  WireWriter out;
  out.raw(dh_key).u32(previous_chain_length).u32(number);
  out.u8((kem_key ? has_kem_key : 0) | (kem_ciphertext ? has_kem_ciphertext : 0));
  if (kem_key) out.u32(kem_key->key_id).raw(kem_key->bytes);
  if (kem_ciphertext) out.u32(kem_ciphertext->key_id).raw(kem_ciphertext->bytes);
  return out.take();
}

std::optional<RatchetHeader> RatchetHeader::decode(ByteView bytes) {
  WireReader in{bytes};
  RatchetHeader header;
  TVQ_ASSIGN(header.dh_key, in.fixed<DhPublicKey>());
  TVQ_ASSIGN(header.previous_chain_length, in.u32());
  TVQ_ASSIGN(header.number, in.u32());
  TVQ_TRY(flags, in.u8());
  if (flags > (has_kem_key | has_kem_ciphertext)) return std::nullopt;
  if ((flags & has_kem_key) != 0) TVQ_ASSIGN(header.kem_key, read_kem_item(in, crypto::mlkem768_public_key_size));
  if ((flags & has_kem_ciphertext) != 0) {
    TVQ_ASSIGN(header.kem_ciphertext, read_kem_item(in, crypto::mlkem768_ciphertext_size));
  }
  if (!in.at_end()) return std::nullopt;
  return header;
}

Bytes RatchetMessage::seal(const RatchetCore& core, const Secret<32>& header_key, const RatchetHeader& header,
                           const Secret<32>& seed, ByteView plaintext, RandomSource& random) {
  const Bytes clear_header = header.encode();
  WireWriter out;
  out.u8(format).u16(std::to_underlying(core.suite));
  out.u16(static_cast<std::uint16_t>(clear_header.size() + crypto::tag_size));

  // One header key serves a whole chain, so its nonces are drawn.
  const auto header_nonce = random.draw<crypto::Nonce>();
  const Bytes sealed_header = crypto::AeadKey{core.suite, header_key}.seal(
      header_nonce, concat(core.associated_data, out.view()), clear_header);
  out.raw(header_nonce).raw(sealed_header);

  const auto [key, nonce] = kdf_message_key(core.suite, seed);
  return out.raw(key.seal(nonce, concat(core.associated_data, out.view()), pad_message(plaintext))).take();
}

RatchetResult<RatchetMessage> RatchetMessage::parse(const RatchetCore& core, ByteView bytes) {
  if (bytes.size() < header_offset) return std::unexpected(RatchetError::BadFormat);
  if (bytes[0] != format) return std::unexpected(RatchetError::UnsupportedFormat);
  const auto suite = suite_from(load_big_endian<std::uint16_t>(bytes.subspan(suite_offset)));
  if (!suite) return std::unexpected(RatchetError::SuiteMismatch);

  const std::size_t header_length = load_big_endian<std::uint16_t>(bytes.subspan(header_length_offset));
  const std::size_t body_offset = header_offset + header_length;
  if (header_length < min_header_size + crypto::tag_size ||
      bytes.size() < body_offset + min_body_size + crypto::tag_size) {
    return std::unexpected(RatchetError::BadFormat);
  }
  if (suite != core.suite) return std::unexpected(RatchetError::SuiteMismatch);
  return RatchetMessage{core, bytes, body_offset};
}

std::optional<RatchetHeader> RatchetMessage::open_header(const Secret<32>& header_key) const {
  const crypto::AeadKey key{suite_, header_key};
  TVQ_TRY(header,
          key.open(nonce_from(bytes_.subspan(nonce_offset)), concat(associated_data_, bytes_.first(nonce_offset)),
                   bytes_.first(body_offset_).subspan(header_offset)));
  return RatchetHeader::decode(header);
}

RatchetResult<Bytes> RatchetMessage::open_body(const Secret<32>& seed) const {
  const auto [key, nonce] = kdf_message_key(suite_, seed);
  TVQ_TRY_OR(padded, std::unexpected(RatchetError::DecryptFailed),
             key.open(nonce, concat(associated_data_, bytes_.first(body_offset_)), bytes_.subspan(body_offset_)));
  TVQ_TRY_OR(plaintext, std::unexpected(RatchetError::BadFormat), unpad_message(std::move(padded)));
  return plaintext;
}

Bytes pad_message(ByteView plaintext) {
  const std::size_t least = std::max(plaintext.size() + 1, min_body_size);
  const auto exponent = static_cast<unsigned>(std::bit_width(least) - 1);
  const std::size_t step = std::size_t{1} << (exponent - std::bit_width(exponent));

  Bytes padded((least + step - 1) / step * step);
  *std::ranges::copy(plaintext, padded.begin()).out = padding_marker;
  return padded;
}

std::optional<Bytes> unpad_message(Bytes padded) {
  while (!padded.empty() && padded.back() == 0) padded.pop_back();
  if (padded.empty() || padded.back() != padding_marker) return std::nullopt;
  padded.pop_back();
  return padded;
}

}  // namespace tvq
