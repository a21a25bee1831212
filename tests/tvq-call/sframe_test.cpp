/*
 * Checks frame encryption, call identities, succession chains and stage cards against the RFC 9605
 * vectors and a key file shared with the page, then against its own sealed frames. Keys are
 * derived from a base key and a key id, and a sealed frame is the encoded header followed by the
 * ciphertext. The header is authenticated along with the payload, so a change to either makes
 * opening fail.
 */
#include "tvq-call/sframe.hpp"

#include <gmock/gmock.h>

#include "support/fixtures.hpp"
#include "support/vectors.hpp"
#include "tvq-call/chain.hpp"
#include "tvq-call/stage.hpp"
#include "tvq/foundation/call_identity.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::call {
namespace {

using test::hex_field;
using test::unhex;

TEST(SFrame, HeadersMatchRfc9605) {
  TVQ_VECTORS_OR_SKIP(vectors, "sframe-rfc9605.json");
  ASSERT_FALSE(vectors["header"].empty());
  for (const Json& vector : vectors["header"]) {
    const Bytes encoded = hex_field(vector, "encoded");
    // The third field is the length of the header, which tells a reader where the ciphertext
    // starts. One byte less must give nothing rather than a shorter number.
    const SFrameHeader header{vector["kid"], vector["ctr"], encoded.size()};
    EXPECT_EQ(sframe_encode_header(header.kid, header.counter), encoded);
    EXPECT_EQ(sframe_decode_header(encoded), header);
    EXPECT_FALSE(sframe_decode_header(ByteView{encoded}.first(encoded.size() - 1)));
  }
}

TEST(SFrame, FramesMatchRfc9605) {
  TVQ_VECTORS_OR_SKIP(vectors, "sframe-rfc9605.json");
  // The file holds vectors for several cipher suites, and only number 4, AES-128-GCM with SHA-256
  // in the RFC, fits the keys derived here.
  const auto suite = std::ranges::find_if(vectors["sframe"], [](const Json& v) { return v["cipher_suite"] == 4; });
  ASSERT_NE(suite, vectors["sframe"].end());
  const Json& vector = *suite;
  const Bytes plaintext = hex_field(vector, "pt");
  const Bytes header = sframe_encode_header(vector["kid"], vector["ctr"]);
  crypto::Nonce nonce{};
  std::ranges::copy(hex_field(vector, "nonce"), nonce.begin());

  // The vector authenticates metadata, which our frames never have. So the derived key must give the vector's frame
  // with the metadata, and our frame must be what the same key and nonce give without it.
  const SFrameKey key = sframe_derive_keys(hex_field(vector, "base_key"), vector["kid"]);
  EXPECT_EQ(concat(header, key.cipher.seal(nonce, concat(header, hex_field(vector, "metadata")), plaintext)),
            hex_field(vector, "ct"));
  // sframe_seal is given no nonce, so equality also shows that it derives the vector's nonce from
  // the key and the counter.
  EXPECT_EQ(sframe_seal(key, vector["kid"], vector["ctr"], plaintext),
            concat(header, key.cipher.seal(nonce, header, plaintext)));
}

// The page holds the same file: both sides must derive the same identities and seal the same frames.
TEST(SFrame, IdentitiesAndFramesMatchThePage) {
  const Json file = json::parse(test::read_file("tests/data/call_keys.json")).value();
  ASSERT_FALSE(file["identities"].empty());
  for (const Json& one : file["identities"]) {
    const CallIdentity identity = CallIdentity::from_seed(hex_field(one, "seed"));
    EXPECT_EQ(identity.public_key().hex(), one["sigPub"].get<std::string>());
    EXPECT_EQ(identity.id(), one["id"].get<std::string>());
    // Comparing signature bytes works only because signing is deterministic: the same seed and
    // message give the same signature.
    EXPECT_EQ(identity.sign(one["message"].get<std::string>()).hex(), one["signature"].get<std::string>());
  }
  ASSERT_FALSE(file["frames"].empty());
  for (const Json& one : file["frames"]) {
    const std::uint64_t kid = one["kid"];
    const SFrameKey key = sframe_derive_keys(hex_field(one, "base_key"), kid);
    EXPECT_EQ(sframe_seal(key, kid, one["ctr"].get<std::uint64_t>(), hex_field(one, "payload")),
              hex_field(one, "frame"))
        << kid;
    // The salt feeds the nonce, so checking it separately helps to tell a wrong derivation from a
    // wrong seal.
    EXPECT_TRUE(std::ranges::equal(key.salt, hex_field(one, "salt"))) << kid;
  }
}

// A succession chain and a stage card that the page signed, with a fractional version and a quoted name.
TEST(SFrame, ChainsAndStagesOfThePageVerify) {
  const Json file = json::parse(test::read_file("tests/data/call_keys.json")).value();
  const Json& vector = file["chain"];
  const Chain chain = chain_from_json(vector["links"]).value();
  const std::string meeting = vector["meetingId"];
  const Bytes invite_key = hex_field(vector, "inviteKey");
  const ChainView view = verify_chain(chain, meeting, invite_key).value();
  EXPECT_EQ(view.host, vector["host"].get<std::string>());
  EXPECT_EQ(view.successors, vector["successors"].get<MemberList>());

  const StageCard card = StageCard::from_json(vector["stage"]).value();
  // The stage is checked against the whole chain, and its host must be the one the chain ends up
  // with, not simply the first.
  const StageContent stage = verify_stage_record(card, meeting, invite_key, chain).value();
  EXPECT_EQ(stage.host, vector["host"].get<std::string>());
  ASSERT_EQ(stage.publishers.size(), 1U);
  EXPECT_EQ(stage.publishers[0].sender_index, 1U);

  Chain altered = chain;
  // The version is covered by the link's signature, so changing it alone must break the chain. The
  // copy keeps the genuine chain intact.
  altered[1].version = 3;
  EXPECT_FALSE(verify_chain(altered, meeting, invite_key));
}

TEST(SFrame, OpensOnlyWhatWasSealed) {
  const std::uint64_t kid = sframe_kid(3, 257);
  const SFrameKey key = sframe_derive_keys(bytes_of("base"), kid);
  const Bytes frame = sframe_seal(key, kid, 256, bytes_of("picture"));
  // 0x99 announces a two-byte key id and a two-byte counter. The id 0x0301 is 3 followed by the
  // low byte of 257, which is 1, and the counter 256 is 0x0100.
  EXPECT_TRUE(starts_with(frame, unhex("99 0301 0100")));

  // The key for another id comes first, so sframe_open_any has to get past it to the one that
  // fits.
  const std::array keys{sframe_derive_keys(bytes_of("base"), kid + 1), key};
  const OpenedFrame opened = sframe_open_any(keys, frame).value();
  EXPECT_EQ(std::tie(opened.kid, opened.counter, opened.plaintext), std::tuple(kid, 256U, to_bytes("picture")));
  EXPECT_FALSE(sframe_open(keys[0], frame));
  EXPECT_TRUE(sframe_open(key, sframe_seal(key, kid, 0, {})));

  // Flips one bit in each byte in turn, through header, ciphertext and tag, and also tries each
  // shorter prefix, starting with the empty one.
  for (std::size_t i = 0; i < frame.size(); ++i) {
    Bytes tampered = frame;
    tampered[i] ^= 1;
    EXPECT_FALSE(sframe_open(key, tampered)) << i;
    EXPECT_FALSE(sframe_open(key, ByteView{frame}.first(i))) << i;
  }
}

}  // namespace
}  // namespace tvq::call
