// Two engines, each a process of its own, that find each other again through libtorrent's node of the public DHT,
// with no node of our own DHT and no relay anywhere:
//
//   ann 198.18.1.x --+
//                    +-- router 198.18.0.1 --- 198.18.0.2 libtorrent
//   bob 198.18.2.x --+
//
// Each is in a network of its own, so that they cannot meet on the local network.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/real_peers.hpp"

namespace tvq {
namespace {

using test::EngineProcess;

void run(const std::string& command) { test::configure_network(command); }

constexpr std::string_view dht_node = "198.18.0.2:6881";

class ThroughThePublicDht : public testing::Test {
 protected:
  void SetUp() override {
    run("ip netns add router");
    run("ip -n router link set lo up");
    run("ip netns exec router sysctl -qw net.ipv4.ip_forward=1");
    for (const auto& [ns, subnet] : {std::pair{"dht", 0}, {"host-a", 1}, {"host-b", 2}}) {
      for (const std::string& command : {
               fmt::format("ip netns add {}", ns),
               fmt::format("ip -n {} link set lo up", ns),
               fmt::format("ip -n router link add to-{} type veth peer name lan netns {}", ns, ns),
               fmt::format("ip -n router address add 198.18.{}.1/24 dev to-{}", subnet, ns),
               fmt::format("ip -n router link set to-{} up", ns),
               fmt::format("ip -n {} link set lan up", ns),
           }) {
        run(command);
      }
      place(ns, subnet, 2);
    }
  }

  /// Gives the namespace's host the address 198.18.SUBNET.HOST, and only that.
  static void place(std::string_view ns, int subnet, int host) {
    run(fmt::format("ip -n {} address flush dev lan", ns));
    run(fmt::format("ip -n {} address add 198.18.{}.{}/24 dev lan", ns, subnet, host));
    run(fmt::format("ip -n {} route add default via 198.18.{}.1", ns, subnet));
  }

  static test::EngineOptions in(std::string_view ns) {
    return {.launcher = {"ip", "netns", "exec", std::string{ns}, "env", "TAVRIN_MAINLINE="}};
  }

  static void join_public_dht(EngineProcess& engine, bool on) {
    engine.options().launcher.back() = fmt::format("TAVRIN_MAINLINE={}", on ? dht_node : "");
  }

  static bool in_session(EngineProcess& a, EngineProcess& b) {
    const Json entry = a.contact(b);
    return entry.is_object() && entry.value("online", false) && b.contact(a).value("online", false);
  }
};

TEST_F(ThroughThePublicDht, ContactsWhoseAddressesBothChangedMeetAgain) {
  const test::PeerProcess libtorrent{"dht", test::mainline_peer(fmt::format("--listen {}", dht_node))};
  const test::TempDir logs;
  test::EngineOptions ann_options = in("host-a");
  ann_options.log_file = logs / "ann.log";
  EngineProcess ann{ann_options};
  EngineProcess bob{in("host-b")};
  const std::string conv = test::befriend(ann, bob);
  test::await("the two are in session", [&] { return in_session(ann, bob); });

  ann.stop();
  bob.stop();
  place("host-a", 1, 3);
  place("host-b", 2, 3);

  // Without the public DHT neither can know where the other has gone.
  ann.start();
  bob.start();
  EXPECT_THROW(test::await("the two are in session", [&] { return in_session(ann, bob); }, 20s), std::exception);
  ann.stop();
  bob.stop();

  std::ignore = ann.take_events("rendezvous");
  std::ignore = bob.take_events("rendezvous");
  join_public_dht(ann, true);
  join_public_dht(bob, true);
  ann.start();
  bob.start();
  test::await("the two are in session", [&] { return in_session(ann, bob); }, 120s);
  // What one found of the other, which with no node of our own DHT can only have come from the public one.
  EXPECT_GT(ann.take_events("rendezvous").size() + bob.take_events("rendezvous").size(), 0U);
  bob.await_event("message", {{"id", ann.send(conv, "found you")}});
  EXPECT_GT(ann.call("net")["mlNodes"], 0);
  // The log tells how long after its start each run joined the public DHT.
  EXPECT_THAT(std::string{text_of(test::read_file(logs / "ann.log"))},
              testing::ContainsRegex("tvq: mainline_join after [0-9]+ ms"));
}

}  // namespace
}  // namespace tvq
