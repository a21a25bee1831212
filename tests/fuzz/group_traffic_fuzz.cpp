// What a fellow member can send into a group that both are in, and what the store can hold for it. Records are
// patches on genuine ones, signed and sealed again as a hostile member would, so that the fuzzer gets past the
// signatures.
#include "support/group_circle.hpp"
#include "support/sim_client.hpp"
#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

/// Bob's group, which Alice has joined.
struct Scene {
  Scene() {
    befriend(bob, alice);
    group = bob->groups.create_group("Walkers").value();
    bob->groups.invite(net.now(), group, alice.key());
    if (!net.run_until([&] { return alice->groups.is_group(group); }, 60s)) fatal("no group");
  }

  [[nodiscard]] Group bobs_state() const {
    return Group::decode_state(bob.store.get("group/" + group.hex()).value()).value();
  }

  /// From Bob, signed by him, in a record that the patch may change.
  void relay(const PeerMessage& inner, ByteView patch = {}) {
    const auto gossip = GossipMessage::sign(bob->context.identity, group, inner.encode());
    if (!gossip) return;
    const Bytes record = test::patched(GroupRelayRecord::of(*gossip).encode(), patch);
    dispatch_peer_message(*alice, net.now(), bob.key(), msg::GroupRelay{record});
  }

  void payload(Bytes sealed) { relay(msg::GroupPayload{group, bob->context.random.draw<MessageId>(), 1, 1, sealed}); }

  sim::Network net;
  sim::SimClient alice{net};
  sim::SimClient bob{net};
  ConvId group;
};

void load_as_record(Scene& scene, std::uint8_t which, ByteView value) {
  const std::string id = scene.group.hex();
  const std::array keys{"group/", "gsend/", "gbase/", "glast/", "ginit/", "gpol/", "gkp/", "gname/"};
  scene.alice.store.entries()[keys[which % keys.size()] + id] = to_bytes(value);
  scene.alice.restart();
}

void take(Scene& scene, std::uint8_t road, ByteView bytes) {
  const ConvId& group = scene.group;
  switch (road % 9) {
    case 0:
      dispatch_peer_message(*scene.alice, scene.net.now(), scene.bob.key(), msg::GroupRelay{to_bytes(bytes)});
      break;
    case 1:
      if (const auto inner = PeerMessage::decode(bytes)) scene.relay(*inner);
      break;
    case 2: {
      Group state = scene.bobs_state();
      const auto made = state.commit({}, {}, scene.bob->context.random);
      if (made) scene.relay(msg::GroupCommit{group, {}, test::patched(made->commit.encode(), bytes)});
      break;
    }
    case 3: {
      Group state = scene.bobs_state();
      if (const auto sealed = state.encrypt_message(bytes_of("hello")))
        scene.payload(test::patched(sealed->encode(), bytes));
      break;
    }
    case 4: {
      // Any body at all from the group's creator, policies among them.
      Group state = scene.bobs_state();
      state.skip_generations(scene.bob->context.random);
      if (const auto sealed = state.encrypt_message(bytes)) scene.payload(sealed->encode());
      break;
    }
    case 5:
      dispatch_peer_message(*scene.alice, scene.net.now(), scene.bob.key(),
                            msg::GroupWelcome{group, {}, "name", to_bytes(bytes)});
      break;
    case 6:
      dispatch_peer_message(*scene.alice, scene.net.now(), scene.bob.key(),
                            msg::KeyPackageReply{group, to_bytes(bytes)});
      break;
    case 7:
      // A genuine message whose record around it is altered: its id, its hop count, its length.
      scene.relay(msg::GroupPayload{group, scene.bob->context.random.draw<MessageId>(), 1, 1, to_bytes("x")}, bytes);
      break;
    default:
      load_as_record(scene, road / 9, bytes);
  }
}

}  // namespace
}  // namespace tvq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono_literals;
  tvq::Scene scene;
  tvq::WireReader in{{data, size}};
  for (int step = 0; step < 8; ++step) {
    const auto road = in.u8();
    const auto length = in.u16();
    if (!road || !length) break;
    tvq::take(scene, *road, *in.raw(std::min<std::size_t>(*length, in.remaining())));
    scene.net.run_for(100ms);
  }
  // Whatever came, the group goes on for those who are still in it.
  if (scene.alice->groups.is_group(scene.group)) {
    (void)scene.alice->send_message(scene.net.now(), scene.group, tvq::bytes_of("still here"));
    scene.net.run_for(1s);
  }
  return 0;
}
