#pragma once

#include "tvq-ratchet/state.hpp"

// A ratchet message on the wire:
//
//   01 | suite (2) | length of the sealed header (2) | header nonce (12) | sealed header | sealed, padded body
//
// The header's tag also covers the first five bytes, the body's all that comes before it; both cover the identities.
namespace tvq {

struct RatchetHeader {
  DhPublicKey dh_key;
  std::uint32_t previous_chain_length = 0;
  std::uint32_t number = 0;
  std::optional<KemItem> kem_key;
  std::optional<KemItem> kem_ciphertext;

  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<RatchetHeader> decode(ByteView bytes);
};

/// A message cut into its parts, for the ratchet that it claims to belong to. It borrows the bytes.
class RatchetMessage {
 public:
  [[nodiscard]] static Bytes seal(const RatchetCore& core, const Secret<32>& header_key, const RatchetHeader& header,
                                  const Secret<32>& seed, ByteView plaintext, RandomSource& random);

  [[nodiscard]] static RatchetResult<RatchetMessage> parse(const RatchetCore& core, ByteView bytes);

  [[nodiscard]] std::optional<RatchetHeader> open_header(const Secret<32>& header_key) const;
  [[nodiscard]] RatchetResult<Bytes> open_body(const Secret<32>& seed) const;

 private:
  RatchetMessage(const RatchetCore& core, ByteView bytes, std::size_t body_offset)
      : suite_(core.suite), associated_data_(core.associated_data), bytes_(bytes), body_offset_(body_offset) {}

  Suite suite_;
  Hash associated_data_;
  ByteView bytes_;
  std::size_t body_offset_;
};

/// Appends 0x80, then zeros up to a size that gives little of the length away: at least 64 bytes, then the Padmé
/// ladder, which costs at most an eighth.
[[nodiscard]] Bytes pad_message(ByteView plaintext);
[[nodiscard]] std::optional<Bytes> unpad_message(Bytes padded);

}  // namespace tvq
