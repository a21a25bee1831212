/*
 * Splits datagrams into relay frames and puts them together again, with sizes around the limits,
 * malformed frames, mixed arrivals and reused sequence numbers. The assembler gives nothing until
 * the last missing chunk of a datagram arrives and then returns it whole, so the tests look at the
 * result of each call.
 */
#include "tvq-call/media/relay_frames.hpp"

#include <ranges>

#include <gmock/gmock.h>

namespace tvq::call {
namespace {

using testing::IsEmpty;

Bytes pattern(std::size_t size, std::uint8_t salt) {
  Bytes bytes(size);
  // Bytes 1100 apart differ, as 1100 * 13 is 220 modulo 256, so a chunk put in the wrong place
  // changes the result.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + salt);
  return bytes;
}

TEST(RelayFrames, DatagramsComeBackWholeInAnyOrderOfTheirChunks) {
  for (const std::size_t size : {1U, 1173U, 1174U, 2200U, 2201U, 4400U}) {
    const Bytes datagram = pattern(size, static_cast<std::uint8_t>(size));
    const std::vector<Bytes> frames = split_datagram(7, datagram);
    // Up to 1173 bytes fit one frame. Beyond that a chunk carries up to 1100, so 1174 and 2200
    // bytes take two frames and 2201 take three.
    EXPECT_EQ(frames.size(), size <= 1173 ? 1U : (size + 1099) / 1100) << size;
    for (const bool reversed : {false, true}) {
      DatagramAssembler assembler;
      std::vector<std::optional<Bytes>> out;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        out.push_back(assembler.reassemble(frames[reversed ? frames.size() - 1 - i : i]));
      }
      EXPECT_EQ(out.back(), datagram) << size;
      EXPECT_TRUE(std::ranges::all_of(out | std::views::take(out.size() - 1), [](const auto& o) { return !o; }));
    }
  }
  EXPECT_THAT(split_datagram(1, {}), IsEmpty());
  EXPECT_THAT(split_datagram(1, Bytes(max_relayed_datagram + 1)), IsEmpty());
}

TEST(RelayFrames, MalformedFramesGiveNothing) {
  DatagramAssembler assembler;
  for (const Bytes& frame : {Bytes{}, Bytes{0x02, 1, 2}, Bytes{0x01, 0, 1}, Bytes{0x01, 0, 1, 0x00, 9},
                             Bytes{0x01, 0, 1, 0x22, 9}, Bytes{0x01, 0, 1, 0x05, 9}, Bytes{0x01, 0, 1, 0x15, 9}}) {
    EXPECT_FALSE(assembler.reassemble(frame)) << frame.size();
  }
  EXPECT_EQ(assembler.reassemble(Bytes{0x00}), Bytes{}) << "an empty whole frame is an empty datagram";
}

TEST(RelayFrames, InterleavedDatagramsAndLostChunksDoNotMix) {
  DatagramAssembler assembler;
  const Bytes first = pattern(2000, 1), second = pattern(3000, 2);
  const std::vector<Bytes> a = split_datagram(1, first), b = split_datagram(2, second);
  EXPECT_FALSE(assembler.reassemble(a[0]));
  EXPECT_FALSE(assembler.reassemble(b[0]));
  EXPECT_FALSE(assembler.reassemble(b[2]));
  EXPECT_EQ(assembler.reassemble(a[1]), first);
  EXPECT_EQ(assembler.reassemble(b[1]), second);

  // A datagram that lost a chunk is gone for good when its number comes round again.
  const Bytes lost = pattern(2000, 3), later = pattern(2000, 4);
  EXPECT_FALSE(assembler.reassemble(split_datagram(5, lost)[0]));
  for (std::uint32_t seq = 6; seq < 65'536 + 5; ++seq) {
    // 1174 bytes is the smallest size that needs two frames. The loop uses each 16-bit number
    // except 5 once, ending with 65'540, which wraps to 4.
    const std::vector<Bytes> frames = split_datagram(static_cast<std::uint16_t>(seq), Bytes(1174));
    EXPECT_FALSE(assembler.reassemble(frames[0]));
    ASSERT_TRUE(assembler.reassemble(frames[1]));
  }
  const std::vector<Bytes> again = split_datagram(5, later);
  // The second chunk goes first: if chunk 0 of lost were still kept, this call would complete a
  // mix of both datagrams.
  EXPECT_FALSE(assembler.reassemble(again[1]));
  EXPECT_EQ(assembler.reassemble(again[0]), later);
}

}  // namespace
}  // namespace tvq::call
