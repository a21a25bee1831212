/*
 * Runs the network helper tasks against sockets that play the other side: a STUN server, a
 * Mainline DHT node and a home router. Some tests give a task its hooks directly and collect the
 * results through promises, others start a whole engine and watch what it sends. The router tests
 * share one fixture, in which the test answers each request in the order the task sends them: PCP,
 * then NAT-PMP, then UPnP.
 */
#include <future>

#include <asio/write.hpp>

#include "io_fixture.hpp"
#include "support/isolation.hpp"
#include "tvq-ffi/engine.hpp"
#include "tvq/discovery/krpc.hpp"
#include "tvq/runtime/mainline_task.hpp"
#include "tvq/runtime/portmap_task.hpp"
#include "tvq/runtime/stun_task.hpp"
#include "tvq/transport/portmap.hpp"

namespace tvq {
namespace {

using test::address;
using test::unhex;

TEST(StunTask, ProbesWithWhatResolvesOnceItIsAllowedAndWoken) {
  // The runtime has to be stopped before the test returns, since the task uses hooks that refer to
  // local variables.
  const auto runtime = Runtime::start().value();
  WakeSignal wake{runtime->io()};
  std::optional<Micros> wait;
  std::promise<void> refused;
  std::promise<std::vector<SocketAddress>> probed;
  const udp::StunHooks hooks{
      .wait =
          [&] {
            // The first call finds no value and reports that the task was turned down. A promise
            // can be set only once, so the task must not ask again before it is woken.
            if (!wait) refused.set_value();
            return wait;
          },
      .probe =
          [&](std::span<const SocketAddress> servers) {
            // An hour's wait keeps the task from probing twice, which would set the second promise
            // again.
            wait = 1h;
            probed.set_value({servers.begin(), servers.end()});
          },
  };
  spawn(runtime->io(),
        udp::stun_task(*runtime, parse_host_list("192.0.2.1:1,[2001:db8::1]:2,a.invalid:3"), wake, hooks));

  // Waits for the refusal first, so the later probe is known to result from the wake.
  refused.get_future().wait();
  // wait is also read by the hooks on the runtime, so it is changed there and not from this
  // thread.
  runtime->post([&] {
    wait = 0s;
    wake.wake();
  });
  // Only the IPv4 literal is probed; the IPv6 address and the name that cannot resolve are left
  // out.
  EXPECT_THAT(probed.get_future().get(), testing::ElementsAre(address("192.0.2.1:1")));
  runtime->stop();
}

Task<> look_up_localhost(Runtime& runtime, std::promise<std::vector<SocketAddress>>& found) {
  // Both references must outlive the coroutine, so the caller waits for the result and stops the
  // runtime before they go.
  found.set_value(co_await resolve(runtime, {"localhost", 9}, 60s));
}

TEST(StunTask, ResolvesNames) {
  const auto runtime = Runtime::start().value();
  std::promise<std::vector<SocketAddress>> found;
  spawn(runtime->io(), look_up_localhost(*runtime, found));
  EXPECT_THAT(found.get_future().get(), testing::Contains(address("127.0.0.1:9")));
  runtime->stop();
}

using StunServer = test::IoTest;

TEST_F(StunServer, TellsARunningEngineItsAddress) {
  udp::Socket server = bind();
  const test::TempDir folder;
  const PublicHosts hosts{.stun = {{"127.0.0.1", server.local_endpoint().port()}}};
  const auto engine = ffi::start_engine(folder / "store", Bytes(32), R"({"ipHideDefault":"off"})", hosts).value();

  // An answer counts for only 0.7 s, which a loaded machine can miss; the engine then asks again.
  const auto answer_if_asked = [&] {
    // Called again and again by run_until, so it returns at once when no request is waiting.
    if (server.available() == 0) return;
    const Received asked = receive(server);
    // A STUN success response with 12 bytes of attributes. The request's cookie and transaction id
    // are copied from its fifth byte on, which relies on a request with no attributes. The one
    // attribute is a mapped address: family 1, port 0x1388 or 5000, and cb007101, which is
    // 203.0.113.1.
    send(server, asked.from, concat(unhex("0101 000c"), asked.text.substr(4), unhex("0001 0008 0001 1388 cb007101")));
  };
  EXPECT_TRUE(run_until([&] {
    answer_if_asked();
    return ffi::request(*engine, "info", "").value().contains("203.0.113.1:5000");
  }));
}

TEST(MainlineBootstrapTask, HandsOverTheIpv4AddressesOfWhatResolves) {
  const auto runtime = Runtime::start().value();
  WakeSignal wake{runtime->io()};
  std::promise<std::vector<SocketAddress>> found;
  const std::vector<HostPort> hosts = parse_host_list("localhost:3,192.0.2.1:1,[2001:db8::1]:2");
  // Collects each hand-over in order, so the first can be checked after the second has arrived.
  std::vector<std::vector<SocketAddress>> handed;
  spawn(runtime->io(), udp::mainline_bootstrap_task(*runtime, hosts, wake, [&](auto addresses) {
          handed.push_back(addresses);
          if (handed.size() == 2) found.set_value(addresses);
        }));
  // The address first, which needs no look-up, then with what the name gave.
  auto addresses = found.get_future();
  const bool resolved = addresses.wait_for(60s) == std::future_status::ready;
  // Stops before the results are judged: handed is then no longer written by the runtime, and a
  // failed assertion cannot return while the task still refers to locals.
  runtime->stop();
  ASSERT_TRUE(resolved) << "localhost did not resolve";
  EXPECT_THAT(addresses.get(), testing::IsSupersetOf({address("192.0.2.1:1"), address("127.0.0.1:3")}));
  EXPECT_THAT(handed.at(0), testing::ElementsAre(address("192.0.2.1:1")));
}

using MainlineBootstrapNode = test::IoTest;

TEST_F(MainlineBootstrapNode, IsAskedByARunningEngine) {
  udp::Socket server = bind();
  const test::TempDir folder;
  // A name that never resolves holds up neither the join nor the stop.
  const PublicHosts hosts{.mainline = {{"a.invalid", 1}, {"127.0.0.1", server.local_endpoint().port()}}};
  const auto engine = ffi::start_engine(folder / "store", Bytes(32), R"({"ipHideDefault":"off"})", hosts).value();
  ffi::request(*engine, "invite.create", "").value();
  std::optional<std::string> method;
  EXPECT_TRUE(run_until([&] {
    // Skips whatever is not a query, and keeps polling until one has come.
    if (server.available() > 0) {
      const auto message = mainline::KrpcMessage::decode(bytes_of(receive(server).text));
      if (message && message->kind == 'q') method = message->method();
    }
    return method.has_value();
  }));
  // Which of the two lookups arrives first is left open.
  EXPECT_THAT(method, testing::Optional(testing::AnyOf("find_node", "get")));
}

/// The test plays the router, at the address of the default gateway.
class PortMapping : public test::IoTest {
 protected:
  // The gateway's address is put on the loopback device, and the router's socket is bound before
  // the task starts, so the first request already has a receiver.
  void SetUp() override {
    test::configure_network("ip address replace 10.77.0.1/32 dev lo");
    router = bind(address("10.77.0.1:5351"));
    spawn(io, portmap::run_task(io, wake,
                                {.port = [] -> std::uint16_t { return 4000; },
                                 .is_protected = [this] { return is_protected; },
                                 .report = [this](auto mapped) { reports.push_back(mapped); }}));
  }

  void TearDown() override { test::configure_network("ip address del 10.77.0.1/32 dev lo"); }

  // Takes one request, compares only its leading bytes and replies to its sender. Calls must
  // follow the order in which the task tries its protocols.
  void answer(std::string_view expected_start, std::string_view reply) {
    const Received request = receive(router);
    EXPECT_TRUE(starts_with(bytes_of(request.text), unhex(expected_start))) << hex_encode(request.text);
    send(router, request.from, unhex(reply));
  }

  // A PCP map request begins with version 2 and opcode 1. The reply has version 0 and result 1,
  // unsupported version, as a router sends that knows only NAT-PMP.
  void refuse_pcp() { answer("0201", "0081 0001 00000000"); }

  std::string serve_http(tcp::Listener& listener, std::string_view response) {
    tcp::Socket client{io};
    std::error_code not_yet;
    // Accepts without blocking: until a client is there, the attempt yields an error and the comma
    // turns it into false. Once connected, the loop waits for the first bytes. The connection
    // closes when client goes out of scope.
    EXPECT_TRUE(run_until(
        [&] { return client.is_open() ? client.available() > 0 : (listener.accept(client, not_yet), false); }));
    std::string request(client.available(), '\0');
    client.read_some(asio::buffer(request));
    asio::write(client, asio::buffer(response));
    return request;
  }

  std::optional<SocketAddress> next_report() {
    EXPECT_TRUE(run_until([&] { return !reports.empty(); }));
    // Empties the list, so the next call waits for a new report and does not see this one again.
    return std::exchange(reports, {}).at(0);
  }

  udp::Socket router{io};
  WakeSignal wake{io};
  bool is_protected = false;
  std::vector<std::optional<SocketAddress>> reports;
};

TEST_F(PortMapping, ByPcpOnceProtectionIsOff) {
  is_protected = true;
  // While protected, the task may run but must not send anything to the router.
  io.poll();
  EXPECT_EQ(router.available(), 0);
  is_protected = false;
  wake.wake();

  const Received request = receive(router);
  // Starting from the request keeps its nonce and internal port, which the reply has to repeat.
  // 0x81 is opcode 1 with the response bit set.
  Bytes response = to_bytes(request.text);
  response[1] = 0x81;
  // Offset 42 is past the 24-byte header, the 12-byte nonce, 4 bytes of protocol and padding and
  // the internal port. Here go external port 5000 and the address in IPv4-mapped form.
  std::ranges::copy(unhex("1388 00000000000000000000ffff cb007101"), response.begin() + 42);
  send(router, request.from, response);
  EXPECT_EQ(next_report(), address("203.0.113.1:5000"));
}

TEST_F(PortMapping, ByNatPmpUnlessTheRouterIsBehindAnotherNat) {
  for (const auto& [outside, usable] : {std::pair{"cb007101", true}, {"64400101", false}}) {
    refuse_pcp();
    answer("0000", std::string{"0080 0000 00000000"} + outside);
    // Asks to map UDP port 4000 for 0x0e10 or 3600 seconds. The router grants 5000 instead, and
    // the report must carry the granted port.
    answer("0001 0000 0fa0 0fa0 00000e10", "0081 0000 00000000 0fa0 1388 00000e10");
    EXPECT_EQ(next_report(), usable ? std::optional{address("203.0.113.1:5000")} : std::nullopt);
    // Starts the next round at once, which begins with PCP again.
    wake.wake();
  }
}

TEST_F(PortMapping, ByUpnp) {
  udp::Socket ssdp = bind({IpAddress{}, 1900});
  const ip_mreq membership{{htonl(0xEFFFFFFA)}, {htonl(0x0A4D0002)}};
  ASSERT_EQ(setsockopt(ssdp.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership), 0);
  tcp::Listener http = tcp::listen(io, address("10.77.0.1:5000"), 1).value();

  refuse_pcp();
  // Result 5, unsupported opcode, rules out NAT-PMP as well and leaves UPnP.
  answer("0000", "0080 0005 00000000 00000000");
  const Received search = receive(ssdp);
  EXPECT_EQ(search.text, portmap::m_search);
  // Sent from the router's socket, so the answer comes from the gateway's own address.
  send(router, search.from, "HTTP/1.1 200 OK\r\nLOCATION: http://10.77.0.1:5000/root.xml\r\n\r\n");

  using testing::HasSubstr;
  // Three connections in a fixed order: the description, the mapping request and the query for the
  // outside address. The relative control URL becomes /ctl, and the service type found here comes
  // back in the SOAPAction of the last one.
  EXPECT_THAT(serve_http(http, "<service><serviceType>x:WANIPConnection:1</serviceType><controlURL>ctl</controlURL>"),
              HasSubstr("GET /root.xml "));
  EXPECT_THAT(serve_http(http, "HTTP/1.0 200 OK\r\n\r\n"),
              AllOf(HasSubstr("POST /ctl "), HasSubstr("<NewInternalClient>10.77.0.2</NewInternalClient>")));
  EXPECT_THAT(serve_http(http, "<NewExternalIPAddress>203.0.113.1</NewExternalIPAddress>"),
              HasSubstr("SOAPAction: \"x:WANIPConnection:1#GetExternalIPAddress\""));
  // The last answer gives only an address, so the reported port is the 4000 that was asked for.
  EXPECT_EQ(next_report(), address("203.0.113.1:4000"));
}

}  // namespace
}  // namespace tvq
