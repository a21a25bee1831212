// The swarm's messages, proofs, pieces and chunks.
#include <gmock/gmock.h>

#include "support/call/signing.hpp"
#include "support/fixtures.hpp"
#include "tvq-call/swarm/pieces.hpp"

namespace tvq::call {
namespace {

using test::base_key;
using test::meeting;
using test::unhex;

// Throws, and so fails the test, when the message does not decode or decodes to something other
// than a piece.
SwarmPiece piece_in(const Bytes& message) { return std::get<SwarmPiece>(swarmwire::decode(message).value()); }

// The size also seeds the random payload, so two sizes give two different segments under the same
// id. The test of stated totals relies on that when it sends 20,001 bytes under the id of 20,000.
Segment segment_of(std::size_t size, SegmentSeq seq = 7) {
  return sign_segment(test::call_identity(1), meeting, {seq, 2}, test::SeededRandom{size}.bytes(size));
}

TEST(SwarmWire, LayoutsAndLimits) {
  // Stands for both 96-byte tails below: a 32-byte hash or secret followed by a 64-byte signature,
  // all 0xAA.
  const Bytes proof(96, 0xAA);
  const SegmentHeader header{{7, 3}, test::filled<Hash>(0xAA), test::filled<Signature>(0xAA)};
  // Durations travel as 16-bit milliseconds: 300 ms is 012c, while 70 s is 70,000 ms and is capped
  // at ffff, 65,535. A SwarmHave entry takes five bytes, four for the sequence number and one
  // more.
  const std::pair<SwarmMessage, Bytes> cases[] = {
      {SwarmHave{{{1, 5}, {258, 0xFF}}, 70s}, unhex("0a01 02 0000000105 00000102ff ffff")},
      {SwarmWant{{7, 3}}, unhex("0a02 00000007 03")},
      {SwarmRefuse{{7, 0}, RefuseReason::NotHeld, 300ms}, unhex("0a03 00000007 00 02 012c")},
      {SwarmPiece{header, 1, 2, 9, {}}, concat(unhex("0a04 00000007 03 0001 0002 00000009"), proof)},
      {KeyFrame{2, 3, test::filled<Secret<32>>(0xAA), header.signature},
       concat(unhex("0a05 00000002 0000000000000003"), proof)},
  };
  for (const auto& [message, bytes] : cases) {
    EXPECT_EQ(swarmwire::encode(message), bytes);
    // The decoded message is compared through its bytes, because the capped 70 s cannot come back
    // as 70 s.
    EXPECT_EQ(swarmwire::encode(swarmwire::decode(bytes).value()), bytes);
    EXPECT_FALSE(swarmwire::decode(ByteView{bytes}.first(bytes.size() - 1)));
  }
  // The encoder drops entries past 32: two bytes of type, one of count, two of duration and 32
  // entries of five bytes make 165.
  EXPECT_EQ(swarmwire::encode(SwarmHave{.entries = std::vector<SwarmHave::Entry>(40)}).size(), 5U * 32 + 5);

  // In order: a wrong first byte, an unknown type, layer 4, a trailing byte, an unknown reason, 33
  // entries, an index equal to the count, a total over the limit and a payload over the limit. The
  // 33 entries come with all their bytes (33 * 5 + 2 = 167), so the count alone is at fault.
  for (const Bytes& bad : {unhex("0902 00000007 03"), unhex("0a06"), unhex("0a02 00000007 04"),
                           unhex("0a02 00000007 03 00"), unhex("0a03 00000007 00 03 0000"),
                           concat(unhex("0a01 21"), Bytes(167)), swarmwire::encode(SwarmPiece{header, 2, 2, 9, {}}),
                           swarmwire::encode(SwarmPiece{header, 0, 65, max_segment_bytes + 1, {}}),
                           swarmwire::encode(SwarmPiece{header, 0, 2, 20'000, Bytes(max_piece_bytes + 1)})}) {
    EXPECT_FALSE(swarmwire::decode(bad)) << hex_encode(bad).substr(0, 30);
  }
}

TEST(SwarmKeys, OnlyTheHostsOwnSegmentsVerifyAndOpen) {
  const CallIdentity host = test::call_identity(1);
  const Segment segment = SwarmSealer(meeting, host, base_key(1), 1).seal_segment({7, 2}, bytes_of("video"));
  // The signature covers the meeting, the sequence number in eight bytes, the layer and the hash
  // of the sealed bytes. The forgeries below each break one of these or the signer.
  EXPECT_TRUE(crypto::ed25519_verify(
      host.public_key(), concat("tavrin-seg|meeting-1|", unhex("0000000000000007 02"), crypto::sha256(segment.sealed)),
      segment.header.signature));
  // 30 is 7 * 4 + 2, so with layers 0 to 3 each id has a counter of its own.
  EXPECT_EQ(sframe_decode_header(segment.sealed).value().counter, 30U);

  SwarmKeyRing ring(meeting, host.public_key());
  ring.install(base_key(1), 1);
  EXPECT_TRUE(ring.verify(segment));
  EXPECT_EQ(ring.open_segment({7, 2}, segment.sealed), to_bytes("video"));
  // The caller states which id it expects, and a payload sealed for another layer does not open
  // under it.
  EXPECT_FALSE(ring.open_segment({7, 1}, segment.sealed));

  std::array forged{segment, segment, segment, sign_segment(host, "other", {7, 2}, segment.sealed),
                    sign_segment(test::call_identity(2), meeting, {7, 2}, segment.sealed)};
  forged[0].sealed.back() ^= 1;
  forged[1].header.id.seq = 8;
  // The hash is made to match the emptied payload, so that only the signature can give this one
  // away.
  forged[2].sealed = {};
  forged[2].header.hash = crypto::sha256({});
  for (const Segment& forgery : forged) EXPECT_FALSE(ring.verify(forgery));
}

TEST(SwarmKeys, TheRingKeepsTwoEarlierKeys) {
  const CallIdentity host = test::call_identity(1);
  SwarmSealer sealer(meeting, host, base_key(1), 1);
  SwarmKeyRing ring(meeting, host.public_key());
  std::vector<Segment> segments;
  for (std::uint8_t epoch = 1; epoch <= 4; ++epoch) {
    KeyFrame frame = sealer.change_key(epoch, test::filled<Secret<32>>(epoch), epoch);
    EXPECT_TRUE(ring.accept_key_frame(frame));
    // The sequence number equals the epoch, which tells the loop below what key sealed the
    // segment.
    segments.push_back(sealer.seal_segment({epoch, 0}, {}));
    // The epoch is no longer the one the frame was signed with, so the ring must refuse it.
    ++frame.epoch;
    EXPECT_FALSE(ring.accept_key_frame(frame));
  }
  for (const auto& [header, sealed] : segments) {
    // After epoch 4 the ring holds keys 2, 3 and 4; the segment of epoch 1 no longer opens.
    EXPECT_EQ(ring.open_segment(header.id, sealed).has_value(), header.id.seq > 1);
  }
}

TEST(SwarmPieces, ReassembleInAnyOrderAndPerSender) {
  // An empty segment still takes one piece, 16,384 bytes fill one exactly and a single byte more
  // needs a second.
  for (const auto& [size, count] :
       {std::pair<std::size_t, std::size_t>{0, 1}, {16'384, 1}, {16'385, 2}, {1 << 20, 64}}) {
    const Segment segment = segment_of(size);
    std::vector<Bytes> messages = split_into_pieces(segment);
    ASSERT_EQ(messages.size(), count);
    test::SeededRandom{}.shuffle(messages);

    PieceAssembler assembler;
    for (const Bytes& message : std::span{messages}.subspan(1)) {
      EXPECT_FALSE(assembler.add_piece(1, 0ms, piece_in(message)));
      // A repeated piece must not count twice: with two pieces, the same one sent twice would
      // otherwise seem to complete the segment.
      EXPECT_FALSE(assembler.add_piece(1, 0ms, piece_in(message)));
    }
    // Pieces from sender 1 do not help sender 2, whose single piece completes only a segment of
    // one.
    EXPECT_EQ(assembler.add_piece(2, 0ms, piece_in(messages[0])).has_value(), count == 1);
    EXPECT_EQ(assembler.add_piece(1, 0ms, piece_in(messages[0])), segment);
  }
}

TEST(SwarmPieces, BufferNoMoreThanTheStatedTotal) {
  PieceAssembler assembler;
  const Bytes payload(max_piece_bytes);
  // The first states far more pieces than its total needs; the others carry a full payload where
  // the total leaves room for 10 bytes and for 1.
  for (const SwarmPiece& lie :
       {SwarmPiece{{}, 0, 65'535, max_segment_bytes, payload}, SwarmPiece{{}, 0, 1, 10, payload},
        SwarmPiece{{}, 1, 2, max_piece_bytes + 1, payload}}) {
    EXPECT_FALSE(assembler.add_piece(1, 0ms, lie));
    EXPECT_EQ(assembler.buffered_bytes(), 0U);
  }

  // Only what came is held: the short last piece of a segment, not the length it states.
  const Segment segment = segment_of(20'000);
  const std::vector<Bytes> messages = split_into_pieces(segment);
  const std::size_t last_piece = 20'000 - max_piece_bytes;
  for (PeerIndex sender = 0; sender < 100; ++sender)
    EXPECT_FALSE(assembler.add_piece(sender, 0ms, piece_in(messages[1])));
  EXPECT_EQ(assembler.buffered_bytes(), PieceAssembler::max_entries * last_piece);

  // A different segment under the same id starts afresh; the newest senders found room.
  EXPECT_FALSE(assembler.add_piece(98, 0ms, piece_in(split_into_pieces(segment_of(20'001))[0])));
  EXPECT_EQ(assembler.add_piece(99, 0ms, piece_in(messages[0])), segment);
  // Sender 0 was displaced by later senders, so its last piece is gone and the first alone
  // completes nothing.
  EXPECT_FALSE(assembler.add_piece(0, 0ms, piece_in(messages[0])));
  // Stale entries make room.
  EXPECT_FALSE(assembler.add_piece(1, PieceAssembler::max_age, piece_in(messages[1])));
  // An entry is stale as soon as its age reaches max_age; only the piece just added, of 3,616
  // bytes, is left.
  EXPECT_EQ(assembler.buffered_bytes(), last_piece);
}

TEST(SwarmPieces, OneSenderCannotCrowdOutAnother) {
  PieceAssembler assembler;
  const Segment segment = segment_of(20'000);
  const std::vector<Bytes> messages = split_into_pieces(segment);
  EXPECT_FALSE(assembler.add_piece(1, 0ms, piece_in(messages[0])));
  const Bytes byte(1);
  for (SegmentSeq seq = 100; seq < 300; ++seq) {
    // Well formed, unlike the lies above: a total one byte over a full piece leaves one byte for
    // the second, so it is buffered.
    const SwarmPiece lie{
        .header = {.id = {seq, 0}}, .index = 1, .count = 2, .total = max_piece_bytes + 1, .payload = byte};
    EXPECT_FALSE(assembler.add_piece(2, 1ms, lie));
  }
  // Sender 1 still has its full first piece; sender 2 keeps one byte for each entry it is allowed,
  // however many it began.
  EXPECT_EQ(assembler.buffered_bytes(), max_piece_bytes + PieceAssembler::max_entries_per_sender);
  EXPECT_EQ(assembler.add_piece(1, 2ms, piece_in(messages[1])), segment);
}

TEST(SwarmChunks, ALayerArrivesWholeOrNotAtAll) {
  // Ahead of the data go four bytes of sequence number, one of layer and one that is 00 on the
  // first chunk and 01 on the one that ends the layer.
  EXPECT_THAT(view_chunks({1, 2}, Bytes(1201)),
              testing::ElementsAre(concat(unhex("00000001 02 00"), Bytes(1200)), unhex("00000001 02 01 00")));

  ChunkAssembler assembler;
  // The oversized layer comes before a good one with the same id, so anything it left behind would
  // spoil the last pass.
  for (const std::size_t size : {std::size_t{0}, max_segment_bytes + 5000, max_segment_bytes}) {
    const Bytes layer = test::SeededRandom{}.bytes(size);
    std::optional<Bytes> joined;
    for (const Bytes& chunk : view_chunks({1, 2}, layer)) {
      if (auto finished = assembler.add_chunk(chunk)) joined = finished->layer;
    }
    // An empty layer must arrive as empty bytes, which differs from not arriving.
    EXPECT_TRUE(size > max_segment_bytes ? !joined : joined == layer) << size;
  }
  // Layer 4 is out of range, and the single byte below is shorter than a chunk's head.
  EXPECT_FALSE(assembler.add_chunk(unhex("00000001 04 01")));
  EXPECT_FALSE(assembler.add_chunk(unhex("01")));
}

}  // namespace
}  // namespace tvq::call
