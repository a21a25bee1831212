// The node's dispatcher. The input is a script for three nodes: it starts real exchanges, so that there is state to
// hit and cookies are valid, damages their packets on the way, and adds packets of its own.
#include "support/sim_node.hpp"

using namespace tvq;

namespace {

// Runs the input as a program: one byte picks a step, further bytes are its arguments, and 50 ms
// of simulated time follow so that the nodes can react. The tap on the network reads its damage
// from the same input, so the traffic itself shifts which bytes the later steps get. The run ends
// after max_steps or when the input is used up.
constexpr int max_steps = 24;

class Script {
 public:
  explicit Script(ByteView input) : in_(input) {
    bob_.node.psks()[PskId{}] = {};
    network_.set_tap([this](sim::Packet& packet) {
      // The count is tested before it drops: 0 damages the next packet, and 3 lets three pass and
      // damages the fourth. Below zero it damages nothing until a step sets it again.
      if (until_damage_-- == 0) damage(packet.bytes);
      return true;
    });
  }

  void run() {
    for (int steps = 0; steps < max_steps && !in_.at_end(); ++steps) {
      step();
      network_.run_for(50ms);
    }
  }

 private:
  // Past the end of the input this reads as 0, so a step that has begun can still finish.
  std::uint8_t byte() { return in_.u8().value_or(0); }
  ByteView chunk() { return *in_.raw(std::min<std::size_t>(byte(), in_.remaining())); }
  sim::SimNode& host() { return *std::array{&alice_, &bob_, &relay_}[byte() % 3]; }

  void damage(Bytes& packet) {
    const std::size_t offset = std::min<std::size_t>(byte(), packet.size());
    const ByteView patch = chunk();
    // An even byte makes the packet end where the patch ends; an odd one keeps its length unless
    // the patch runs over. With 100 bytes and a patch of 5 at offset 10, even leaves 15 bytes and
    // odd leaves 100.
    if (byte() % 2 == 0 || packet.size() < offset + patch.size()) packet.resize(offset + patch.size());
    std::ranges::copy(patch, packet.begin() + offset);
  }

  void ask_mailbox() {
    const auto& answers = alice_.all<node::MailboxAnswer>();
    Cookie cookie;
    for (const auto& answer : answers) {
      // The last offer wins. Without one, the requests go out with a default cookie.
      if (const auto* offer = std::get_if<mailbox::CookieOffer>(&answer.message)) cookie = offer->cookie;
    }
    const crypto::SigningKey& owner = alice_.node.identity();
    const UnixSeconds time = unix_seconds(network_.now());
    const MailboxItemId item{{byte()}};
    mailbox::Fetch fetch = mailbox::Fetch::sign(owner, time, byte());
    fetch.cookie = cookie;
    // All three requests are built whichever is sent, so the input bytes of each are used up every
    // time.
    const std::array<MailboxMessage, 3> requests{
        fetch, mailbox::Deposit{mailbox_id(alice_.key()), {item, time, to_bytes(chunk())}, cookie},
        mailbox::Delete::sign(owner, time, {item})};
    alice_.node.send_mailbox_fetch(host().address(), {}, requests[byte() % requests.size()]);
  }

  void step() {
    const Instant now = network_.now();
    switch (byte() % 12) {
      case 0:
        until_damage_ = byte() % 8;
        break;
      case 1:
        // Sender and receiver are drawn separately, so a packet can claim to come from any of the
        // three nodes, even from its receiver.
        return network_.inject(host().address(), host().address(), to_bytes(chunk()));
      case 2:
        return network_.inject(host().address(), host().address(),
                               node::service_packet(node::ServiceKind{byte()}, BindingKey{}, chunk()));
      case 3:
        alice_.node.start_handshake(now, byte() % 2 ? bob_.path() : PacketPath::relayed(relay_.address(), {}), {}, {},
                                    std::nullopt);
        break;
      case 4:
        return host().node.register_peer(now, relay_.address(), {});
      case 5:
        return alice_.node.update_peer_keys(now, relay_.address(), {}, std::array{host().address()});
      case 6:
        return host().node.start_punch(now, {}, {host().address()});
      case 7:
        return alice_.node.set_forward_relay(relay_.address());
      case 8:
        return host().node.dht().ping(now, host().address());
      case 9:
        if (auto wrapped = alice_.node.wrap_dht_forward(bob_.address(), chunk())) {
          network_.inject(alice_.address(), wrapped->to, std::move(wrapped->bytes));
        }
        break;
      case 10:
        return ask_mailbox();
      default:
        // Up to 63 seconds pass here, far more than the 50 ms between steps, which gives timers a
        // chance to run out.
        return network_.run_for(from_seconds(byte() % 64));
    }
  }

  WireReader in_;
  int until_damage_ = -1;
  // The nodes hold on to the network, so it must be declared before them, and is then destroyed
  // after them.
  sim::Network network_;
  sim::SimNode alice_{network_};
  sim::SimNode bob_{network_, {.pending_limit = 1, .help_others = true}};
  sim::SimNode relay_{network_, sim::helper_config()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input{data, size};
  if (const auto message = MailboxMessage::decode(input)) {
    // The input itself is not compared, only two successive writings of it, so another spelling of
    // the same message is no failure.
    const Bytes written = message->encode();
    if (MailboxMessage::decode(written).value().encode() != written) fatal("mailbox message");
  }
  Script{input}.run();
  return 0;
}
