// A connection whose peer holds the keys and says whatever it likes, at any time and from any address, while the
// application goes on using it. The input is a script: an operation byte, then its operand.
#include "support/connections.hpp"
#include "tvq/transport/framing.hpp"

using namespace tvq;

namespace {

class Script {
 public:
  void run(std::uint8_t operation, ByteView operand) {
    // The upper five bits are a variant from 0 to 31, the lower three the operation. The byte 28
    // gives operation 4 with variant 3, which moves the clock by 8 microseconds.
    const std::uint8_t variant = operation >> 3;
    // Three ports stand for three addresses, so the peer appears to move between them.
    const PacketPath path = PacketPath::direct({.port = static_cast<std::uint16_t>(variant % 3)});
    switch (operation % 8) {
      case 0:
        (void)connection_.handle_packet(now_, path, operand);
        break;
      case 1:
        // Only the operand's length counts here: 255 bytes of script queue 38,250 zero bytes.
        connection_.queue_stream_data(variant % 3, Bytes(operand.size() * 150));
        break;
      case 2:
        connection_.send_datagram(variant, Bytes(operand.size() * 10));
        break;
      case 3:
        connection_.note_remote_address(path);
        break;
      case 4:
        now_ += Micros{1LL << variant};
        break;
      // Sealed with the peer's own session, so the operand passes decryption and is read as
      // frames. Operations 5 to 7 all land here.
      default:
        (void)connection_.handle_packet(now_, path, peer_.seal(to_bytes(operand)).packet);
    }
    serve();
  }

 private:
  void serve() {
    // Runs after every operation, as a real driver would: handle due timers, send until nothing is
    // left, then drain the events. The checks rely on this order.
    connection_.on_timeout(now_);
    while (const auto sent = connection_.poll_transmit(now_)) {
      const auto opened = peer_.open(sent->packet);
      if (!opened || !ConnFrame::decode_all(opened->plaintext)) fatal("sent a packet that cannot be read");
      if (opened->plaintext.size() > Session::max_padded_size) fatal("sent too large a packet");
    }
    // With timers handled and packets sent, a deadline that is already due would make a driver
    // loop without time moving on.
    if (const Deadline next = connection_.next_timeout(); next && *next <= now_) fatal("would spin");
    while (const auto event = connection_.poll_event()) {
      if (const auto* data = std::get_if<conn::StreamData>(&*event)) {
        (void)reader_.push(connection_.take_received(data->stream));
      }
    }
  }

  test::SeededRandom random_;
  Instant now_ = test::start_time;
  Session peer_ = test::session_of(test::End::Far);
  // Takes the random source and the clock declared above, so it must stay below them.
  Connection connection_{test::session_of(test::End::Near), {}, now_, {}, random_};
  messaging::FrameReader reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script;
  // Two remaining bytes are enough for both reads in the body; the operand is cut to what is left.
  for (WireReader in{{data, size}}; in.remaining() >= 2;) {
    const std::uint8_t operation = *in.u8();
    const std::size_t length = *in.u8();
    script.run(operation, *in.raw(std::min(length, in.remaining())));
  }
  return 0;
}
