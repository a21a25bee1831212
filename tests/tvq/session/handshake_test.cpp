/*
 * Runs the three-message handshake between alice, who initiates, and bob, and damages it at chosen
 * offsets. The initiator writes message 1, respond turns it into message 2 and a responder state,
 * complete_initiator turns that into message 3 and the keys, and complete_responder ends the
 * exchange. Both sides must enter the same prologue and pre-shared key, and get the same suite,
 * keys and transcript. Randomness comes from one seeded source, so the order of calls decides the
 * bytes.
 */
#include "tvq/session/handshake.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

using enum HandshakeError;
using enum Suite;
using test::filled;
using test::unhex;

// Turns success into nullopt, so that one comparison covers the cases that should pass and those
// that should fail.
template <class T>
std::optional<HandshakeError> error_of(const HandshakeResult<T>& result) {
  return result ? std::nullopt : std::optional{result.error()};
}

// Overwrites bytes in place and keeps the length, so later fields stay at their offsets. The
// replacement must fit between `offset` and the end.
Bytes with(Bytes message, std::size_t offset, ByteView replacement) {
  std::ranges::copy(replacement, MutableByteView{message}.subspan(offset).begin());
  return message;
}

struct HandshakeTest : testing::Test {
  HandshakeState initiate(std::vector<Suite> suites = {Aes256Gcm, ChaCha20Poly1305}) {
    return HandshakeState::new_initiator(alice, suites, "prologue", psk, random);
  }

  HandshakeResult<HandshakeResponse> respond(ByteView message1, ByteView payload = {}) {
    return HandshakeState::respond(bob, supported, "prologue", psk, message1, payload, random);
  }

  // Shared by both sides: an extra draw, or calls in another order, would change the messages and
  // the digest that the first test expects.
  test::SeededRandom random;
  crypto::SigningKey alice = crypto::SigningKey::from_seed(filled<Secret<32>>(1));
  crypto::SigningKey bob = crypto::SigningKey::from_seed(filled<Secret<32>>(2));
  std::optional<Secret<32>> psk = filled<Secret<32>>(9);
  // The reverse of the order that initiate offers, so that a choice made by the responder's
  // preference would show.
  std::vector<Suite> supported{ChaCha20Poly1305, Aes256Gcm};
};

TEST_F(HandshakeTest, KeepsItsWireFormatAndKeySchedule) {
  auto initiator = initiate();
  const Bytes message1 = initiator.write_message1();
  const Bytes message2 = respond(message1).value().message2;
  const auto outcome = initiator.complete_initiator(message2).value();

  // For message 1 that is 7 bytes of versions and suites, 32 of the key for key agreement, 1184 of
  // the KEM key and 1 for the length of the empty payload: 1224.
  EXPECT_EQ(std::tuple(message1.size(), message2.size(), outcome.message3.size()), std::tuple(1224U, 1286U, 163U));
  // The digest comes from a second implementation fed the same randomness.
  EXPECT_EQ(crypto::blake3(message1, message2, outcome.message3, outcome.first_key, outcome.second_key,
                           outcome.transcript, outcome.exporter)
                .hex(),
            "f3482d175e323788d119b6dfc6abb9346e9545f203065d6a035fca9b5df02331");
}

TEST_F(HandshakeTest, BothSidesAgreeOnTheInitiatorsFavouriteSuite) {
  // The handshake must also work without a pre-shared key, as long as both sides lack it.
  psk.reset();
  for (const auto& offered : {std::vector{Aes256Gcm, ChaCha20Poly1305}, {Suite{77}, ChaCha20Poly1305, Aes256Gcm}}) {
    auto initiator = initiate(offered);
    const auto response = respond(initiator.write_message1(), bytes_of("from bob")).value();
    // Later versions may append to messages 2 and 3.
    const auto a = initiator.complete_initiator(concat(response.message2, "more"), bytes_of("from alice")).value();
    const auto b = HandshakeState::complete_responder(response.state, concat(a.message3, "more")).value();

    // The second to last is the first suite that both sides know: index 0 of the two offered in
    // the first round, index 1 in the second, where suite 77 is passed over.
    EXPECT_EQ(a.suite, offered[offered.size() - 2]);
    EXPECT_EQ(std::tie(a.suite, a.first_key, a.second_key, a.transcript, a.exporter),
              std::tie(b.suite, b.first_key, b.second_key, b.transcript, b.exporter));
    EXPECT_EQ(a.peer_identity, bob.public_key());
    EXPECT_EQ(b.peer_identity, alice.public_key());
    EXPECT_EQ(text_of(a.peer_payload), "from bob");
    EXPECT_EQ(text_of(b.peer_payload), "from alice");
  }
}

TEST_F(HandshakeTest, FailsWhenTheSidesSawDifferentThings) {
  auto initiator = initiate();
  const Bytes message1 = initiator.write_message1();
  // `seen` is message 1 as it reached the responder, which may differ from what the initiator
  // sent.
  const auto answer = [&](std::string_view prologue, const std::optional<Secret<32>>& key, ByteView seen) {
    return HandshakeState::respond(bob, supported, prologue, key, seen, {}, random).value().message2;
  };
  // Offset 3 is where the two offered suites begin. Both now read 1, so the responder answers
  // without complaint, but its transcript no longer matches the initiator's.
  const Bytes downgraded = with(message1, 3, unhex("0001 0001"));

  // One initiator tries all four answers in turn, which works because a failed attempt leaves it
  // waiting for message 2.
  for (const Bytes& message2 : {answer("other", psk, message1), answer("prologue", filled<Secret<32>>(8), message1),
                                answer("prologue", std::nullopt, message1), answer("prologue", psk, downgraded)}) {
    EXPECT_EQ(error_of(initiator.complete_initiator(message2)), DecryptFailed);
  }
}

TEST_F(HandshakeTest, JudgesTheFirstMessage) {
  const Bytes genuine = initiate().write_message1();
  // The versions take 2 bytes and the suites 5, each list with its length in front, so the keys
  // start at 7. Genuine keys in the rebuilt messages make sure that a refusal comes from the field
  // under test.
  const ByteView keys = ByteView{genuine}.subspan(7, 32 + crypto::mlkem768_public_key_size);
  const auto message = [&](ByteView versions, ByteView suites, ByteView payload = {}) {
    return WireWriter{}.bytes(versions).bytes(suites).raw(keys).bytes(payload).take();
  };
  const Bytes one = unhex("01");
  const Bytes suite = unhex("0001");

  // Several cases sit just past a limit: a payload of 1025 bytes where 1024 pass, 33 versions, and
  // 66 bytes for 33 suites. Offset 7 is the start of the key for key agreement, where zeros give
  // an all-zero shared secret. Offset 39, 32 bytes on, is the start of the KEM key, where ffff
  // encodes a coefficient of 4095, above the modulus 3329.
  const std::vector<std::tuple<const char*, Bytes, std::optional<HandshakeError>>> cases{
      {"other versions too", message(unhex("07 01 02"), suite), std::nullopt},
      {"longest payload", message(one, suite, Bytes(1024)), std::nullopt},
      {"payload too long", message(one, suite, Bytes(1025)), TooLong},
      {"no version 1", message(unhex("02"), suite), UnsupportedVersion},
      {"too many versions", message(Bytes(33, 1), suite), TooLong},
      {"odd suite list", message(one, unhex("000100")), Malformed},
      {"too many suites", message(one, Bytes(66)), TooLong},
      {"no suite in common", message(one, unhex("0003")), UnsupportedSuite},
      {"trailing byte", concat(genuine, one), Malformed},
      {"cut short", to_bytes(ByteView{genuine}.first(100)), Truncated},
      {"point of small order", with(genuine, 7, Bytes(32)), KeyAgreementFailed},
      {"KEM key out of range", with(genuine, 39, unhex("ffff")), KeyAgreementFailed},
  };
  for (const auto& [name, bytes, expected] : cases) EXPECT_EQ(error_of(respond(bytes)), expected) << name;
}

TEST_F(HandshakeTest, DamagedAnswersLeaveTheHandshakeOpen) {
  // Suite 3 is offered though unknown here, and suite 2 is known but not offered. The table below
  // can thus tell UnsupportedSuite from SuiteNotOffered.
  auto initiator = initiate({ChaCha20Poly1305, Suite{3}});
  // No first message has been written yet, so an answer of the right length is refused for its
  // timing, not for its content.
  EXPECT_EQ(error_of(initiator.complete_initiator(Bytes(1286, 1))), WrongState);
  const auto [message2, responder] = respond(initiator.write_message1()).value();

  // Message 2 holds the version at 0, the suite at 1, a 32-byte key at 3 and the 1088-byte KEM
  // ciphertext from 35 to 1122, so a cut to 1122 bytes loses its last byte. Damage at 500 is not
  // noticed by the KEM, which yields another secret, and shows up when decryption fails. At 1123
  // stands the length of the encrypted proof; 1200 falls inside that proof and 1278 in the
  // encrypted payload at the end.
  const std::vector<std::pair<Bytes, HandshakeError>> cases{
      {{}, Truncated},
      {to_bytes(ByteView{message2}.first(1122)), Truncated},
      {with(message2, 0, unhex("02")), UnsupportedVersion},
      {with(message2, 1, unhex("0002")), SuiteNotOffered},
      {with(message2, 1, unhex("0003")), UnsupportedSuite},
      {with(message2, 3, Bytes(32)), KeyAgreementFailed},
      {with(message2, 500, Bytes(8)), DecryptFailed},
      {with(message2, 1123, unhex("4201")), TooLong},
      {with(message2, 1200, Bytes(8)), DecryptFailed},
      {with(message2, 1278, Bytes(8)), DecryptFailed},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(error_of(initiator.complete_initiator(bytes)), expected);

  // The same initiator has just refused ten answers and must still accept the genuine one.
  const Bytes message3 = initiator.complete_initiator(message2).value().message3;
  for (std::size_t at = 0; at < message3.size(); ++at) {
    Bytes damaged = message3;
    // One flipped bit in any byte, the length fields included, must be noticed. The responder
    // state is used again for each attempt and still has to accept the undamaged message at the
    // end.
    damaged[at] ^= 1;
    EXPECT_FALSE(HandshakeState::complete_responder(responder, damaged)) << at;
  }
  EXPECT_TRUE(HandshakeState::complete_responder(responder, message3));
}

TEST_F(HandshakeTest, AProofBindsIdentityStaticKeyAndTranscript) {
  const auto transcript = filled<Hash>(5);
  const Bytes proof = handshake::identity_proof(transcript, alice).encode();
  const auto check = [&](ByteView bytes) { return error_of(handshake::check_identity_proof(transcript, bytes)); };

  EXPECT_EQ(check(proof), std::nullopt);
  // The proof begins with the static key at 0 and the identity at 32, followed by the signature;
  // 127 bytes are one too few. Replacing either key, or checking against another transcript, must
  // break the signature.
  EXPECT_EQ(check(ByteView{proof}.first(127)), Truncated);
  EXPECT_EQ(check(with(proof, 0, filled<DhPublicKey>(9))), BadSignature);
  EXPECT_EQ(check(with(proof, 32, bob.public_key())), BadSignature);
  EXPECT_EQ(error_of(handshake::check_identity_proof(filled<Hash>(6), proof)), BadSignature);
}

}  // namespace
}  // namespace tvq
