/*
 * Turns a payload into an encrypted backup file and back. A random data key encrypts the payload
 * in chunks, and a key derived from the backup secret and a random salt wraps that data key in the
 * header. Opening unwraps the data key first, which tells a wrong secret from damaged chunks, and
 * returns a payload only once the final chunk has been verified.
 */
#include "tvq/storage/backup_file.hpp"

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::backup {
namespace {

using crypto::AeadKey;
using DataKey = Secret<32>;
using WrappedKey = FixedBytes<DataKey::size() + crypto::tag_size, struct WrappedKeyTag>;
using NoncePrefix = FixedBytes<7, struct NoncePrefixTag>;

constexpr std::string_view magic = "TVBK";
constexpr std::uint8_t version = 2;
constexpr std::size_t chunk_size = 1'048'576;
// The nonce holds a 32-bit index, so a further chunk would repeat the nonce of chunk 0.
constexpr std::uint64_t max_chunks = std::uint64_t{1} << 32;

// Changing any of these changes the key that a given passcode and salt produce.
constexpr crypto::Argon2Cost passcode_cost{.memory_kib = 19'456, .passes = 2, .lanes = 1};
constexpr std::size_t min_passcode_salt = 8;

/// Every chunk is bound to all of it.
struct Header {
  BackupKind kind{};
  Salt salt;
  WrappedKey wrapped_key;
  NoncePrefix nonce_prefix;

  // Decoding must read the fields in this order, and the part from wrap_ad is also what the
  // wrapped key is bound to.
  [[nodiscard]] Bytes encode() const { return concat(wrap_ad(kind, salt), wrapped_key, nonce_prefix); }

  static Decoded<Header> decode(WireReader& in) {
    TVQ_CHECK(in.expect(magic));
    TVQ_CHECK(in.expect_u8(version));
    TVQ_TRY(kind, in.u8());
    TVQ_TRY(salt, in.fixed<Salt>());
    TVQ_TRY(wrapped_key, in.fixed<WrappedKey>());
    TVQ_TRY(nonce_prefix, in.fixed<NoncePrefix>());
    return Header{BackupKind{kind}, salt, wrapped_key, nonce_prefix};
  }

  /// The position keeps chunks from being reordered, and the flag keeps the file from being cut between two.
  [[nodiscard]] crypto::Nonce chunk_nonce(std::uint64_t index, bool is_last) const {
    // Seven bytes of prefix, four of index and one of flag fill the twelve. Chunk 2, if last, ends
    // in 00 00 00 02 01.
    crypto::Nonce nonce{};
    const auto after_prefix = std::ranges::copy(nonce_prefix, nonce.begin()).out;
    std::ranges::copy(big_endian(static_cast<std::uint32_t>(index)), after_prefix);
    nonce.back() = is_last ? 1 : 0;
    return nonce;
  }
};

}  // namespace

std::expected<Bytes, BackupError> seal(ByteView payload, const BackupSecret& secret, RandomSource& random) {
  // An empty payload still gets one chunk, so that there is a final flag to verify. 1,048,576
  // bytes make one chunk and 1,048,577 make two.
  const std::uint64_t chunks = payload.empty() ? 1 : (payload.size() - 1) / chunk_size + 1;
  if (chunks > max_chunks) return std::unexpected(BackupError::NotABackup);

  Header header{.kind = secret.kind, .salt = random.draw<Salt>(), .nonce_prefix = random.draw<NoncePrefix>()};
  const auto data_key = random.draw<DataKey>();
  TVQ_TRY(wrapping_key, kek(secret, header.kind, header.salt));
  // The fresh salt gives each file its own wrapping key, which encrypts just this one data key;
  // that is why the nonce can be constant.
  AeadKey::chacha20_poly1305(wrapping_key)
      .seal_into({}, wrap_ad(header.kind, header.salt), data_key, header.wrapped_key);

  const auto cipher = AeadKey::chacha20_poly1305(data_key);
  const Bytes head = header.encode();
  WireWriter out{head.size() + payload.size() + chunks * (sizeof(std::uint32_t) + crypto::tag_size)};
  out.raw(head);
  for (std::uint64_t index = 0; index < chunks; ++index) {
    const ByteView piece = payload.first(std::min(chunk_size, payload.size()));
    // Must come before sealing: what is left of the payload decides whether this piece is flagged
    // as last.
    payload = payload.subspan(piece.size());
    const Bytes sealed = cipher.seal(header.chunk_nonce(index, payload.empty()), head, piece);
    out.u32(static_cast<std::uint32_t>(sealed.size())).raw(sealed);
  }
  return out.take();
}

std::expected<SecretBytes, BackupError> open(ByteView file, const BackupSecret& secret) {
  WireReader in{file};
  TVQ_TRY_OR(header, std::unexpected(BackupError::NotABackup), Header::decode(in));
  // Taken before any chunk is read, while the consumed bytes are exactly the header.
  const ByteView head = in.consumed();

  TVQ_TRY(wrapping_key, kek(secret, header.kind, header.salt));
  DataKey data_key;
  // An altered kind, salt or wrapped key also fails as a wrong secret; an altered nonce prefix
  // shows up only at the first chunk.
  if (!AeadKey::chacha20_poly1305(wrapping_key)
           .open_into({}, wrap_ad(header.kind, header.salt), header.wrapped_key, data_key)) {
    return std::unexpected(BackupError::WrongSecret);
  }

  const auto cipher = AeadKey::chacha20_poly1305(data_key);
  const std::unexpected damaged{BackupError::BackupTruncated};
  SecretBytes payload;
  payload.reserve(in.remaining());
  for (std::uint64_t index = 0; index < max_chunks; ++index) {
    TVQ_TRY_OR(length, damaged, in.u32());
    TVQ_TRY_OR(sealed, damaged, in.raw(length));
    // The chunk has been read by now, so the reader's end stands for the last flag. If whole
    // chunks were cut off, the new last one was sealed with flag 0, is opened with 1 and fails.
    TVQ_TRY_OR(piece, damaged, cipher.open<SecretBytes>(header.chunk_nonce(index, in.at_end()), head, sealed));
    append(payload, piece);
    if (in.at_end()) return payload;
  }
  return std::unexpected(BackupError::NotABackup);
}

std::expected<Secret<32>, BackupError> kek(const BackupSecret& secret, BackupKind kind, const Salt& salt) {
  // When opening, the kind comes from the file, so a transfer secret is refused for a recovery
  // file before any key is derived.
  if (secret.kind != kind) return std::unexpected(BackupError::WrongSecret);
  return crypto::hkdf32(salt, secret.value,
                        kind == BackupKind::Transfer ? "tvq/v2/backup-kek/transfer" : "tvq/v2/backup-kek/recovery");
}

Bytes wrap_ad(BackupKind kind, const Salt& salt) {
  return WireWriter{}.raw(magic).u8(version).u8(std::to_underlying(kind)).raw(salt).take();
}

std::optional<Secret<32>> passcode_kek(ByteInput passcode, ByteInput salt) {
  // Argon2 implementations commonly demand at least 8 bytes of salt. A 5-byte salt grows to 20,
  // while one of 8 or more is used unchanged.
  const std::string_view padding = salt.size() < min_passcode_salt ? "tavrin-passcode" : "";
  return crypto::argon2id(passcode, concat(salt, padding), passcode_cost);
}

}  // namespace tvq::backup
