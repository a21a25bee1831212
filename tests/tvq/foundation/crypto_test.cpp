/*
 * Checks the cryptographic primitives in three ways: against published vectors, against a second
 * implementation, and with input that must be refused. The vector tests read rows from JSON, turn
 * hex fields into bytes or fixed-size types, and compare results byte for byte, so randomness that
 * an operation would draw is passed in from the row. The second implementation is a script run by
 * node, given only a seed. Tests of random numbers replace the source with scripted values to
 * reach the extremes. Tests share no state of their own, but ed25519_verify_remembered keeps what
 * it has verified between calls.
 */
#include "tvq/foundation/crypto.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/vectors.hpp"
#include "tvq/foundation/crypto/verified.hpp"

namespace tvq::crypto {
namespace {

using test::filled;
using test::hex_field;
using test::unhex;

// For fields whose length the type fixes. A failed conversion throws at value(), so a malformed
// row cannot go on as a default key.
template <class T>
T fixed_field(const Json& object, std::string_view key) {
  return T::from(hex_field(object, key)).value();
}

TEST(Vectors, Blake3InEveryMode) {
  TVQ_VECTORS_OR_SKIP(vectors, "blake3.json");
  // The key is the text's own bytes, not hex like the expected outputs.
  const auto key = Secret<32>::from(bytes_of(*json::as_text(vectors["key"]))).value();
  for (const Json& row : vectors["cases"]) {
    Bytes input(row["input_len"].get<std::size_t>());
    // The input counts from 0 to 250 and starts over, so input[251] is 0 again; this is the
    // pattern the BLAKE3 vectors are defined over.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = i % 251;
    for (auto [mode, hasher] : {std::pair{"hash", Blake3{}},
                                {"keyed_hash", Blake3::keyed(key)},
                                {"derive_key", Blake3::derive_key(*json::as_text(vectors["context_string"]))}}) {
      // The mode's name is also the row's field name. The output is as long as the vector, so
      // bytes past the usual 32 are compared where the row has them.
      const Bytes expected = hex_field(row, mode);
      Bytes output(expected.size());
      hasher.update(input).read(output);
      EXPECT_EQ(output, expected) << mode << " of " << input.size();
    }
  }
}

TEST(Vectors, X25519RefusesExactlyTheAllZeroResults) {
  TVQ_VECTORS_OR_SKIP(vectors, "wycheproof-x25519.json");
  for (const Json& row : vectors["testGroups"][0]["tests"]) {
    const auto expected = fixed_field<Secret<32>>(row, "shared");
    const auto shared = x25519_shared(fixed_field<Secret<32>>(row, "private"), fixed_field<DhPublicKey>(row, "public"));
    // A row that expects the all-zero secret must give no result, and any other row exactly its
    // secret. An empty result never equals a value, so a wrong refusal fails as well. The row's
    // own verdict is not read.
    EXPECT_TRUE(expected == Secret<32>{} ? !shared : shared == expected) << row["tcId"];
  }
}

TEST(Vectors, Ed25519) {
  TVQ_VECTORS_OR_SKIP(vectors, "wycheproof-ed25519.json");
  for (const Json& group : vectors["testGroups"]) {
    const auto key = fixed_field<IdentityKey>(group["publicKey"], "pk");
    for (const Json& row : group["tests"]) {
      const bool valid = row["result"] == "valid";
      // The signature stays a byte string instead of going through fixed_field, so that one of the
      // wrong length reaches the verifier and is refused there.
      EXPECT_EQ(ed25519_verify(key, hex_field(row, "msg"), hex_field(row, "sig")), valid) << row["tcId"];
      // Twice, so that the second pass meets what the first remembered.
      for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(ed25519_verify_remembered(key, hex_field(row, "msg"), hex_field(row, "sig")), valid) << row["tcId"];
      }
    }
  }
}

TEST(Vectors, MlKem768) {
  TVQ_VECTORS_OR_SKIP(vectors, "acvp-ml-kem-768.json");
  for (const Json& row : vectors["keyGen"]) {
    // The 64-byte seed is d followed by z; swapping them would give other keys.
    const auto pair = mlkem768_keypair_from_seed(*MlKemSeed::from(concat(hex_field(row, "d"), hex_field(row, "z"))));
    EXPECT_EQ(pair.encapsulation_key, hex_field(row, "ek"));
    EXPECT_EQ(to_bytes(pair.decapsulation_key), hex_field(row, "dk"));
  }
  for (const Json& row : vectors["encap"]) {
    // The row's m takes the place of fresh randomness, which makes the ciphertext repeatable.
    const auto result = mlkem768_encapsulate(hex_field(row, "ek"), fixed_field<Secret<32>>(row, "m")).value();
    EXPECT_EQ(result.ciphertext, hex_field(row, "c"));
    EXPECT_EQ(to_bytes(result.shared), hex_field(row, "k"));
  }
  for (const Json& row : vectors["decap"]) {
    // The decapsulation key is enough on its own: its 2400 bytes contain the public key too.
    const MlKemKeyPair pair{.decapsulation_key = fixed_field<Secret<2400>>(row, "dk")};
    // An altered ciphertext of the right length still yields a secret, only an unrelated one, so
    // value() is expected to hold for these rows.
    EXPECT_EQ(to_bytes(pair.decapsulate(hex_field(row, "c")).value()), hex_field(row, "k"));
  }
  for (const Json& row : vectors["ekCheck"]) {
    EXPECT_EQ(mlkem768_encapsulate(hex_field(row, "ek"), Secret<32>{}).has_value(), row["testPassed"] == true);
  }
}

TEST(Vectors, MlDsa65) {
  TVQ_VECTORS_OR_SKIP(vectors, "acvp-ml-dsa-65.json");
  for (const Json& row : vectors["keyGen"]) {
    EXPECT_EQ(pqsig::keypair_from_seed(fixed_field<Secret<32>>(row, "seed")).verifying_key, hex_field(row, "pk"));
  }
  for (const Json& row : vectors["sigGen"]) {
    // Signing works from the expanded key, without a seed. Comparing whole signatures requires
    // signing to be deterministic.
    const pqsig::SigningKey key{.expanded = fixed_field<Secret<4032>>(row, "sk")};
    EXPECT_EQ(pqsig::sign(key, hex_field(row, "message"), hex_field(row, "context")), hex_field(row, "signature"));
  }
  for (const Json& row : vectors["sigVer"]) {
    EXPECT_EQ(pqsig::verify(hex_field(row, "pk"), hex_field(row, "message"), hex_field(row, "signature"),
                            hex_field(row, "context")),
              row["testPassed"] == true);
  }
}

// The script's path is relative, so the test must run from the top of the source tree, with node
// on the path. The script learns nothing but the seed; anything else it uses has to match the
// literals in the test that calls this.
Json second_opinion(const MlKemSeed& seed) {
  const std::string command = "node tests/tvq/foundation/second_opinion.mjs " + hex_encode(seed);
  const std::unique_ptr<FILE, decltype(&pclose)> pipe{popen(command.c_str(), "r"), &pclose};
  // The five values asked for below take 7565 bytes, or 15130 hex digits, well within 64 KiB.
  // Longer output would be cut off, and value() would then throw on JSON that does not parse.
  std::string output(64 * 1024, '\0');
  output.resize(std::fread(output.data(), 1, output.size(), pipe.get()));
  return json::parse(output).value();
}

TEST(PostQuantum, SeededKeysAgreeWithAnIndependentImplementation) {
  const auto seed = test::SeededRandom{}.draw<MlKemSeed>();
  // The first half of the seed serves twice, as the encapsulation randomness and as the ML-DSA
  // seed, and the script has to do the same.
  const Secret<32> half = seed.slice<0, 32>();
  const Json theirs = second_opinion(seed);

  EXPECT_EQ(mlkem768_public_key(seed), hex_field(theirs, "kemKey"));
  const auto sent = mlkem768_encapsulate(mlkem768_public_key(seed), half).value();
  EXPECT_EQ(sent.ciphertext, hex_field(theirs, "cipherText"));
  EXPECT_EQ(to_bytes(mlkem768_decapsulate(seed, sent.ciphertext).value()), hex_field(theirs, "sharedSecret"));

  const auto key = pqsig::keypair_from_seed(half);
  EXPECT_EQ(pqsig::public_key(key), hex_field(theirs, "dsaKey"));
  EXPECT_EQ(pqsig::sign(key, "message", "context"), hex_field(theirs, "signature"));
}

TEST(PostQuantum, RefusesMisshapenInput) {
  const auto seed = filled<MlKemSeed>(7);
  Bytes public_key = mlkem768_public_key(seed);
  auto sent = mlkem768_encapsulate(public_key, Secret<32>{}).value();
  EXPECT_FALSE(mlkem768_decapsulate(seed, ByteView{sent.ciphertext}.subspan(1)));
  sent.ciphertext[0] ^= 1;
  // A ciphertext of the wrong length gives no result, but one with a flipped bit gives a different
  // secret and no error. Callers notice it only when the secrets fail to match.
  EXPECT_FALSE(mlkem768_decapsulate(seed, sent.ciphertext).value() == sent.shared);
  EXPECT_FALSE(mlkem768_encapsulate(ByteView{public_key}.subspan(1), Secret<32>{}));
  // Byte 1151 ends the packed 12-bit coefficients. With 0xFF there the last coefficient is at
  // least 0xFF0, or 4080, above the modulus 3329, so the key must be refused although its length
  // is right.
  public_key[1151] = 0xFF;
  EXPECT_FALSE(mlkem768_encapsulate(public_key, Secret<32>{}));

  const auto key = pqsig::keypair_from_seed(filled<Secret<32>>(7));
  const Bytes signature = pqsig::sign(key, "message", "context");
  EXPECT_TRUE(pqsig::verify(key.verifying_key, "message", signature, "context"));
  EXPECT_FALSE(pqsig::verify(key.verifying_key, "message", signature, "other"));
  EXPECT_FALSE(pqsig::verify(ByteView{key.verifying_key}.subspan(1), "message", signature, "context"));
  // A full signature has 3309 bytes, so this is one short.
  EXPECT_FALSE(pqsig::verify(key.verifying_key, "message", ByteView{signature}.first(3308), "context"));
}

TEST(Ed25519, RefusesTheForgeryUnderTheNeutralPoint) {
  // The bytes 1, 0, 0, ... encode the neutral point, used here both as the key and as the
  // signature's R, with S zero. The verification equation then holds for any message, so the key
  // has to be refused for what it is.
  const IdentityKey neutral{{1}};
  EXPECT_FALSE(ed25519_verify(neutral, "anything", Signature{{1}}));

  const auto key = SigningKey::from_seed(filled<Secret<32>>(3));
  EXPECT_TRUE(ed25519_verify(key.public_key(), "text", key.sign("text")));
  EXPECT_FALSE(ed25519_verify(key.public_key(), "text", concat(key.sign("text"), "!")));
}

// A remembered success must not carry over to anything that differs from it in any byte.
TEST(Ed25519, RemembersOnlyTheExactSignatureThatHeld) {
  const auto key = SigningKey::from_seed(filled<Secret<32>>(3));
  const auto other = SigningKey::from_seed(filled<Secret<32>>(4));
  const Signature signature = key.sign("text");
  // The accepted call comes first, so that the near misses meet a filled memory. The second round
  // shows that no refusal was remembered as a success.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(ed25519_verify_remembered(key.public_key(), "text", signature));
    EXPECT_FALSE(ed25519_verify_remembered(key.public_key(), "texts", signature));
    EXPECT_FALSE(ed25519_verify_remembered(other.public_key(), "text", signature));
    // This signature is genuine, but made by the other key.
    EXPECT_FALSE(ed25519_verify_remembered(key.public_key(), "text", other.sign("text")));
    EXPECT_FALSE(ed25519_verify_remembered(key.public_key(), "text", concat(signature, "!")));
    EXPECT_FALSE(ed25519_verify_remembered(key.public_key(), "text", ByteView{signature}.first(63)));
  }
}

TEST(Hkdf, MatchesRfc5869) {
  const Bytes key_material(22, 0x0B);
  // The RFC's first case has 42 bytes of output; a shorter HKDF output is a prefix of a longer
  // one, so its first 32 are compared.
  EXPECT_EQ(hex_encode(hkdf32(unhex("000102030405060708090a0b0c"), key_material, unhex("f0f1f2f3f4f5f6f7f8f9"))),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  EXPECT_EQ(hex_encode(hkdf16("", key_material, "")), "8da4e775a563c18f715f802a063c5a31");
  // Empty key material is accepted, and the salt still changes the result.
  EXPECT_FALSE(hkdf32("salt", "", "info") == hkdf32("other", "", "info"));
}

TEST(Blake3, KeystreamContinuesFromAnyPosition) {
  const auto hasher = Blake3::keyed(filled<Secret<32>>(9));
  Bytes stream(3000);
  hasher.read(stream);
  Bytes tail(2900);
  // The tail starts as zeros, so the XOR leaves the bare keystream in it. Position 100 lies 36
  // bytes into the second 64-byte block, which checks a start in the middle of a block.
  hasher.xor_into(tail, 100);
  EXPECT_TRUE(same_bytes(tail, ByteView{stream}.subspan(100)));
}

TEST(Aead, OpensOnlyWhatTheSameKeySuiteCounterAndHeaderSealed) {
  const auto secret = filled<Secret<32>>(5);
  for (const auto& [suite, other] :
       {std::pair{Suite::ChaCha20Poly1305, Suite::Aes256Gcm}, {Suite::Aes256Gcm, Suite::ChaCha20Poly1305}}) {
    const AeadKey key{suite, secret};
    // Empty text seals to the 16-byte tag alone, so the cut to 15 bytes below is shorter than any
    // sealed value can be.
    for (const std::string_view text : {"", "some words"}) {
      const Bytes sealed = aead_seal(key, 1, "header", text);
      EXPECT_FALSE(aead_open(key, 2, "header", sealed));
      EXPECT_FALSE(aead_open(key, 1, "other", sealed));
      EXPECT_FALSE(aead_open(key, 1, "header", ByteView{sealed}.first(15)));
      EXPECT_FALSE(aead_open(AeadKey{other, secret}, 1, "header", sealed));
      EXPECT_EQ(aead_open(key, 1, "header", sealed), to_bytes(text));
      // A copy of the key must open what the original sealed.
      EXPECT_EQ(aead_open(AeadKey{key}, 1, "header", sealed), to_bytes(text));
    }
  }
}

TEST(Aead, NonceIsFourZerosAndABigEndianCounter) {
  EXPECT_EQ(hex_encode(counter_nonce(0x0102)), "000000000000000000000102");
  // The all-zero cases of the GCM paper and of RFC 8439.
  EXPECT_EQ(hex_encode(aead_seal(AeadKey{Suite::Aes256Gcm, Secret<32>{}}, 0, "", Bytes(16))),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
  // Only the ciphertext is compared here; the tag that follows it is not.
  EXPECT_TRUE(
      starts_with(aead_seal(AeadKey::chacha20_poly1305(Secret<32>{}), 0, "", Bytes(8)), unhex("9f80fe06ae2b9bf9")));
}

TEST(Aead, CounterPrefixedRoundTrips) {
  test::SeededRandom random;
  const auto key = random.bytes32();
  const Bytes sealed = seal_counter_prefixed(key, "label", "record", random);
  // The same text sealed twice differs, because the counter in front is drawn at random.
  EXPECT_NE(sealed, seal_counter_prefixed(key, "label", "record", random));
  EXPECT_EQ(open_counter_prefixed(key, "label", sealed), to_bytes("record"));
  // The shortest sealed value has 24 bytes, eight of counter and 16 of tag. The lengths are
  // nothing, a cut counter, a counter with no tag, and one byte too few.
  for (const std::size_t length : {0, 7, 8, 23})
    EXPECT_FALSE(open_counter_prefixed(key, "label", ByteView{sealed}.first(length)));
}

/// Answers with the given numbers in turn, and then with the last one for ever.
class ScriptedRandom final : public RandomSource {
 public:
  // The script needs at least one number, since the last one is what gets repeated.
  ScriptedRandom(std::initializer_list<std::uint64_t> script) : script_(script) {}

  // Each call uses one number and writes its eight little-endian bytes, so out needs room for
  // eight; in a longer buffer the rest stays as it was. With the script {5, 17} the calls give 5,
  // 17, 17 and so on.
  void fill(MutableByteView out) override {
    std::ranges::copy(little_endian(script_[std::min(next_++, script_.size() - 1)]), out.begin());
  }

 private:
  std::vector<std::uint64_t> script_;
  std::size_t next_ = 0;
};

TEST(Wipe, ReachesWhatAShorterValueLeftBehindInTheBuffer) {
  Bytes plaintext(64, 0xAB);
  // Shrinking keeps the buffer, so 56 old bytes remain past the new end, where wiping only size()
  // bytes would miss them.
  plaintext.resize(8);
  const std::uint8_t* storage = plaintext.data();
  const std::size_t capacity = plaintext.capacity();
  crypto::wipe_storage(plaintext);
  EXPECT_TRUE(plaintext.empty());
  // This has to hold before the count below, which would otherwise read a buffer that was given
  // back.
  ASSERT_EQ(plaintext.data(), storage);
  EXPECT_EQ(std::count(storage, storage + capacity, 0), static_cast<std::ptrdiff_t>(capacity));
}

TEST(Random, StaysInRangeAtTheExtremes) {
  ScriptedRandom lowest{0};
  EXPECT_EQ(lowest.exponential(5), 0);
  EXPECT_EQ(lowest.poisson(3), 0U);
  // An empty range answers 0 instead of dividing by zero.
  EXPECT_EQ(lowest.below(0), 0U);

  ScriptedRandom highest{UINT64_MAX};
  // UINT64_MAX rounds up to 2^64 as a double, so a plain division by 2^64 would give exactly 1.0.
  EXPECT_LT(highest.uniform_f64(), 1.0);
  // The draw is capped at 64, which also ends it when the source keeps returning its highest
  // value.
  EXPECT_EQ(highest.poisson(1000), 64U);

  // 2^64 leaves 6 when divided by 10, so the top six values would favour the digits 0 to 5 and are
  // thrown away. UINT64_MAX - 2 is one of them and would have given 3; the next number, 17, gives
  // 7.
  ScriptedRandom biased_then_fair{UINT64_MAX - 2, 17};
  EXPECT_EQ(biased_then_fair.below(10), 7U);
}

TEST(Random, DistributionsHaveTheirMeans) {
  test::SeededRandom random;
  constexpr int draws = 20'000;
  double exponential = 0;
  double poisson = 0;
  for (int i = 0; i < draws; ++i) {
    exponential += random.exponential(3);
    poisson += random.poisson(4);
  }
  // The argument is the mean, not the rate. Over 20,000 draws the average strays by about 0.02
  // here and 0.014 for the Poisson draws, so 0.1 leaves ample room.
  EXPECT_NEAR(exponential / draws, 3, 0.1);
  EXPECT_NEAR(poisson / draws, 4, 0.1);
}

}  // namespace
}  // namespace tvq::crypto
