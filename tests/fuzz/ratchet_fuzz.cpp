// The ratchet against altered messages, against a peer that holds the keys and writes any header, and against an
// altered saved form.
#include "support/fixtures.hpp"
#include "tvq-ratchet/message.hpp"
#include "tvq-ratchet/ratchet.hpp"

using namespace tvq;

namespace {

/// Alice has a skipped key, and Bob is about to start a new chain.
struct Conversation {
  // Bob's first message is dropped and Alice reads only his second, so the key of the first stays
  // behind in her state. Her answer then reaches Bob before he seals the message that the fuzz
  // cases alter. Another order of these calls would lose one of the two conditions.
  Conversation() {
    (void)ratchet_encrypt(bob, {}, random);
    (void)ratchet_decrypt(alice, ratchet_encrypt(bob, {}, random).value(), random).value();
    (void)ratchet_decrypt(bob, ratchet_encrypt(alice, {}, random).value(), random).value();
    message = ratchet_encrypt(bob, bytes_of("hello"), random).value();
  }

  // Members are built in the order they are declared, so the random source must stand before the
  // keys, and the keys before both states.
  test::SeededRandom random;
  RatchetParams params{.kem_interval = 1};
  RatchetInitKeys keys = new_initiator_keys(random);
  RatchetState alice = ratchet_init_initiator(params, keys);
  RatchetState bob = ratchet_init_responder(params, keys.offer(), random).value();
  Bytes message;
};

// The state is taken by value, so each delivery starts from the same conversation and no input
// affects the next.
void deliver(RatchetState state, ByteView message) {
  test::SeededRandom random;
  const SecretBytes before = encode_ratchet_state(state);
  if (ratchet_decrypt(state, message, random)) {
    (void)ratchet_encrypt(state, {}, random);
  } else if (encode_ratchet_state(state) != before) {
    fatal("a refused message changed the state");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Conversation genuine;
  if (size == 0) return 0;
  const ByteView input = ByteView{data, size}.subspan(1);
  const RatchetCore& alice = genuine.alice.core;
  const RatchetCore& bob = genuine.bob.core;

  switch (data[0] % 5) {
    case 0:
      deliver(genuine.alice, input);
      break;
    case 1:
      deliver(genuine.alice, test::xored(genuine.message, input));
      break;
    case 2:
      // An altered saved form that still decodes must also cope with a genuine message.
      if (const auto state = decode_ratchet_state(test::xored(encode_ratchet_state(genuine.alice), input))) {
        deliver(*state, genuine.message);
      }
      break;
    case 3:
      (void)decode_ratchet_state(input);
      (void)unpad_message(to_bytes(input));
      break;
    // The remainder 4 lands here, while the two high bits choose the header and the key. A first
    // byte of 0x40 is 64, which gives 4, a KEM header and the next header key; 0x81 is 129, which
    // gives 4, a plain header and the current key.
    default: {
      const bool with_kem = (data[0] & 0x40) != 0;
      const RatchetHeader base = with_kem
                                     ? RatchetHeader{bob.own_public, 2, 0, bob.kem.advertised_key, bob.kem.ciphertext}
                                     : RatchetHeader{bob.own_public};
      const auto header = RatchetHeader::decode(test::xored(base.encode(), input));
      if (!header) break;
      const auto& key = (data[0] & 0x80) != 0 ? *alice.receiving.header_key : alice.receiving.next_header_key;
      test::SeededRandom random;
      // Sealing under a key that Alice holds lets the altered header be read at all, instead of
      // being refused as noise.
      deliver(genuine.alice, RatchetMessage::seal(bob, key, *header, {}, {}, random));
    }
  }
  return 0;
}
