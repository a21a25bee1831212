// Real engines, each in a network namespace of its own, on one bridge that leads nowhere else. They find each other
// by beacon alone.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/isolation.hpp"

namespace tvq {
namespace {

using test::await;
using test::EngineProcess;

/// A network of the test's own: a bridge, and a namespace for each engine with one port on it.
class Lan {
 public:
  Lan() { test::configure_network("ip link add meshbr type bridge && ip link set meshbr up"); }

  test::EngineOptions host(int number) {
    const std::string n = std::to_string(number);
    const std::string ns = "mesh" + n;
    test::configure_network("ip netns add " + ns + " && ip link add br" + n + " type veth peer name eth" + n +
                            " && ip link set eth" + n + " netns " + ns + " && ip link set br" + n +
                            " master meshbr up && ip -n " + ns + " link set lo up && ip -n " + ns +
                            " addr add 10.99.0." + n + "/24 broadcast + dev eth" + n + " && ip -n " + ns +
                            " link set eth" + n + " up && ip -n " + ns + " route add default dev eth" + n);
    return {.launcher = {"ip", "netns", "exec", ns}};
  }

  static void leave(int number) { test::configure_network("ip link set br" + std::to_string(number) + " down"); }
  static void join(int number) { test::configure_network("ip link set br" + std::to_string(number) + " up"); }
};

class LanMesh : public testing::Test {
 protected:
  /// Without IP protection, so that strangers may carry for each other.
  static void go_offline(EngineProcess& engine) {
    engine.call("protect.set", {{"on", false}});
    engine.call("offline.start", {{"relay", true}});
  }

  static std::size_t links(EngineProcess& engine) { return engine.call("offline.status")["links"].size(); }
  static std::uint64_t held(EngineProcess& engine) { return engine.call("offline.status")["held"]; }

  /// Alice and Bob become contacts; with Bob away, Alice hands a message for him to the carrier. Its id.
  std::string hand_to_carrier() {
    const std::string conv = test::befriend(alice, bob);
    Lan::leave(2);
    for (EngineProcess* engine : {&alice, &bob, &carrier}) go_offline(*engine);
    await("alice and the carrier find each other", [&] { return links(alice) > 0 && links(carrier) > 0; });
    const Json sent = alice.call("offline.send", {{"conv", conv}, {"peer", bob.identity()}, {"body", "hi"}});
    await("the carrier holds it", [&] { return held(carrier) == 1; });
    return sent["id"];
  }

  Lan lan;
  EngineProcess alice{lan.host(1)};
  EngineProcess bob{lan.host(2)};
  EngineProcess carrier{lan.host(3)};
};

TEST_F(LanMesh, ACarrierFoundByBeaconBringsAMessageAcrossAndItsReceiptBack) {
  const std::string id = hand_to_carrier();
  Lan::leave(1);
  Lan::join(2);

  const Json message = bob.await_event("mesh.message", {{"id", id}});
  EXPECT_EQ(message["from"], alice.identity());
  await("the carrier drops it", [&] { return held(carrier) == 0; });
  Lan::leave(2);
  Lan::join(1);

  alice.await_event("mesh.receipt", {{"id", id}});
  EXPECT_THAT(bob.take_events("mesh.message"), testing::IsEmpty()) << "it came once";
  const Json nearby = carrier.call("offline.status")["nearbyContacts"];
  EXPECT_TRUE(nearby.empty()) << "the carrier knows neither";
}

TEST_F(LanMesh, ARestartedSenderStillReachesItsContactOnce) {
  const std::string id = hand_to_carrier();

  alice.stop();
  alice.start();
  go_offline(alice);
  await("they find each other again", [&] { return links(alice) > 0; });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(held(carrier), 1) << "the restarted sender took its own bundle";
  Lan::leave(1);
  Lan::join(2);

  bob.await_event("mesh.message", {{"id", id}});
  await("the carrier drops it", [&] { return held(carrier) == 0; });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_THAT(bob.take_events("mesh.message"), testing::IsEmpty()) << "it came once";
}

}  // namespace
}  // namespace tvq
