/*
 * Two sessions hold the same pair of keys in opposite roles, so what one seals the other opens,
 * and each result is compared with success or with one expected error. Packets are numbered from 0
 * in every test because both sessions are made anew. Packets meant to arrive late are sealed early
 * and kept, as sealing and opening both move a session's state on.
 */
#include "tvq/session/session.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

using enum SessionError;

struct SessionTest : testing::Test {
  Bytes next() { return sender.seal(to_bytes("hello")).packet; }

  std::optional<SessionError> open(ByteView packet) {
    const auto opened = receiver.open(packet);
    return opened ? std::nullopt : std::optional{opened.error()};
  }

  static constexpr std::nullopt_t accepted = std::nullopt;
  Secret<32> forth = test::filled<Secret<32>>(1);
  Secret<32> back = test::filled<Secret<32>>(2);
  Session sender{Suite::ChaCha20Poly1305, forth, back, 0x0102030405060708};
  Session receiver{Suite::ChaCha20Poly1305, back, forth, 9};
};

TEST_F(SessionTest, KeepsItsWireFormat) {
  const Bytes first = next();
  sender.next_send_key();
  // The digest comes from a second implementation.
  EXPECT_EQ(crypto::blake3(first, next()).hex(), "b9db8fd33ea55635d206f88517640ee5c8a12caef04b6e7dd78f645102207c91");
}

TEST_F(SessionTest, PadsWithZerosToAFewSizes) {
  for (const auto& [size, padded] :
       {std::pair{0U, 64U}, {64, 64}, {65, 128}, {1025, 1180}, {1180, 1180}, {1181, 1181}}) {
    Bytes plaintext(size, 7);
    const Bytes packet = sender.seal(plaintext).packet;
    // The receiver hands the padding back with the text, so the expected value grows by the same
    // zeros.
    plaintext.resize(padded);
    EXPECT_EQ(packet.size(), Session::header_size + padded + crypto::tag_size);
    EXPECT_EQ(receiver.open(packet).value().plaintext, plaintext);
  }
}

TEST_F(SessionTest, AcceptsEachPacketOnceWithinTheWindow) {
  std::vector<Bytes> packets(4001);
  std::ranges::generate(packets, [this] { return next(); });
  // Only 900 packets are shuffled, so whatever the order, none falls further behind the newest
  // than the window reaches.
  const auto shuffled = std::span{packets}.first(900);
  test::SeededRandom{}.shuffle(shuffled);

  for (const Bytes& packet : shuffled) ASSERT_EQ(open(packet), accepted);
  for (const Bytes& packet : shuffled) ASSERT_EQ(open(packet), Replayed);

  EXPECT_EQ(open(packets[2000]), accepted);
  // The newest number is 2000: 976 is 1024 behind and counts as seen though it never came, while
  // 977, 1023 behind, is still open.
  EXPECT_EQ(open(packets[976]), Replayed);
  EXPECT_EQ(open(packets[977]), accepted);
  EXPECT_EQ(open(packets[977]), Replayed);
  // After a jump beyond its width the window starts afresh.
  EXPECT_EQ(open(packets[4000]), accepted);
  EXPECT_EQ(open(packets[2977]), accepted);
}

TEST_F(SessionTest, DamageChangesNothing) {
  const Bytes packet = next();
  for (std::size_t at = 0; at < packet.size(); ++at) {
    Bytes damaged = packet;
    damaged[at] ^= 1;
    EXPECT_EQ(open(damaged), DecryptFailed) << at;
  }
  EXPECT_EQ(open(Bytes(10, 2)), Truncated);
  // The phase byte at offset 10 is judged before the full length: 2 is no phase, while 18 zeros
  // get past it and fail on length.
  EXPECT_EQ(open(Bytes(18, 2)), BadKeyPhase);
  EXPECT_EQ(open(Bytes(18, 0)), Truncated);
  EXPECT_EQ(open(Bytes(19, 0)), DecryptFailed);
  EXPECT_EQ(open(receiver.seal({}).packet), DecryptFailed) << "its own packet, reflected";
  EXPECT_EQ(open(packet), accepted);
}

TEST_F(SessionTest, FollowsKeyChangesAndKeepsOneOldKey) {
  const Bytes overtaken = next();
  const Bytes long_overtaken = next();
  Session stuck = sender;

  sender.next_send_key();
  EXPECT_EQ(open(next()), accepted);
  EXPECT_EQ(open(overtaken), accepted);
  (void)stuck.seal({});
  // The copy's number 2 was thrown away, so this is number 3 under the old key, above the number 2
  // that began the new one.
  EXPECT_EQ(open(stuck.seal({}).packet), DecryptFailed) << "the old key is good for old numbers only";
  EXPECT_EQ(open(next()), accepted);

  sender.next_send_key();
  EXPECT_EQ(open(next()), accepted);
  // Number 1 was never opened, but its key is now two changes old.
  EXPECT_EQ(open(long_overtaken), DecryptFailed);
}

TEST_F(SessionTest, ChangesItsKeyByItself) {
  for (std::uint64_t i = 1; i < Session::packets_per_key; ++i) (void)sender.seal({});
  const Bytes last = next();
  const Bytes first_of_next = next();

  constexpr std::size_t phase_offset = 10;
  EXPECT_EQ(last[phase_offset], 0);
  EXPECT_EQ(first_of_next[phase_offset], 1);
  EXPECT_EQ(receiver.open(first_of_next).value().number, Session::packets_per_key);
  EXPECT_EQ(open(last), accepted);
}

}  // namespace
}  // namespace tvq
