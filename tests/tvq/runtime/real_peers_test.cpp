// The engine against servers and routers that others wrote, each in a network namespace of the test's own:
//
//   engine 10.1.0.2 --- 10.1.0.1 router 198.18.0.1 --- 198.18.0.2, 198.18.0.3 servers
//
// The router is the default route, and leads nowhere but to the servers.
#include "support/real_peers.hpp"

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "io_fixture.hpp"
#include "support/fixtures.hpp"
#include "tvq-ffi/engine.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/runtime/portmap_task.hpp"

namespace tvq {
namespace {

using test::PeerProcess;
using test::stun_server;

void run(const std::string& command) { test::configure_network(command); }

/// This namespace on a home network, 10.1.0.2 behind a router at 10.1.0.1, whose outside address 198.18.0.1 faces the
/// namespace `outside` at 198.18.0.2 and any further addresses given.
void lay_out_home_network(const std::string& outside, std::initializer_list<std::string_view> more = {}) {
  for (const std::string& command : {
           std::string{"ip netns add router"},
           "ip netns add " + outside,
           std::string{"ip link add lan0 type veth peer name lan1 netns router"},
           std::string{"ip address add 10.1.0.2/24 dev lan0"},
           std::string{"ip link set lan0 up"},
           std::string{"ip route replace default via 10.1.0.1"},
           std::string{"ip -n router link set lo up"},
           std::string{"ip -n router address add 10.1.0.1/24 dev lan1"},
           std::string{"ip -n router link set lan1 up"},
           "ip -n router link add wan0 type veth peer name wan1 netns " + outside,
           std::string{"ip -n router address add 198.18.0.1/24 dev wan0"},
           std::string{"ip -n router link set wan0 up"},
           "ip -n " + outside + " link set lo up",
           "ip -n " + outside + " address add 198.18.0.2/24 dev wan1",
       }) {
    run(command);
  }
  for (const std::string_view address : more) run(fmt::format("ip -n {} address add {}/24 dev wan1", outside, address));
  run("ip -n " + outside + " link set wan1 up");
  run("ip netns exec router sysctl -qw net.ipv4.ip_forward=1");
}

class BehindARouter : public testing::Test {
 protected:
  void SetUp() override {
    if (!test::has_peers()) GTEST_FAIL() << "scripts/setup unpacks the servers";
    lay_out_home_network("servers", {"198.18.0.3"});
  }

  void masquerade(std::string_view how) {
    run(
        fmt::format("ip netns exec router nft 'add table ip nat; add chain ip nat out {{ type nat hook postrouting "
                    "priority 100; }}; "
                    "add rule ip nat out oifname \"wan0\" masquerade {}'",
                    how));
  }

  /// Asks the engine until `done` holds for its network report, for at most a minute.
  static Json await_network(ffi::EngineHandle& engine, const std::function<bool(const Json&)>& done) {
    Json report;
    for (int tries = 0; tries < 600; ++tries) {
      report = Json::parse(ffi::request(engine, "net", "").value());
      if (done(report)) break;
      std::this_thread::sleep_for(100ms);
    }
    return report;
  }

  const test::TempDir folder;
};

TEST_F(BehindARouter, StunServersTellTheAddressAndTheKindOfNat) {
  PeerProcess first{"servers", stun_server("198.18.0.2")};
  PeerProcess second{"servers", stun_server("198.18.0.3")};
  const PublicHosts hosts{.stun = {{"198.18.0.2", 3478}, {"198.18.0.3", 3478}}};

  for (const auto& [how, kind] : {std::pair{"", "cone"}, {"fully-random", "symmetric-random"}}) {
    SCOPED_TRACE(kind);
    run("ip netns exec router nft flush ruleset");
    masquerade(how);
    const auto engine = ffi::start_engine(folder / kind, Bytes(32), R"({"ipHideDefault":"off"})", hosts).value();
    // The kind of NAT and the public address come from separate answers: wait for both.
    const bool cone = kind == std::string_view{"cone"};
    const Json report = await_network(
        *engine, [&](const Json& net) { return net["natType"] == kind && net["publicAddr"].is_null() != cone; });
    EXPECT_EQ(report["natType"], kind) << report.dump();
    // Masquerading keeps the port unless told to pick one at random for each destination.
    std::vector<std::string> addresses = report["addrs"];
    const auto local = std::ranges::find_if(addresses, [](const std::string& a) { return a.starts_with("10.1.0.2:"); });
    ASSERT_NE(local, addresses.end()) << report.dump();
    const std::string port = local->substr(local->find(':'));
    if (cone) {
      EXPECT_EQ(report["publicAddr"], "198.18.0.1" + port) << report.dump();
    } else {
      EXPECT_TRUE(report["publicAddr"].is_null()) << report.dump();
      EXPECT_TRUE(std::ranges::any_of(addresses, [](const std::string& a) { return a.starts_with("198.18.0.1:"); }));
    }
    ffi::stop_engine(*engine);
  }
}

/// A home router that forwards ports on request, and advertises an outside address that is never sent to.
class MappingRouter : public test::IoTest {
 protected:
  void SetUp() override {
    if (!test::has_peers()) GTEST_FAIL() << "scripts/setup unpacks the servers";
    lay_out_home_network("outside");
    run(R"(ip netns exec router nft -f - <<'END'
table inet filter {
  chain miniupnpd { }
  chain forward { type filter hook forward priority 0; jump miniupnpd; }
  chain prerouting_miniupnpd { type nat hook prerouting priority -100; }
  chain postrouting_miniupnpd { type nat hook postrouting priority 100; oifname "wan0" masquerade; }
  chain input { type filter hook input priority 0; }
}
END)");
    std::ofstream{"/run/miniupnpd.conf"} << "ext_ifname=wan0\nlistening_ip=lan1\next_ip=203.0.114.1\n"
                                            "enable_natpmp=yes\nenable_upnp=yes\nsecure_mode=yes\n"
                                            "upnp_table_name=filter\nupnp_nat_table_name=filter\n"
                                            "upnp_forward_chain=miniupnpd\nupnp_nat_chain=prerouting_miniupnpd\n"
                                            "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                            "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                                            "allow 1024-65535 10.1.0.0/24 1024-65535\n"
                                            "deny 0-65535 0.0.0.0/0 0-65535\n";
    router = std::make_unique<PeerProcess>(
        "router", (test::peers_root / "usr/sbin/miniupnpd").string() + " -d -f /run/miniupnpd.conf");
  }

  /// Leaves the router deaf to requests whose first byte is `version`: 2 for PCP, 0 for NAT-PMP.
  static void refuse(int version) {
    run(fmt::format("ip netns exec router nft add rule inet filter input udp dport 5351 @th,64,8 {} drop", version));
  }

  /// Maps the port of `socket`, and sends a datagram from outside to where the router says it leads.
  void map_and_send_through() {
    udp::Socket socket = bind({IpAddress::v4(10, 1, 0, 2), 0});
    const std::uint16_t port = socket.local_endpoint().port();
    WakeSignal wake{io};
    std::vector<std::optional<SocketAddress>> reports;
    spawn(io, portmap::run_task(io, wake,
                                {.port = [&] { return port; },
                                 .is_protected = [] { return false; },
                                 .report = [&](auto mapped) { reports.push_back(mapped); }}));
    ASSERT_TRUE(run_until([&] { return !reports.empty(); }));
    ASSERT_TRUE(reports[0]) << "no mapping";
    EXPECT_EQ(reports[0]->ip, IpAddress::v4(203, 0, 114, 1));
    run(fmt::format("ip netns exec outside bash -c 'echo -n through >/dev/udp/198.18.0.1/{}'", reports[0]->port));
    EXPECT_EQ(receive(socket).text, "through");
  }

  std::unique_ptr<PeerProcess> router;
};

TEST_F(MappingRouter, OpensAPortByPcp) { map_and_send_through(); }

TEST_F(MappingRouter, OpensAPortByNatPmp) {
  refuse(2);
  map_and_send_through();
}

TEST_F(MappingRouter, OpensAPortByUpnp) {
  refuse(2);
  refuse(0);
  map_and_send_through();
}

}  // namespace
}  // namespace tvq
