/*
 * Encodes frames, splits byte streams back into frames and checks what happens to bodies and
 * lengths that do not fit. `split_frames` works on the stream and keeps an unfinished tail in the
 * caller's buffer, while `MeshFrame::decode` takes one frame without its length. A bad body costs
 * that one frame; a bad length ends the stream.
 */
#include "tvq-mesh/frame.hpp"

#include "mesh_fixture.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::mesh {
namespace {

using tvq::test::filled;

/// A frame on the wire with this kind byte and body.
Bytes framed(std::uint8_t kind, ByteView body) {
  WireWriter out;
  // The length counts the kind byte and the body but not its own four bytes: a body of 9 bytes is
  // sent with length 10.
  out.u32(static_cast<std::uint32_t>(body.size() + 1)).u8(kind).raw(body);
  return to_bytes(out.view());
}

// The stated counts are separate from the entries really written, so a body can claim more than it
// holds. The third list is empty.
Bytes summary_body(std::uint16_t stated_tags, std::size_t tags, std::uint16_t stated_ids, std::size_t ids) {
  WireWriter out;
  out.raw(filled<NodeId>(1)).u16(stated_tags);
  for (std::size_t i = 0; i < tags; ++i) out.raw(filled<DestinationTag>(2));
  out.u16(stated_ids);
  for (std::size_t i = 0; i < ids; ++i) out.raw(filled<ContentId>(3));
  out.u16(0);
  return to_bytes(out.view());
}

std::optional<MeshFrame> decode(std::uint8_t kind, ByteView body) {
  // Skips the four length bytes, as `decode` starts at the kind byte.
  return MeshFrame::decode(ByteView{framed(kind, body)}.subspan(4));
}

TEST(MeshFrameTest, RoundTripsEveryKind) {
  const std::vector<MeshFrame> frames{frame::Summary{filled<NodeId>(1),
                                                     {filled<DestinationTag>(2)},
                                                     {filled<ContentId>(3)},
                                                     {{filled<BundleId>(4), filled<AckToken>(5)}}},
                                      frame::Bundle{Bytes(300, std::uint8_t{7})},
                                      frame::Ack{filled<BundleId>(4), filled<AckToken>(5)},
                                      frame::Flood{3, Bytes(10, std::uint8_t{1})},
                                      frame::Ping{0x0102030405060708},
                                      frame::Pong{9},
                                      frame::Local{Bytes(frame::Local::max_size, std::uint8_t{2})}};
  Bytes buffer;
  const Bytes stream = [&] {
    Bytes all;
    for (const MeshFrame& frame : frames) append(all, encode_mesh_frame(frame));
    return all;
  }();
  // One frame split over many reads, and many in one read, come out the same.
  std::vector<MeshFrame> out;
  // The same buffer is passed each time, since it carries the start of a frame that the next read
  // completes. The last read is shorter, hence the minimum.
  for (std::size_t at = 0; at < stream.size(); at += 7001) {
    const auto some =
        split_frames(buffer, ByteView{stream}.subspan(at, std::min<std::size_t>(7001, stream.size() - at)));
    ASSERT_TRUE(some);
    out.insert(out.end(), some->begin(), some->end());
  }
  EXPECT_EQ(out, frames);
  // Anything left here would be bytes that no frame had claimed.
  EXPECT_TRUE(buffer.empty());
}

TEST(MeshFrameTest, BodiesTooShortOrTooLongAreSkipped) {
  struct Case {
    std::uint8_t kind;
    Bytes body;
    bool decodes;
  };
  // Kinds 0 and 8 lie just outside the known ones. A body that is too short fails: 31 bytes for
  // kind 3, or five ids stated and four present. Extra bytes at the end are ignored, as 11 bytes
  // for kind 5 show, but kind 7 has an upper limit.
  const std::vector<Case> cases{
      {0, Bytes(9, std::uint8_t{}), false},
      {8, Bytes(9, std::uint8_t{}), false},
      {1, summary_body(300, 300, 0, 0), true},
      {1, summary_body(0, 0, 5, 4), false},
      {3, Bytes(31, std::uint8_t{}), false},
      {3, Bytes(40, std::uint8_t{}), true},
      {4, {}, false},
      {4, Bytes(1, std::uint8_t{}), true},
      {5, Bytes(7, std::uint8_t{}), false},
      {5, Bytes(11, std::uint8_t{}), true},
      {7, Bytes(frame::Local::max_size, std::uint8_t{}), true},
      {7, Bytes(frame::Local::max_size + 1, std::uint8_t{}), false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(decode(test.kind, test.body).has_value(), test.decodes) << int{test.kind} << " " << test.body.size();
  }
  const auto summary = decode(1, summary_body(300, 300, 0, 0));
  // All 300 stated tags are there, and the list is cut to its limit without refusing the frame.
  EXPECT_EQ(std::get<frame::Summary>(*summary).wanted.size(), frame::Summary::max_wanted);

  WireWriter ping;
  ping.u64(42).u16(0xffff);
  EXPECT_EQ(std::get<frame::Ping>(*decode(5, ping.view())).value, 42);
  EXPECT_EQ(std::get<frame::Flood>(*decode(4, Bytes(1, std::uint8_t{5}))), (frame::Flood{5, {}}));

  // A frame that does not decode leaves the stream going.
  Bytes buffer;
  // The first frame states five ids and holds four. Its length still tells where the next frame
  // starts, so the Pong behind it comes out.
  const auto frames =
      split_frames(buffer, concat(framed(1, summary_body(0, 0, 5, 4)), framed(6, Bytes(8, std::uint8_t{}))));
  ASSERT_TRUE(frames);
  EXPECT_EQ(*frames, std::vector<MeshFrame>{frame::Pong{0}});
}

// With a wrong length there is no telling where the next frame begins, so the whole call fails.
// Length 0 leaves no room even for the kind byte.
TEST(MeshFrameTest, LengthsOutsideTheLimitCorruptTheStream) {
  for (const std::uint32_t length : {0u, 65'537u, 0xffffffffu}) {
    Bytes buffer;
    WireWriter out;
    out.u32(length);
    // Only the four length bytes are given: the refusal does not wait for a body.
    EXPECT_FALSE(split_frames(buffer, out.view())) << length;
  }
  Bytes buffer;
  // One byte less than the limit, because the kind byte counts too; this is the longest frame
  // accepted.
  const auto largest = split_frames(buffer, framed(2, Bytes(max_frame_length - 1, std::uint8_t{1})));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 1);
}

TEST(MeshFrameTest, LongListsAreCutWhenWritten) {
  // 2000 ids are more than `max_held`, and the writer drops the rest, so the frame it makes still
  // decodes.
  frame::Summary summary{.node = filled<NodeId>(1), .held = std::vector(2000, filled<ContentId>(3))};
  const Bytes encoded = encode_mesh_frame(summary);
  const auto decoded = MeshFrame::decode(ByteView{encoded}.subspan(4));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<frame::Summary>(*decoded).held.size(), frame::Summary::max_held);
  // Four bytes of length, one of kind, eight of node, then a two-byte count before each of the
  // three lists; only the ids of 16 bytes fill one.
  EXPECT_EQ(encoded.size(), 4 + 1 + 8 + 2 + 2 + 16 * frame::Summary::max_held + 2);
}

}  // namespace
}  // namespace tvq::mesh
