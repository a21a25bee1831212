/*
 * Checks the signed records of communities and gossip, and the relay record that carries gossip
 * between peers. Each layout is rebuilt by hand and signed again with the owner's key, then
 * compared with what the code encodes. After that, records are altered, signed by the wrong key or
 * made too large, to show which step refuses them: signing, decoding or verifying. A relay record
 * wraps an encoded gossip message, so its tests build on those for gossip.
 */
#include "tvq/groups/community.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/groups/gossip.hpp"

namespace tvq {
namespace {

using test::unhex;

class SignedRecords : public testing::Test {
 protected:
  // Declared before the keys because they are seeded from it in order of declaration.
  test::SeededRandom random;
  const crypto::SigningKey owner = crypto::SigningKey::from_seed(random.bytes32());
  const crypto::SigningKey stranger = crypto::SigningKey::from_seed(random.bytes32());
  const ConvId group = test::filled<ConvId>(1);
  const ConvId announce = test::filled<ConvId>(2);
};

TEST_F(SignedRecords, OnlyTheOwnerUpdatesACommunity) {
  const Community first = Community::create(owner, "Club", {}, announce, random).value();
  const Community second = first.next_version(owner, {group}).value();
  // Version 2 as eight bytes, the name with its length, the number of groups as two bytes, the
  // groups, then the announce id.
  const Bytes fields =
      concat(first.id, owner.public_key(), unhex("0000000000000002 04"), "Club", unhex("0001"), group, announce);
  EXPECT_EQ(second.encode(), concat(fields, owner.sign(concat("tvq/v1/community", fields))));
  EXPECT_EQ(Community::decode(concat(second.encode(), "ignored")), second);

  EXPECT_TRUE(second.verify_update_of(first));
  // Both are version 2, and an equal version is no update.
  EXPECT_FALSE(first.next_version(owner, {})->verify_update_of(second));
  // next_version signs with whatever key it is given; it is the check against the earlier record
  // that refuses the stranger.
  EXPECT_FALSE(first.next_version(stranger, {})->verify_update_of(first));
  Community seized = first, other = first;
  seized.owner = stranger.public_key();
  other.id[0] ^= 1;
  // This record is consistent in itself, signed by the owner it names. It fails only because the
  // owner differs from the one in first, so a check of the signature alone would let a community
  // be taken over.
  EXPECT_FALSE(seized.next_version(stranger, {})->verify_update_of(first));
  EXPECT_FALSE(other.next_version(owner, {})->verify_update_of(first));
}

TEST_F(SignedRecords, NoCommunityIsSignedThatOthersWouldRefuse) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "😀";
  Community full = Community::create(owner, name, std::vector(100, group), announce, random).value();
  // Cut to 80 characters of 4 bytes each, 320 bytes in all, which is within the 400 that decoding
  // allows.
  EXPECT_EQ(full.name.size(), 80U * 4);
  EXPECT_TRUE(Community::decode(full.encode()).value().verify());
  EXPECT_FALSE(Community::create(owner, "Club", std::vector(101, group), announce, random));
  EXPECT_FALSE(full.next_version(owner, std::vector(101, group)));

  EXPECT_FALSE(Community::decode(Community{.name = std::string(401, 'a')}.encode()));
  EXPECT_FALSE(Community::decode(Community{.name = "\xff"}.encode()));
  full.groups.push_back(group);
  // Signed again by the owner, so the 101st group is the sole reason for the refusals.
  full.signature = owner.sign(full.signing_input());
  EXPECT_FALSE(full.verify());
  EXPECT_FALSE(Community::decode(full.encode()));
}

TEST_F(SignedRecords, GossipIsKeptOnlyWithItsSignatureAndItsId) {
  const GossipMessage message = GossipMessage::sign(owner, group, to_bytes("news")).value();
  const Signature signature = owner.sign(concat("tvq/v1/gossip", owner.public_key(), group, "news"));
  const Bytes bytes = message.encode();
  EXPECT_EQ(bytes, concat(owner.public_key(), group, unhex("04"), "news", signature));
  // The id is the start of a BLAKE3 hash over the signature and the author's key, so it cannot be
  // chosen freely.
  EXPECT_TRUE(starts_with(crypto::blake3(signature, owner.public_key()), big_endian(message.id())));

  EXPECT_EQ(GossipMessage::decode_checked(bytes, message.id()).value().body, message.body);
  EXPECT_FALSE(GossipMessage::decode_checked(bytes, message.id() + 1));
  // No byte may change unnoticed, whether it belongs to the key, the group, the length, the body
  // or the signature.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    Bytes altered = bytes;
    altered[at] ^= 1;
    EXPECT_FALSE(GossipMessage::decode_checked(altered, message.id())) << at;
  }

  // Unlike a community, gossip may not have bytes after its end.
  EXPECT_EQ(GossipMessage::decode(concat(bytes, "x")).error(), DecodeError::Malformed);
  EXPECT_EQ(GossipMessage::decode(ByteView{bytes}.first(bytes.size() - 1)).error(), DecodeError::Truncated);
  EXPECT_EQ(GossipMessage::decode(GossipMessage{Bytes(262'145)}.encode()).error(), DecodeError::TooLong);
}

TEST_F(SignedRecords, AGroupRelayRecordCarriesTheIdAndHopsBeforeTheMessageAndIsReadOnlyWhole) {
  const GossipMessage message = GossipMessage::sign(owner, group, to_bytes("news")).value();
  const Bytes gossip = message.encode();
  const GroupRelayRecord record = GroupRelayRecord::of(message);
  const Bytes bytes = record.encode();
  // Version 1, kind 8, eight bytes of id, two of hops, then the message with its length. 4075 is
  // the varint for 117: 32 of key, 16 of group, 1 of length, 4 of body and 64 of signature.
  EXPECT_EQ(bytes, concat(unhex("0108"), big_endian(message.id()), unhex("0000"), unhex("4075"), gossip));
  EXPECT_EQ(GroupRelayRecord::decode(bytes).value(), record);
  EXPECT_EQ(record.gossip().value().body, message.body);

  // Each hop adds one, up to the largest count.
  EXPECT_EQ(record.passed_on().hops, 1);
  // Bytes 10 and 11 hold the hops, highest first. passed_on returns a new record, so the count in
  // record itself stays 0.
  EXPECT_EQ(record.passed_on().encode().at(11), 1);
  EXPECT_EQ((GroupRelayRecord{.hops = 65'534}.passed_on().hops), 65'535);
  // At the maximum the count stays put; wrapping to 0 would make an old message look new.
  EXPECT_EQ((GroupRelayRecord{.hops = 65'535}.passed_on().hops), 65'535);

  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes changed = bytes;
    changed.at(at) = value;
    return changed;
  };
  const struct {
    std::string_view why;
    Bytes bytes;
    DecodeError error;
  } refused[] = {
      {"another version", with(0, 2), DecodeError::Malformed},
      {"another kind", with(1, 9), DecodeError::Malformed},
      {"a byte after the message", concat(bytes, "x"), DecodeError::Malformed},
      {"the message cut short", Bytes(bytes.begin(), bytes.end() - 1), DecodeError::Truncated},
      {"no length", Bytes(bytes.begin(), bytes.begin() + 12), DecodeError::Truncated},
      {"a message over the limit", GroupRelayRecord{.message = Bytes(262'145)}.encode(), DecodeError::TooLong},
  };
  for (const auto& [why, input, error] : refused) EXPECT_EQ(GroupRelayRecord::decode(input).error(), error) << why;

  // The message is kept only under its own id.
  GroupRelayRecord other_id = record;
  ++other_id.id;
  // Decoding does not compare the id with the message inside; gossip() does, so a caller must go
  // through it before using the message.
  EXPECT_FALSE(GroupRelayRecord::decode(other_id.encode()).value().gossip());
  GroupRelayRecord altered = record;
  // The signature starts at byte 53 of the message, so this changes one of its bytes.
  altered.message.at(60) ^= 1;
  EXPECT_FALSE(altered.gossip());
}

TEST_F(SignedRecords, NoGossipIsSignedThatARelayFrameCannotHold) {
  // The largest body fills the frame of 262,144 bytes exactly: 32 + 16 + 64 bytes of key, group
  // and signature and a four-byte length leave 262,028 for the body.
  EXPECT_EQ(GossipMessage::sign(owner, group, Bytes(GossipMessage::max_relayed_body)).value().encode().size(),
            262'144U);
  EXPECT_FALSE(GossipMessage::sign(owner, group, Bytes(GossipMessage::max_relayed_body + 1)));
}

}  // namespace
}  // namespace tvq
