/*
 * Tests what the sharing side promises: each chunk it serves can be proven against the file's
 * root, and a file that cannot be shared or has changed is refused. The fixture's share() writes
 * contents to one fixed path and shares that file, so a test can alter the file afterwards behind
 * the open SharedFile. The Merkle tree is tested alone first, since the proofs of the later tests
 * rest on it.
 */
#include "tvq/content/shared_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

using files::chunk_size;

const auto file_key = test::filled<FileKey>(7);

class SharedFileTest : public testing::Test {
 protected:
  SharedFile share(ByteInput contents, const std::optional<FileKey>& key) {
    test::write_file(path, contents);
    return SharedFile::from_file(FileSource::open(path).value(), key).value();
  }

  test::TempDir dir;
  // Built from dir, so it must be declared after it.
  std::filesystem::path path = dir / "shared";
};

TEST(MerkleTree, ProvesEachLeafAtItsPlaceAndNothingElse) {
  std::vector<Hash> leaves;
  for (std::uint64_t count = 1; count <= 13; ++count) {
    // The list grows by one leaf each round, which covers trees of 1 to 13 leaves, full and
    // lopsided. The hashes only need to differ from each other.
    leaves.push_back(files::leaf_hash(count, {}));
    const auto tree = MerkleTree::from_leaves(leaves);
    for (std::uint64_t index = 0; index < count; ++index) {
      auto proof = tree.proof(index);
      // The same proof must fail at every other place, including one past the end.
      for (std::uint64_t claimed = 0; claimed <= count; ++claimed) {
        EXPECT_EQ(MerkleTree::verify_proof(tree.root(), count, claimed, leaves[index], proof), claimed == index);
      }
      EXPECT_FALSE(MerkleTree::verify_proof(tree.root(), count, index, Hash{}, proof));
      // A proof with one hash too many is refused, so surplus entries are not skipped.
      proof.emplace_back();
      EXPECT_FALSE(MerkleTree::verify_proof(tree.root(), count, index, leaves[index], proof));
    }
    // With a single leaf the root is that leaf and the proof is empty. In larger trees this must
    // fail, or the root could pass as a chunk's hash.
    EXPECT_EQ(MerkleTree::verify_proof(tree.root(), count, 0, tree.root(), {}), count == 1);
  }
}

TEST_F(SharedFileTest, HasTheIdThatASecondImplementationGives) {
  EXPECT_EQ(share(Bytes(2 * chunk_size + 5, 'a'), file_key).meta().file_id().hex(),
            "bb1e858747cd09d502f567cab51478ab388601477247f0b538fd5a91ee177b70");
}

TEST_F(SharedFileTest, ServesProvenChunksThatDecryptToTheFile) {
  // An empty file still has one chunk, and a full chunk brings no empty one after it.
  for (const auto& [size, chunks] : {std::pair{0U, 1U}, {chunk_size, 1}, {chunk_size + 1, 2}}) {
    const Bytes contents = test::SeededRandom{}.bytes(size);
    const SharedFile file = share(contents, file_key);
    ASSERT_EQ(file.meta().chunk_count(), chunks);
    Bytes joined;
    for (std::uint64_t index = 0; index < chunks; ++index) {
      auto [data, proof] = file.chunk_with_proof(index).value();
      // Leaves are hashes of the encrypted data, so the proof is checked before chunk_cipher
      // decrypts the data in place.
      EXPECT_TRUE(MerkleTree::verify_proof(file.meta().root, chunks, index, files::leaf_hash(index, data), proof));
      files::chunk_cipher(file_key, index, data);
      append(joined, data);
    }
    EXPECT_EQ(joined, contents);
  }
  EXPECT_EQ(share("plain", std::nullopt).read_chunk(0), to_bytes("plain"));
}

TEST_F(SharedFileTest, ServesNoChunkThatChangedAfterSharing) {
  Bytes contents(3 * chunk_size, 'a');
  const SharedFile file = share(contents, file_key);
  // Changes the first byte of chunk 1 and shortens chunk 2 by one byte; chunk 0 is untouched and
  // must still be served.
  contents[chunk_size] = 'b';
  contents.pop_back();
  test::write_file(path, contents);
  EXPECT_TRUE(file.chunk_with_proof(0));
  EXPECT_FALSE(file.chunk_with_proof(1));
  EXPECT_FALSE(file.chunk_with_proof(2));
}

TEST_F(SharedFileTest, AnIndexCannotWrapAroundToTheStart) {
  // If the chunk size is 65536 or a larger power of two, this index times the chunk size is 0 in
  // 64 bits, the offset of the first chunk.
  constexpr std::uint64_t wraps = std::uint64_t{1} << 48;
  const SharedFile file = share("private", file_key);
  EXPECT_FALSE(file.chunk_with_proof(1));
  EXPECT_FALSE(file.chunk_with_proof(wraps));
  // At this level reading past the end succeeds with no bytes; the refusal above comes from
  // SharedFile.
  EXPECT_EQ(FileSource::open(path).value()->read_chunk(wraps), Bytes{});
  EXPECT_FALSE(FileSink::reopen(path).value()->write_chunk(wraps, bytes_of("x")));
  EXPECT_EQ(test::read_file(path), to_bytes("private"));
}

TEST_F(SharedFileTest, RefusesWhatCannotBeShared) {
  // Opening a pipe for reading normally waits for a writer, so the refusal must come without
  // blocking.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  test::write_file(path, "");
  // The last name has a zero byte inside and is 11 bytes long. Read as a C string it would end at
  // "shared", a file that exists here.
  for (const auto& other : {dir / "pipe", dir / "missing", dir.path(), dir / std::string("shared\0.png", 11)}) {
    EXPECT_FALSE(FileSource::open(other)) << other;
  }
  EXPECT_FALSE(FileSink::reopen(dir / "missing"));

  // Opening works at this size; only from_file compares it with the limit, one byte below.
  std::filesystem::resize_file(path, files::max_size + 1);
  EXPECT_EQ(SharedFile::from_file(FileSource::open(path).value(), file_key).error(), std::errc::file_too_large);
}

}  // namespace
}  // namespace tvq
