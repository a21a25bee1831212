// The three handshake messages. The input is XORed over a genuine one, so that small changes reach the late checks.
#include "support/fixtures.hpp"
#include "tvq/session/handshake.hpp"

using namespace tvq;

namespace {

// Plays one whole handshake, once per process, and keeps its messages and the states that wait for
// them. The initialisers run in declaration order, since each message needs the one before it. The
// entry point then alters one message, or puts the input in its place, and gives it to the side
// that expects it. Where a handshake completes, its transcript must be the genuine one.
struct Genuine {
  test::SeededRandom random;
  crypto::SigningKey identity = crypto::SigningKey::from_seed(random.bytes32());
  std::vector<Suite> suites{Suite::Aes256Gcm, Suite::ChaCha20Poly1305};
  HandshakeState initiator = HandshakeState::new_initiator(identity, suites, {}, {}, random);
  Bytes message1 = initiator.write_message1();
  HandshakeResponse response = HandshakeState::respond(identity, suites, {}, {}, message1, {}, random).value();
  HandshakeOutcome outcome = initiator.complete_initiator(response.message2).value();
};

void expect_genuine_or_refused(const HandshakeResult<HandshakeOutcome>& result, const HandshakeOutcome& genuine) {
  // Success alone is no error: an empty or all-zero input leaves the genuine message as it was.
  if (result && result->transcript != genuine.transcript) fatal("accepted a forgery");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Genuine genuine;
  if (size == 0) return 0;
  const ByteView changes = ByteView{data, size}.subspan(1);
  // The top bit picks altered or raw, and the remainder picks the message: 5 XORs the input over
  // message 2, while 129 offers the input itself as message 2.
  const bool over_genuine = data[0] < 128;
  const auto message = [&](const Bytes& original) {
    return over_genuine ? test::xored(original, changes) : to_bytes(changes);
  };

  test::SeededRandom random;
  switch (data[0] % 4) {
    case 0:
      (void)HandshakeState::respond(genuine.identity, genuine.suites, {}, {}, message(genuine.message1), {}, random);
      break;
    case 1:
      expect_genuine_or_refused(genuine.initiator.complete_initiator(message(genuine.response.message2)),
                                genuine.outcome);
      break;
    case 2:
      expect_genuine_or_refused(
          HandshakeState::complete_responder(genuine.response.state, message(genuine.outcome.message3)),
          genuine.outcome);
      break;
    default:
      (void)handshake::check_identity_proof({}, changes);
  }
  return 0;
}
