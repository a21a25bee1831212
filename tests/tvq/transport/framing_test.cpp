/*
 * Checks the framing of messages on a byte stream: a four-byte big-endian length and then the
 * body. The reader keeps incomplete input between pushes and returns the bodies that each push
 * completes, so the cuts must not matter.
 */
#include "tvq/transport/framing.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq::messaging {
namespace {

using test::unhex;

TEST(Framing, FindsTheMessagesHoweverTheStreamIsCut) {
  const std::vector<Bytes> messages{to_bytes("abcde"), {}, Bytes(300, 7), to_bytes("z")};
  Bytes stream;
  for (const Bytes& message : messages) append(stream, encode_frame(message));
  EXPECT_TRUE(starts_with(stream, unhex("00000005 6162636465 00000000")));

  // The steps run from single bytes, which split even the lengths, to the whole stream in one
  // push.
  for (std::size_t step = 1; step <= stream.size(); ++step) {
    FrameReader reader;
    std::vector<Bytes> found;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      const auto bodies = reader.push(ByteView{stream}.subspan(at, std::min(step, stream.size() - at))).value();
      found.insert(found.end(), bodies.begin(), bodies.end());
    }
    ASSERT_EQ(found, messages) << step;
  }
}

TEST(Framing, AnOversizedLengthEndsTheStream) {
  FrameReader reader;
  // 0x00100000 equals max_frame_size and is still allowed. The length alone completes no message.
  EXPECT_TRUE(reader.push(unhex("00100000")).value().empty());
  EXPECT_EQ(reader.push(Bytes(max_frame_size)).value().size(), 1U);

  // The complete message in front is not delivered, because the push fails as a whole.
  EXPECT_EQ(reader.push(unhex("00000001 61 00100001")).error(), DecodeError::TooLong);
  // The error stays: after a bad length the start of the next frame cannot be known, so even a
  // good frame is refused.
  EXPECT_EQ(reader.push(encode_frame("fine")).error(), DecodeError::TooLong);
}

}  // namespace
}  // namespace tvq::messaging
