/*
 * Names a shared file by a hash and writes and reads its manifest, where a leading tag tells
 * whether a file key follows the root.
 */
#include "tvq/foundation/file_meta.hpp"

#include "tvq/foundation/crypto/hash.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t tag_plain = 1;
constexpr std::uint8_t tag_keyed = 2;

}  // namespace

FileId FileMeta::file_id() const {
  // The key is left out, so a file's id can be computed without it.
  return crypto::blake3<FileId>("tvq/v1/file", big_endian(size), big_endian(std::uint64_t{files::chunk_size}), root);
}

void FileMeta::encode(WireWriter& out) const {
  out.u8(key ? tag_keyed : tag_plain).u64(size).u32(files::chunk_size).raw(root);
  if (key) out.raw(*key);
}

Decoded<FileMeta> FileMeta::decode(WireReader& in) {
  FileMeta meta;
  TVQ_TRY(tag, in.u8());
  if (tag != tag_plain && tag != tag_keyed) return std::unexpected(DecodeError::Malformed);
  TVQ_ASSIGN(meta.size, in.u64());
  if (meta.size > files::max_size) return std::unexpected(DecodeError::Malformed);
  // The chunk size is written out but must equal ours, since `chunk_count` and `chunk_length` work
  // with that constant alone.
  TVQ_CHECK(in.expect(big_endian(files::chunk_size)));
  TVQ_ASSIGN(meta.root, in.fixed<Hash>());
  if (tag == tag_keyed) TVQ_ASSIGN(meta.key, in.fixed<FileKey>());
  return meta;
}

}  // namespace tvq
