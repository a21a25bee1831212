/*
 * Pins down the encoded forms of packages, commits, welcomes, messages and stored states byte by
 * byte. Values are encoded, compared with literal prefixes or sizes, then decoded again after
 * being cut, extended or relabelled, so that a value has one accepted encoding. Classic groups
 * keep the first version of each form, and hybrid content is marked by a newer label or an added
 * byte. The last two tests tie states, messages and derived keys to fixed results, so a change
 * that breaks stored or remote data fails here.
 */
#include <gtest/gtest.h>

#include "support/group_circle.hpp"

namespace tvq {
namespace {

using enum GroupSuite;
using test::GroupCircle;
using test::unhex;

/// The bytes decode, but not with one more or one less.
void expect_exact_length(Bytes bytes, auto decode) {
  // The bytes are taken by value because one is appended below; decode can be a static member
  // function or a lambda.
  EXPECT_TRUE(decode(bytes));
  EXPECT_FALSE(decode(ByteView{bytes}.first(bytes.size() - 1)));
  bytes.push_back(0);
  EXPECT_FALSE(decode(bytes));
}

TEST(GroupWire, KeyPackagesHaveTwoLengthsAndCannotBeDowngraded) {
  GroupCircle circle{Classic, 1};
  // The sizes differ by 1184 bytes, the length of an ML-KEM-768 public key: 128 + 1184 = 1312.
  for (const auto& [suite, size, saved_size] : {std::tuple{Classic, 128U, 64U}, {Hybrid, 1312U, 128U}}) {
    const KeyPackageSecrets secrets = circle.new_package(suite);
    EXPECT_EQ(secrets.package.encode().size(), size);
    EXPECT_EQ(secrets.encode().size(), saved_size);
    expect_exact_length(secrets.package.encode(), KeyPackage::decode_verified);
    expect_exact_length(to_bytes(secrets.encode()), KeyPackageSecrets::decode);
    // The saved secrets are shorter than the package, so decoding has to rebuild the package, and
    // it must come out equal.
    EXPECT_EQ(KeyPackageSecrets::decode(secrets.encode()).value().package, secrets.package);
  }
  const Bytes hybrid = KeyPackage::generate(circle.new_identity(), circle.random).package.encode();
  // Cut to 128 bytes, a hybrid package has exactly the classic length, so length alone would let
  // it pass. The line after does the reverse and pads a classic package to 1312.
  EXPECT_FALSE(KeyPackage::decode_verified(ByteView{hybrid}.first(128)));
  EXPECT_FALSE(KeyPackage::decode_verified(concat(circle.new_package(Classic).package.encode(), Bytes(1184))));
}

TEST(GroupWire, ACommitHasOneForm) {
  GroupCircle circle{Classic, 1};
  // Commits on a copy, so both commits start from epoch 0, as the prefixes below expect.
  const auto commit_adding = [&](GroupSuite suite) {
    return Group{circle[0]}.commit(std::array{circle.new_package(suite).package}, {}, circle.random).value().commit;
  };
  const Bytes older = commit_adding(Classic).encode();
  const Bytes newer = commit_adding(Hybrid).encode();
  EXPECT_TRUE(starts_with(older, concat("tvq/v1/mls-commit", unhex("0000000000000000 00000000 00000001"))));
  // After the label come suite 01, epoch 0, committer 0 and one added package. Then 4520 is the
  // package length: the top bits 01 mark a two-byte number, and the rest, 0x0520, is 1312.
  EXPECT_TRUE(starts_with(newer, concat("tvq/v2/mls-commit", unhex("01 0000000000000000 00000000 00000001 4520"))));
  expect_exact_length(older, Commit::decode);
  expect_exact_length(newer, Commit::decode);

  const Bytes refresh = circle[0].commit({}, {}, circle.random).value().commit.encode();
  // The label takes 17 bytes, so the rest is the body of the older form. Suite 01 is refused
  // although it is known: this commit holds nothing hybrid, and accepting it under the newer label
  // would give it a second encoding.
  for (const std::string_view suite : {"00", "01", "03"}) {
    EXPECT_FALSE(Commit::decode(concat("tvq/v2/mls-commit", unhex(suite), ByteView{refresh}.subspan(17)))) << suite;
  }
  EXPECT_FALSE(Commit::decode(bytes_of("tvq/v2/mls-commit")));
}

TEST(GroupWire, CountsAndLengthsInACommitAreBounded) {
  // Builds a commit that makes no sense to a group, with leaf 0 removed many times over. Decoding
  // checks only form and bounds, so the counts decide.
  const auto decodes = [](GroupSuite suite, std::size_t removes, std::size_t sealed) {
    const PathNode node{.secrets = {{NodeIndex{0}, Bytes(sealed)}}};
    const Commit commit{.removes = std::vector<LeafIndex>(removes), .path = {node}, .suite = suite};
    return Commit::decode(commit.encode()).has_value();
  };
  EXPECT_TRUE(decodes(Classic, 100'000, 256));
  EXPECT_FALSE(decodes(Classic, 100'001, 256));
  EXPECT_FALSE(decodes(Classic, 0, 257));
  EXPECT_TRUE(decodes(Hybrid, 0, 2048));
  EXPECT_FALSE(decodes(Hybrid, 0, 2049));
}

TEST(GroupWire, AWelcomeNamesItsSuiteByItsLastByte) {
  // Leaf 5, a length of 1 and the sealed byte aa. Classic is expressed by the missing suite byte,
  // so an explicit 01 is refused below.
  EXPECT_EQ(Welcome::decode(unhex("00000005 01 aa")).value().suite, Classic);
  EXPECT_EQ(Welcome::decode(unhex("00000005 01 aa 02")).value().suite, Hybrid);
  EXPECT_FALSE(Welcome::decode(unhex("00000005 01 aa 01")));
  EXPECT_FALSE(Welcome::decode(unhex("00000005 01 aa 02 02")));
}

TEST(GroupWire, AFirstVersionStateLoadsAndSendsWhatOthersExpect) {
  const auto identity = crypto::SigningKey::from_seed(test::filled<Secret<32>>(9));
  const Bytes id(16, 7), leaf_secret(32, 1), application_secret(32, 4);
  // In order: id, epoch 3, one leaf, own leaf 0, the tree with its key and identity, then one node
  // secret, for node 0.
  const Bytes head = concat(id, unhex("0000000000000003 00000001 00000000 01"), Bytes(32, 5), unhex("01"),
                            identity.public_key(), unhex("00000001 00000000"), leaf_secret);
  // Ends with the signing seed and the send generation, 6.
  const Bytes tail = concat(Bytes(32, 2), Bytes(32, 3), application_secret, identity.seed(), unhex("00000006"));

  Group group = Group::decode_state(concat(unhex("01"), head, tail)).value();
  // Saving again writes version 2, which adds the suite after the version and one byte after the
  // node secret; all else keeps its place.
  EXPECT_EQ(to_bytes(group.encode_state()), concat(unhex("02 01"), head, unhex("00"), tail));
  // Three single faults: an unknown version, an unknown suite, and 02 in the byte after the node
  // secret.
  EXPECT_FALSE(Group::decode_state(concat(unhex("03 01"), head, unhex("00"), tail)));
  EXPECT_FALSE(Group::decode_state(concat(unhex("02 03"), head, unhex("00"), tail)));
  EXPECT_FALSE(Group::decode_state(concat(unhex("02 01"), head, unhex("02"), tail)));

  // Epoch 3, sender 0 and generation 6, the generation that the state was saved with.
  const Bytes header = unhex("0000000000000003 00000000 00000006");
  // The key depends on sender and generation, so each message has its own and the nonce can stay
  // 0.
  const auto key = crypto::hkdf32("tvq/v1/mls-app", application_secret, unhex("00000000 00000006"));
  const Bytes sealed = crypto::aead_seal(crypto::AeadKey::chacha20_poly1305(key), 0, concat(id, header), "hi");
  // 0x12 is 18: two bytes of text and a 16-byte tag. The group id is authenticated and signed, but
  // is not sent.
  const Bytes expected = concat(header, unhex("12"), sealed, identity.sign(concat(id, header, sealed)));
  EXPECT_EQ(group.encrypt_message("hi").value().encode(), expected);
  expect_exact_length(expected, GroupMessage::decode);
}

// Members that run the same code agree even on a changed derivation; members that run an older release would not.
// The digests also depend on the order of the random draws.
TEST(GroupWire, TheKeyScheduleStaysTheSame) {
  for (const auto& [suite, digest] :
       {std::pair{Classic, "a60e4c857b33ebd2d290509f77e2d10b"}, {Hybrid, "332f83df587f0a07bdd78eb4ee82215e"}}) {
    GroupCircle circle{suite, 3};
    // The newcomer takes leaf 0, which the creator leaves free. The state digested below is thus
    // one reached through a welcome, and covers joining as well as committing.
    const Commit commit = circle.change(2, 1, {creator_leaf});
    EXPECT_EQ(crypto::blake3<MessageId>(commit.encode(), circle[0].encode_state()).hex(), digest);
  }
}

}  // namespace
}  // namespace tvq
