/*
 * Pins the byte form of peer messages and what decoding accepts, refuses or tolerates. samples()
 * pairs messages with bytes written out by hand, so encoder and decoder are each held to a fixed
 * layout rather than just to each other. Two tests walk that list, one for exact bytes and
 * truncation, one for damaged input. The remaining tests build their own input for size limits,
 * malformed fields, unknown tags and overlong lists, with error_of() reducing a decode to its
 * error.
 */
#include "tvq/foundation/peer_message.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

using test::filled;
using test::unhex;

// Each constant has its own fill byte, so two fields written in the wrong order change the bytes
// instead of passing unnoticed.
const auto conv = filled<ConvId>(0xc0);
const auto id = filled<MessageId>(0x1d);
const auto file = filled<FileId>(0xf1);
const auto key = filled<IdentityKey>(0xa1);
const auto hash = filled<Hash>(0x4a);
const auto session = filled<RatchetSessionId>(0x5e);
const auto v4 = test::address("192.0.2.1:9");
const Bytes hi = to_bytes("hi");

struct Sample {
  PeerMessage message;
  Bytes bytes;
};

template <class... Fields>
Sample sample(PeerMessage message, std::uint8_t tag, const Fields&... fields) {
  // Byte 0 is the version, 1, and byte 1 the tag; the fields follow in wire order. The tag is
  // given by hand, so renumbering a kind fails the test.
  return {std::move(message), concat(Bytes{1, tag}, fields...)};
}

/// One of each kind, beside its bytes.
std::vector<Sample> samples() {
  const Bytes sized_hi = unhex("02 6869");
  const Bytes five_six = unhex("0000000000000005 0000000000000006");
  const auto other_key = filled<IdentityKey>(0xb2);
  const auto other_id = filled<MessageId>(0x2e);
  const auto file_key = filled<FileKey>(0x77);
  const auto check = filled<ContactCheckValue>(0xcc);
  // Index 64 is the smallest value that needs a two-byte varint, 4040. In the FileOffer, 00010000
  // is the chunk size of 65,536, which goes out between the file size and the hash.
  return {
      sample(msg::Chat{conv, id, 5, 6, {key, other_key}, hi}, 1, conv, id, five_six, unhex("02"), key, other_key,
             sized_hi),
      sample(msg::Delivered{id}, 2, id),
      sample(msg::Read{id}, 3, id),
      sample(msg::ChunkRequest{file, {1, 64}}, 4, file, unhex("02 01 4040")),
      sample(msg::Chunk{file, 64, {hash}, hi}, 5, file, unhex("4040 01"), hash, sized_hi),
      sample(msg::FileOffer{conv, id, {5, hash, file_key}, "hi"}, 6, conv, id, unhex("02 0000000000000005 00010000"),
             hash, file_key, sized_hi),
      sample(msg::PeerHello{"A", v4, hi, {v4}}, 7, unhex("0141 01 04c00002010009 026869 01 04c00002010009")),
      sample(msg::GroupInvite{conv, "hi"}, 8, conv, sized_hi),
      sample(msg::KeyPackageReply{conv, hi}, 9, conv, sized_hi),
      sample(msg::GroupWelcome{conv, id, "A", hi}, 10, conv, id, unhex("0141"), sized_hi),
      sample(msg::GroupCommit{conv, id, hi}, 11, conv, id, sized_hi),
      sample(msg::GroupPayload{conv, id, 5, 6, hi}, 12, conv, id, five_six, sized_hi),
      sample(msg::GroupRelay{hi}, 13, sized_hi),
      sample(msg::DeviceListUpdate{id, hi, true}, 14, id, sized_hi, unhex("01")),
      sample(msg::PushToken{hi}, 15, sized_hi),
      sample(msg::RatchetHello{session}, 16, session),
      sample(msg::RatchetInit{session, DhPublicKey::from_prefix(key), hi}, 17, session, key, sized_hi),
      sample(msg::RatchetMessage{hi}, 18, sized_hi),
      sample(msg::OnionNodes{hi}, 19, sized_hi),
      sample(msg::OnionPacket{hi}, 20, sized_hi),
      sample(msg::HaveRequest{file}, 21, file),
      sample(msg::Have{file, true, hi}, 22, file, unhex("01"), sized_hi),
      sample(msg::LeafRequest{file}, 23, file),
      sample(msg::Leaves{file, 64, {hash}}, 24, file, unhex("4040 01"), hash),
      sample(msg::HoldRequest{file, 5, hash, key, {6}}, 25, file, unhex("0000000000000005"), hash, key,
             unhex("0000000000000006")),
      sample(msg::HoldRelease{file}, 26, file),
      sample(msg::LobbyDecision{msg::LobbyDecision::approved}, 27, unhex("06")),
      sample(msg::SyncRecord{id, 3, conv, key, other_id, other_key, 5, 6, hi}, 28, id, unhex("03"), conv, key, other_id,
             other_key, five_six, sized_hi),
      sample(msg::ContactCheck{check}, 29, check),
  };
}

// An empty result means that the bytes decoded.
std::optional<DecodeError> error_of(ByteView bytes) {
  const auto decoded = PeerMessage::decode(bytes);
  return decoded ? std::nullopt : std::optional{decoded.error()};
}

TEST(PeerMessage, EveryKindHasFixedBytesAndNoShorterForm) {
  for (const auto& [message, bytes] : samples()) {
    SCOPED_TRACE(int{message.tag()});
    EXPECT_EQ(hex_encode(message.encode()), hex_encode(bytes));
    EXPECT_TRUE(PeerMessage::decode(bytes) == message);
    // Bytes after the last field are ignored, not refused.
    EXPECT_TRUE(PeerMessage::decode(concat(bytes, "more")) == message);
    // A cut at any length, 0 included, must be reported: no missing field may be filled in with a
    // default.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      EXPECT_EQ(error_of(ByteView{bytes}.first(length)), DecodeError::Truncated) << length;
    }
  }
}

// What the fuzz target checks, from a start in every kind: what decodes must decode the same once written out again.
TEST(PeerMessage, EveryKindSurvivesDamage) {
  for (const auto& [message, bytes] : samples()) {
    SCOPED_TRACE(int{message.tag()});
    const auto expect_stable = [](const Bytes& damaged) {
      const auto decoded = PeerMessage::decode(damaged);
      // Refusing the damaged bytes is fine too. Messages are compared rather than bytes, because a
      // varint in a longer form is accepted but written back in its shortest.
      if (decoded) EXPECT_TRUE(PeerMessage::decode(decoded->encode()) == decoded) << hex_encode(damaged);
    };
    // Starts after version and tag, so the damage lands in the fields of this kind.
    for (std::size_t at = 2; at < bytes.size(); ++at) {
      // These sit around the varint boundaries: the top two bits of the first byte choose 1, 2, 4
      // or 8 bytes, so 3f is the largest one-byte value, while 40, 80 and c0 begin longer forms.
      for (const std::uint8_t value : {0x00, 0x01, 0x02, 0x3f, 0x40, 0x41, 0x80, 0xc0, 0xff}) {
        Bytes replaced = bytes;
        replaced[at] = value;
        expect_stable(replaced);
        Bytes inserted = bytes;
        inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(at), value);
        expect_stable(inserted);
      }
      Bytes removed = bytes;
      removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(at));
      expect_stable(removed);
    }
  }
}

TEST(PeerMessage, LimitsAreExact) {
  // The encoder writes an overlong field as it is and the decoder refuses it, so each field is
  // tried at its limit and one past it. The member pointer supplies both the kind and the field;
  // the other fields keep their defaults.
  const auto expect_limit = []<class Kind, class Field>(Field Kind::* field, std::size_t limit) {
    Kind message;
    (message.*field).resize(limit);
    EXPECT_EQ(error_of(PeerMessage{message}.encode()), std::nullopt) << int{Kind::tag};
    (message.*field).resize(limit + 1);
    EXPECT_EQ(error_of(PeerMessage{message}.encode()), DecodeError::TooLong) << int{Kind::tag};
  };
  expect_limit(&msg::Chat::body, 65'536);
  expect_limit(&msg::ChunkRequest::indexes, 1024);
  expect_limit(&msg::Chunk::data, 65'536);
  expect_limit(&msg::GroupWelcome::name, 256);
  expect_limit(&msg::GroupPayload::sealed, 66'560);
  expect_limit(&msg::Leaves::hashes, 16'384);
}

TEST(PeerMessage, RefusesWhatIsMalformed) {
  const Bytes offer = concat(unhex("0106"), conv, id);
  // Several inputs stop right after the bad value, so it must be refused before the missing rest
  // is noticed: no address follows the count 09, yet the error is not Truncated. The size ending
  // in 01 is one more than 2^36; the last input has exactly 2^36 and fails on its chunk size, 256.
  for (const Bytes& bytes : {
           concat(unhex("0202"), id),                    // version
           unhex("0100"),                                // tags
           unhex("011e"),                                //
           unhex("017f"),                                //
           concat(unhex("0105"), file, unhex("00 41")),  // 65 hashes in a proof
           unhex("0107 00 00 00 09"),                    // 9 addresses
           unhex("0107 00 01 05"),                       // address family
           concat(unhex("0108"), conv, unhex("01 ff")),  // not UTF-8
           concat(offer, unhex("03")),                   // manifest: tag, size, chunk size
           concat(offer, unhex("01 0000001000000001")),  //
           concat(offer, unhex("01 0000001000000000 00000100")),
       }) {
    EXPECT_EQ(error_of(bytes), DecodeError::Malformed) << hex_encode(bytes);
  }
}

TEST(PeerMessage, ToleratesLaterKindsAndOddFlags) {
  // c8 is tag 200. Unknown keeps the tag and drops the payload, and is written with a single zero
  // byte after the tag.
  EXPECT_TRUE(PeerMessage::decode(unhex("01 c8 ffff")) == PeerMessage{msg::Unknown{200}});
  EXPECT_EQ(PeerMessage{msg::Unknown{128}}.encode(), unhex("01 80 00"));
  // A flag of 02 does not count as set, so no address is read and 02 6869 is taken as the device
  // list.
  EXPECT_TRUE(PeerMessage::decode(unhex("0107 00 02 026869 00")) == PeerMessage{msg::PeerHello{.device_list = hi}});
  EXPECT_TRUE(PeerMessage::decode(concat(unhex("0116"), file, unhex("02 00"))) == PeerMessage{msg::Have{file}});
}

TEST(PeerMessage, ListsTooLongForTheirCountByteAreCut) {
  // The decoder refuses a count of 9, so the encoder has to drop the ninth address for the message
  // to be readable at all.
  const auto hello = PeerMessage::decode(PeerMessage{msg::PeerHello{.addresses = std::vector(9, v4)}}.encode());
  EXPECT_EQ(hello.value().as<msg::PeerHello>()->addresses.size(), 8);

  // 256 would wrap to 0 in a one-byte count. The body comes after the keys, so it reads back
  // intact only if the count and the number of keys written agree.
  const auto chat =
      PeerMessage::decode(PeerMessage{msg::Chat{.participants = std::vector(256, key), .body = hi}}.encode());
  EXPECT_EQ(chat.value().as<msg::Chat>()->participants.size(), 255);
  EXPECT_EQ(chat.value().as<msg::Chat>()->body, hi);
}

}  // namespace
}  // namespace tvq
