#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tvq/foundation/crypto/aead.hpp"

// SFrame (RFC 9605) with the cipher suite AES_128_GCM_SHA256_128 and no metadata.
namespace tvq::call {

/// The key id of a publisher's frames: its sender index, then the low byte of the key's epoch.
[[nodiscard]] constexpr std::uint64_t sframe_kid(std::uint64_t sender_index, std::int64_t epoch) {
  return sender_index << 8 | static_cast<std::uint8_t>(epoch);
}

[[nodiscard]] constexpr std::uint64_t sender_index_of(std::uint64_t kid) { return kid >> 8; }

/// The cipher and salt of one key id, prepared once. It wipes itself, and serves one thread at a time.
struct SFrameKey {
  crypto::AeadKey cipher;
  Secret<12> salt;
};

struct SFrameHeader {
  std::uint64_t kid = 0;
  std::uint64_t counter = 0;
  /// Its length in bytes.
  std::size_t size = 0;

  bool operator==(const SFrameHeader&) const = default;
};

struct OpenedFrame {
  std::uint64_t kid = 0;
  std::uint64_t counter = 0;
  Bytes plaintext;
};

[[nodiscard]] SFrameKey sframe_derive_keys(ByteView base_key, std::uint64_t kid);

[[nodiscard]] Bytes sframe_encode_header(std::uint64_t kid, std::uint64_t counter);
[[nodiscard]] std::optional<SFrameHeader> sframe_decode_header(ByteView frame);

/// A counter must never repeat under one key.
[[nodiscard]] Bytes sframe_seal(const SFrameKey& key, std::uint64_t kid, std::uint64_t counter, ByteView payload);

/// The frame's key id is returned, not compared with the one that `key` was derived for.
[[nodiscard]] std::optional<OpenedFrame> sframe_open(const SFrameKey& key, ByteView frame);

/// Tries the keys in order.
[[nodiscard]] std::optional<OpenedFrame> sframe_open_any(std::span<const SFrameKey> keys, ByteView frame);

}  // namespace tvq::call
