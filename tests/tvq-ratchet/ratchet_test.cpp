/*
 * Tests the ratchet with two states in one process, where messages are plain byte strings that a
 * test may lose, reorder, repeat or damage. Bob, the responder, can send at once; Alice, the
 * initiator, can send only after opening a message of his. The randomness comes from a seeded
 * source shared by both sides, so a run can be repeated exactly. The tests check what is accepted,
 * which error a refusal gives, that a refusal leaves the state as it was, and that a state
 * survives being saved and loaded.
 */
#include "tvq-ratchet/ratchet.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq-ratchet/message.hpp"

namespace tvq {
namespace {

using enum RatchetError;
using test::filled;

struct RatchetTest : testing::Test {
  void SetUp() override { start(2, Suite::ChaCha20Poly1305); }

  // Replaces both states, so a test can begin again with other settings. Both sides get the same
  // params, and Bob starts from the public offer of the keys that Alice keeps.
  void start(std::uint32_t kem_interval, Suite suite) {
    params = {filled<Secret<32>>(7), filled<IdentityKey>(2), filled<IdentityKey>(1), kem_interval, suite};
    keys = new_initiator_keys(random);
    alice = ratchet_init_initiator(params, keys);
    bob = ratchet_init_responder(params, keys.offer(), random).value();
  }

  Bytes seal(RatchetState& from, std::string_view text = "hello") {
    return ratchet_encrypt(from, bytes_of(text), random).value();
  }

  std::vector<Bytes> seal_many(RatchetState& from, std::size_t count) {
    std::vector<Bytes> messages(count);
    std::ranges::generate(messages, [&] { return seal(from); });
    return messages;
  }

  // Opening changes the state and uses up the message's key. A failure is recorded and gives an
  // empty text, so the caller's comparison can still run.
  std::string open(RatchetState& at, ByteView message) {
    const auto plaintext = ratchet_decrypt(at, message, random);
    EXPECT_TRUE(plaintext) << "error " << int{std::to_underlying(plaintext.error())};
    return std::string{text_of(plaintext.value_or(Bytes{}))};
  }

  /// Also checks that a refusal leaves no trace.
  std::optional<RatchetError> refusal(RatchetState& at, ByteView message) {
    // The encoded form covers the whole saved state, so comparing it shows any change. If the
    // message opens after all, the result is empty and the state has moved on.
    const SecretBytes before = encode_ratchet_state(at);
    const auto result = ratchet_decrypt(at, message, random);
    if (result) return std::nullopt;
    EXPECT_TRUE(encode_ratchet_state(at) == before);
    return result.error();
  }

  test::SeededRandom random;
  RatchetParams params;
  RatchetInitKeys keys;
  RatchetState alice;
  RatchetState bob;
};

TEST_F(RatchetTest, KeepsItsWireFormatAndSavedForm) {
  // Alice has no chain to send on until she has opened Bob's first message.
  EXPECT_EQ(ratchet_encrypt(alice, {}, random).error(), NotReady);
  // The order of these calls is part of the test. Each seal draws from the shared random source,
  // so another draw in between would change the bytes and the digest.
  const Bytes first = seal(bob, "hello");
  EXPECT_EQ(open(alice, first), "hello");
  const Bytes reply = seal(alice, "reply");
  // The digest comes from a second implementation fed the same randomness.
  EXPECT_EQ(crypto::blake3(first, reply, encode_ratchet_state(alice)).hex(),
            "dc3cdc27f8e8d9d253181a62355f76f231b03d1484381f7b92432c37b2bbf6b1");
  EXPECT_EQ(open(bob, reply), "reply");
}

TEST_F(RatchetTest, MixesInAKemSecretAtTheAgreedInterval) {
  // Twelve rounds turn the conversation 24 times. Interval 0 never mixes in a KEM secret, 1 does
  // so at each of the 24 steps and 2 at every other one, which makes 12.
  for (const auto& [interval, kem_steps] : {std::pair{0U, 0U}, {1, 24}, {2, 12}}) {
    start(interval, Suite::Aes256Gcm);
    for (int round = 0; round < 12; ++round) {
      open(alice, seal(bob));
      open(bob, seal(alice));
    }
    EXPECT_EQ(alice.core.root_steps, 24U);
    EXPECT_EQ(alice.core.kem_steps, kem_steps);
    // Old KEM keys must not pile up over the turns.
    EXPECT_LE(alice.core.kem.own_keys.size(), 1U);
  }
}

TEST_F(RatchetTest, SurvivesLossReorderingReplaysAndReloads) {
  struct InFlight {
    RatchetState* to;
    std::string text;
    Bytes message;
  };
  // Without this first message, Alice's first seal in the loop could fail as not ready.
  open(alice, seal(bob));
  std::vector<InFlight> network;

  for (int step = 0; step < 1500; ++step) {
    const auto [from, to] = random.below(2) == 0 ? std::pair{&alice, &bob} : std::pair{&bob, &alice};
    const std::string text = std::to_string(step) + std::string(random.below(100), '\0');
    // The message is sealed even when it is then lost, one time in five, so the sender's numbers
    // run on and the receiver has to skip a key.
    if (Bytes message = seal(*from, text); random.below(5) != 0) network.push_back({to, text, std::move(message)});
    if (random.below(10) == 0) *from = decode_ratchet_state(encode_ratchet_state(*from)).value();

    // The bound is drawn anew at each check, so the backlog grows and shrinks irregularly and
    // messages may arrive many steps late.
    while (network.size() > random.below(40)) {
      // Moves a random message to the end, where it can be removed cheaply, and so delivers in
      // random order.
      std::swap(network[random.below(network.size())], network.back());
      const InFlight& arrived = network.back();
      ASSERT_EQ(open(*arrived.to, arrived.message), arrived.text);
      // The same message a second time has to be refused, for whatever reason, and without
      // changing the state.
      if (random.below(10) == 0) ASSERT_TRUE(refusal(*arrived.to, arrived.message));
      network.pop_back();
    }
  }
  EXPECT_GT(alice.core.kem_steps, 20U) << "the conversation should have turned often";
}

TEST_F(RatchetTest, RefusesDamageWithoutATrace) {
  const auto messages = seal_many(bob, 3);
  // In turn: the first of a new chain, one ahead in the current chain, and one whose key was skipped.
  for (const Bytes& message : {messages[1], messages[2], messages[0]}) {
    const auto changed = [&](std::size_t at, std::uint8_t mask) {
      Bytes copy = message;
      copy[at] ^= mask;
      return copy;
    };
    EXPECT_EQ(refusal(alice, ByteView{message}.first(16)), BadFormat);
    EXPECT_EQ(refusal(alice, ByteView{message}.first(message.size() - 1)), BadFormat);
    // Damage to bytes 0 and 2 is recognised before decryption and has errors of its own. Changes
    // further on are found only when the message is authenticated.
    EXPECT_EQ(refusal(alice, changed(0, 3)), UnsupportedFormat);
    EXPECT_EQ(refusal(alice, changed(2, 3)), SuiteMismatch);
    EXPECT_EQ(refusal(alice, changed(2, 8)), SuiteMismatch);
    for (const std::size_t at : {5UZ, 100UZ, message.size() - 40})
      EXPECT_EQ(refusal(alice, changed(at, 1)), DecryptFailed);
    EXPECT_EQ(refusal(bob, message), DecryptFailed) << "reflected to its sender";

    // Opens only after all the damaged copies were refused, so none of them has used up its key.
    // The second try then fails because the key is gone.
    EXPECT_EQ(open(alice, message), "hello");
    EXPECT_EQ(refusal(alice, message), OldMessage);
  }
  // The one stored key, that of number 0, was removed when it was used.
  EXPECT_EQ(alice.skipped.size(), 0U);
}

TEST_F(RatchetTest, BoundsTheKeysThatOneMessageMaySkip) {
  const auto old_chain = seal_many(bob, 1003);
  // Number 1001 would skip 0 to 1000, which are 1001 keys. After number 0 is opened, 1002 would
  // skip 1 to 1001, again 1001.
  EXPECT_EQ(refusal(alice, old_chain[1001]), TooManySkipped);
  open(alice, old_chain[0]);
  EXPECT_EQ(refusal(alice, old_chain[1002]), TooManySkipped);

  // Alice's reply turns the conversation, so Bob's next messages start a new chain while most of
  // his old one is still missing at her side.
  open(bob, seal(alice));
  const auto new_chain = seal_many(bob, 1001);
  EXPECT_EQ(refusal(alice, new_chain[0]), TooManySkipped) << "too much of the old chain is missing";
  open(alice, old_chain[1]);
  EXPECT_EQ(refusal(alice, new_chain[1000]), TooManySkipped) << "too much of both together";
  // Of the old chain 2 to 1002 are missing, 1001 keys. With 0 to 998 of the new one that makes
  // 2000, which is accepted, while number 1000 would have needed 2001.
  open(alice, new_chain[999]);
  open(alice, old_chain[1002]);
}

TEST_F(RatchetTest, TheOldestSkippedKeysGiveWayEvenAfterAReload) {
  const auto messages = seal_many(bob, 2004);
  // Stores the keys of 0 to 999. The next message adds those of 1001 to 2000, and the store is
  // full with 2000.
  open(alice, messages[1000]);
  open(alice, messages[2001]);
  // The order in which keys were stored has to survive saving, or the wrong one would give way
  // afterwards.
  alice = decode_ratchet_state(encode_ratchet_state(alice)).value();
  // Skips number 2002, whose key pushes out the oldest, that of number 0. Number 1 is still there.
  open(alice, messages[2003]);

  EXPECT_EQ(alice.skipped.size(), SkippedKeys::capacity);
  EXPECT_EQ(refusal(alice, messages[0]), OldMessage);
  open(alice, messages[1]);
}

TEST_F(RatchetTest, KnowsItsLimits) {
  const std::string largest(max_ratchet_plaintext, 'x');
  EXPECT_EQ(ratchet_encrypt(bob, bytes_of(largest + "x"), random).error(), BadFormat);
  const Bytes message = seal(bob, largest);

  // A copy, so that the real Alice can open the same message afterwards and show that only the KEM
  // key was missing.
  RatchetState forgetful = alice;
  forgetful.core.kem.own_keys.clear();
  EXPECT_EQ(refusal(forgetful, message), MissingKemKey);
  EXPECT_TRUE(open(alice, message) == largest);

  // The last number is refused instead of wrapping round to 0, where numbers already used would
  // come again.
  bob.core.sending.next_number = UINT32_MAX;
  EXPECT_EQ(ratchet_encrypt(bob, {}, random).error(), CounterExhausted);

  EXPECT_EQ(ratchet_init_responder(params, {Bytes(1183), keys.offer().dh_key}, random).error(), BadFormat);
  EXPECT_EQ(ratchet_init_responder(params, {keys.offer().kem_key, {}}, random).error(), BadFormat);
}

TEST_F(RatchetTest, RefusesADamagedSavedForm) {
  // Opening the last of three leaves two skipped keys in the state, so the saved form tested here
  // includes some.
  open(alice, seal_many(bob, 3).back());
  const Bytes saved = to_bytes(encode_ratchet_state(alice));
  const auto error_with = [&](std::size_t at, std::uint8_t value) {
    Bytes copy = saved;
    copy[at] = value;
    return decode_ratchet_state(copy).error();
  };

  // Every shorter length has to be refused, from nothing at all to one byte less than the whole.
  for (std::size_t size = 0; size < saved.size(); ++size) {
    ASSERT_EQ(decode_ratchet_state(ByteView{saved}.first(size)).error(), BadFormat) << size;
  }
  EXPECT_EQ(decode_ratchet_state(concat(saved, "x")).error(), BadFormat);
  // The offsets here and below belong to the present layout of the saved form and have to move
  // with it.
  EXPECT_EQ(error_with(3, '2'), BadFormat);
  EXPECT_EQ(error_with(5, 3), SuiteMismatch);
  EXPECT_EQ(error_with(134, 2), BadFormat) << "a flag that is neither 0 nor 1";
  EXPECT_EQ(error_with(387, 0xff), BadFormat) << "billions of KEM keys";
}

TEST(RatchetPadding, FollowsTheLadderAndComesOffAgain) {
  // At least one byte is always added, so 63 bytes fit into 64 but 64 bytes go up to 72. A
  // mebibyte grows by 32,768 bytes, one part in 32.
  for (const auto& [size, padded] :
       {std::pair{0U, 64U}, {63, 64}, {64, 72}, {100, 104}, {1000, 1024}, {1'048'576, 1'081'344}}) {
    // Text that itself ends in zeros or in 0x80 must come back whole and not be taken for padding.
    for (const Bytes& plaintext : {Bytes(size, 0), Bytes(size, 0x80)}) {
      EXPECT_EQ(pad_message(plaintext).size(), padded);
      EXPECT_TRUE(unpad_message(pad_message(plaintext)) == plaintext);
    }
  }
  EXPECT_FALSE(unpad_message(Bytes(64, 0)));
  EXPECT_FALSE(unpad_message(Bytes(64, 1)));
}

}  // namespace
}  // namespace tvq
