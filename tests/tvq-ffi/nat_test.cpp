// Engines, each a process of its own, behind routers that nftables makes into NATs:
//
//   ann 10.1.0.2 --- router-a 198.18.0.11 --+-- 198.18.0.2, .3 STUN servers, 198.18.0.4 an engine that serves
//   bob 10.2.0.2 --- router-b 198.18.0.12 --+
//
// The routers lead nowhere but to one another and to the servers.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/real_peers.hpp"

namespace tvq {
namespace {

using test::EngineProcess;

void run(const std::string& command) { test::configure_network(command); }

// A test calls make_nat for each side first, then start_engines, then chat. SetUp only lays the
// wires and addresses, so until make_nat runs the routers forward without translating.
class BehindNats : public testing::Test {
 protected:
  // Written as an assignment because it is handed to `env` in each launcher, which puts it in the
  // engine's environment.
  static constexpr std::string_view stun_list = "TAVRIN_STUN=198.18.0.2:3478,198.18.0.3:3478";

  void SetUp() override {
    if (!test::has_peers()) GTEST_FAIL() << "scripts/setup unpacks the servers";
    run("ip netns add internet");
    run("ip -n internet link set lo up");
    run("ip -n internet link add br0 type bridge");
    run("ip -n internet link set br0 up");
    for (const char* address : {"198.18.0.4/24", "198.18.0.2/24", "198.18.0.3/24"}) {
      run(fmt::format("ip -n internet address add {} dev br0", address));
    }
    // Everything is on the bridge, which leads nowhere else.
    run("ip -n internet route add default dev br0");
    for (const auto& [side, lan] : {std::pair{'a', 1}, {'b', 2}}) {
      const std::string host = fmt::format("host-{}", side);
      const std::string router = fmt::format("router-{}", side);
      for (const std::string& command : {
               // Order matters: both namespaces must exist before a veth pair can span them, and
               // the host's default route is accepted only once `lan` has its address and is up.
               fmt::format("ip netns add {}", host),
               fmt::format("ip netns add {}", router),
               fmt::format("ip -n {} link set lo up", host),
               fmt::format("ip -n {} link set lo up", router),
               fmt::format("ip -n {} link add lan type veth peer name lan netns {}", host, router),
               fmt::format("ip -n {} address add 10.{}.0.2/24 dev lan", host, lan),
               fmt::format("ip -n {} link set lan up", host),
               fmt::format("ip -n {} route add default via 10.{}.0.1", host, lan),
               fmt::format("ip -n {} address add 10.{}.0.1/24 dev lan", router, lan),
               fmt::format("ip -n {} link set lan up", router),
               fmt::format("ip -n {} link add wan type veth peer name wan-{} netns internet", router, side),
               fmt::format("ip -n {} address add 198.18.0.1{}/24 dev wan", router, lan),
               fmt::format("ip -n {} link set wan up", router),
               fmt::format("ip -n internet link set wan-{} master br0 up", side),
               fmt::format("ip netns exec {} sysctl -qw net.ipv4.ip_forward=1", router),
           }) {
        run(command);
      }
    }
  }

  /// `how` follows "masquerade"; `udp` is "accept" or "drop".
  static void make_nat(char side, std::string_view how, std::string_view udp = "accept") {
    // The forward chain accepts by default, so "accept" changes nothing, while "drop" stops UDP
    // both ways and lets TCP through. Doubled braces are fmt's escape for single ones.
    run(
        fmt::format("ip netns exec router-{} nft 'add table ip nat; "
                    "add chain ip nat out {{ type nat hook postrouting priority 100; }}; "
                    "add rule ip nat out oifname \"wan\" masquerade {}; "
                    "add chain ip nat forward {{ type filter hook forward priority 0; }}; "
                    "add rule ip nat forward meta l4proto udp {}'",
                    side, how, udp));
  }

  static test::EngineOptions behind(char side) {
    return {.config = {{"bootstrap", {"198.18.0.4:5000"}}},
            .launcher = {"ip", "netns", "exec", fmt::format("host-{}", side), "env", std::string{stun_list}}};
  }

  /// Their session, once both say that it is up.
  static Json session_of(EngineProcess& from, EngineProcess& to) {
    Json entry;
    // `entry` is overwritten on each poll, so what returns is the view `from` had when the
    // condition held. The is_object check comes first because value() throws on anything but an
    // object.
    test::await("the two are in session", [&] {
      entry = from.contact(to);
      return entry.is_object() && entry.value("online", false) && to.contact(from).value("online", false);
    });
    return entry;
  }

  // Members are destroyed in reverse order, so the engines go before the STUN servers they use.
  std::vector<std::unique_ptr<test::PeerProcess>> stun_servers;
  std::unique_ptr<EngineProcess> server;
  std::unique_ptr<EngineProcess> ann;
  std::unique_ptr<EngineProcess> bob;

  void start_engines() {
    // Two servers are needed to tell NATs apart: one socket seen under the same outer port by both
    // suggests a cone, under different ports a symmetric NAT.
    for (const char* address : {"198.18.0.2", "198.18.0.3"}) {
      stun_servers.push_back(std::make_unique<test::PeerProcess>("internet", test::stun_server(address)));
    }
    server = std::make_unique<EngineProcess>(test::EngineOptions{
        .config = {{"port", 5000}}, .launcher = {"ip", "netns", "exec", "internet", "env", std::string{stun_list}}});
    ann = std::make_unique<EngineProcess>(behind('a'));
    bob = std::make_unique<EngineProcess>(behind('b'));
    test::await("both know the server, which serves", [&] {
      return ann->call("net")["dhtNodes"] > 0 && bob->call("net")["dhtNodes"] > 0 &&
             server->call("net")["natType"] == "open";
    });
  }

  void chat() {
    const std::string conv = test::befriend(*ann, *bob);
    bob->await_event("message", {{"id", ann->send(conv, "there?")}});
    ann->await_event("message", {{"id", bob->send(conv, "here")}});
  }
};

TEST_F(BehindNats, ConeNatsArePunchedThrough) {
  make_nat('a', "");
  make_nat('b', "");
  // As a home router's firewall does, each drops what comes from outside unasked, and answers nothing.
  for (const char side : {'a', 'b'}) {
    // The chain goes into the table make_nat created, so it must come after. Replies to a host's
    // own traffic are translated back and forwarded, never reaching input. Without the drop, an
    // early packet from the peer would leave a connection tracking entry that can push the host's
    // own packet onto another port.
    run(
        fmt::format("ip netns exec router-{} nft 'add chain ip nat input {{ type filter hook input priority 0; }}; "
                    "add rule ip nat input iifname \"wan\" drop'",
                    side));
  }
  start_engines();
  chat();
  // Plain masquerade keeps the source port when it is free, so both STUN servers see the same
  // mapping.
  EXPECT_EQ(ann->call("net")["natType"], "cone");
  test::await("the path is direct", [&] { return !session_of(*ann, *bob)["relayed"].get<bool>(); }, 200s);
}

TEST_F(BehindNats, SymmetricNatsGoByRelay) {
  // With fully-random each new flow gets a random outer port, so the port a STUN server reports is
  // not the one the peer would see.
  make_nat('a', "fully-random");
  make_nat('b', "fully-random");
  start_engines();
  chat();
  test::await("the NAT is known to be symmetric", [&] { return ann->call("net")["natType"] == "symmetric-random"; });
  EXPECT_TRUE(session_of(*ann, *bob)["relayed"].get<bool>());
}

TEST_F(BehindNats, WithoutUdpTheyGoByTcp) {
  // With UDP dropped at both routers, even the dhtNodes that start_engines waits for must be found
  // without it.
  make_nat('a', "", "drop");
  make_nat('b', "", "drop");
  start_engines();
  chat();
  EXPECT_TRUE(session_of(*ann, *bob)["relayed"].get<bool>());
}

}  // namespace
}  // namespace tvq
