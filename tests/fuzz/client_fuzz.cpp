// A contact that says anything at all: messages, address records and datagrams, and the same as saved records.
#include "support/sim_client.hpp"

namespace tvq {
namespace {

struct Pair {
  // Makes the two clients contacts, so that each holds keys for the other. The network is declared
  // first because both clients refer to it and must be destroyed before it.
  Pair() { befriend(alice, bob); }

  sim::Network net;
  sim::SimClient alice{net};
  sim::SimClient bob{net};
};

void load_as_record(Pair& pair, std::uint8_t which, ByteView value) {
  const std::string peer = pair.bob.key().hex();
  const std::string id = MessageId{}.hex();
  const std::string file = FileId{}.hex();
  const std::array keys =
      std::to_array<std::string>({"lroutes", "anchors", "relay_budget", "dht_nodes", "ip_mode", "log/x", "outbox/x",
                                  "ostate/" + id, "minv/" + id, "invite/" + id, "lobby/" + peer, "rfrom/" + peer,
                                  "paddrs/" + peer, "readmark/" + pair.alice.chat_with(pair.bob).hex(), "vdev/" + peer,
                                  "dlmeta/" + file, "dl/" + file, "hold/" + file, "share/" + file});
  // Overwrites one saved entry and restarts the client, which then has to start from it. There are
  // 19 keys and the selector reaches 31, so it wraps: 5 and 24 both choose "log/x".
  pair.alice.store.entries()[keys[which % keys.size()]] = to_bytes(value);
  pair.alice.restart();
}

void take(Pair& pair, std::uint8_t road, ByteView bytes) {
  auto& [net, alice, bob] = pair;
  const Contact* contact = alice->contacts.find(bob.key());
  // A damaged record may have cost alice the contact; the step then does nothing. The keys are
  // copied because the cases below may change the contact they come from.
  if (!contact) return;
  const MeetingKeys keys = contact->keys;
  // Sealing with the contact's real key gets the bytes past decryption, to the code that reads the
  // contents.
  const auto seal = [&](const Secret<32>& key, ByteInput label) {
    return crypto::seal_counter_prefixed(key, label, bytes, alice->context.random);
  };
  // One byte holds two choices: the remainder picks the road, the quotient a detail of it. For 17
  // they are 1 and 2, a datagram sent with the value 2.
  switch (road % 8) {
    case 0:
      bob->sessions.send_frame(alice.key(), road / 8, bytes);
      break;
    case 1:
      bob->sessions.send_datagram(alice.key(), road / 8, bytes);
      break;
    case 2:
      bob->delivery.send_encoded(alice.key(), bytes);
      break;
    case 3:
      alice->routes.on_signal(net.now(), {bob.address(), keys.relay_token, seal(keys.signal_key, keys.relay_token)});
      break;
    case 4:
      // With the sessions closed, the record reaches alice while she is not connected to bob.
      alice->sessions.close_all(bob.key(), CloseCode::Done);
      alice->rendezvous.on_record(net.now(), keys.relay_token,
                                  seal(alice->rendezvous.entries().at(keys.relay_token).seal_key, "tvq/v3/rdv"));
      break;
    case 5:
      alice->handle_datagram(net.now(), bob.address(), bytes);
      break;
    default:
      load_as_record(pair, road / 8, bytes);
  }
}

}  // namespace
}  // namespace tvq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  tvq::Pair pair;
  tvq::WireReader in{{data, size}};
  for (int step = 0; step < 8; ++step) {
    const auto road = in.u8();
    const auto length = in.u8();
    if (!road || !length) break;
    // The length is cut to what remains, so the read cannot fail and a short input still makes a
    // last step.
    tvq::take(pair, *road, *in.raw(std::min<std::size_t>(*length, in.remaining())));
    // Lets simulated time pass, so that what this step sent can arrive before the next one.
    pair.net.run_for(100ms);
  }
  return 0;
}
