// What sealing gives back to the allocator holds nothing of the plaintext. A program of its own, since it replaces
// the deallocation of the whole program to look at a block before it goes.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/session/session.hpp"

// A sanitizer's allocator keeps its own deallocation.
#if !defined(__SANITIZE_ADDRESS__) && !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define TAVRIN_WATCHES_DELETE 1

namespace {

/// The block to look at, and what it held when it was given back.
const void* watched = nullptr;
std::size_t watched_size = 0;
std::vector<std::uint8_t> given_back;

void look_at(void* block) {
  if (block == nullptr || block != watched) return;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  given_back.assign(bytes, bytes + watched_size);
  watched = nullptr;
}

}  // namespace

// The standard library's `new` takes its memory from `malloc`.
void operator delete(void* block) noexcept {
  look_at(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  look_at(block);
  std::free(block);
}
#endif

namespace tvq {
namespace {

TEST(SealWipe, ReachesWhatAShorterPlaintextLeftBehindInItsBuffer) {
#ifndef TAVRIN_WATCHES_DELETE
  GTEST_SKIP() << "a sanitizer's allocator keeps its own deallocation";
#else
  Session sender{Suite::ChaCha20Poly1305, test::filled<Secret<32>>(1), test::filled<Secret<32>>(2), 7};
  Bytes plaintext(64, 0xAB);
  plaintext.resize(8);
  watched = plaintext.data();
  watched_size = plaintext.capacity();
  (void)sender.seal(std::move(plaintext));
  ASSERT_EQ(given_back.size(), watched_size);
  EXPECT_EQ(std::ranges::count(given_back, 0xAB), 0);
#endif
}

}  // namespace
}  // namespace tvq
