/*
 * Checks the bridges that carry UDP datagrams between the page and the engine's media ports on
 * this machine. A port must first be named in the answer to a media method; then open_socket gives
 * an id, send takes batches for it, and a callback receives batches coming back. In a batch, each
 * datagram follows its length in two bytes, high byte first. The last test does the same through
 * the shell's commands, where the id travels in a header.
 */
#include "shell/core/udpbridge.hpp"

#include <future>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fixture.hpp"
#include "platform/descriptor.hpp"
#include "support/fixtures.hpp"

namespace shell::udpbridge {
namespace {

using tvq::test::unhex;

constexpr std::uint16_t engine_port = 54'000;

TEST(Bridges, OnlyPortsThatAMediaMethodNamedAreIssued) {
  Bridges bridges;
  const auto opens = [&](std::uint16_t port) { return bridges.open_socket(port, false, [](const Bytes&) {}); };
  bridges.note_issued_ports("info", R"({"port":5000})");
  // None of these may count as port 5000: 70536 is 65536 + 5000 and would become it if cut to 16
  // bits, the second is a string and the third has a fraction.
  bridges.note_issued_ports("ptt.join", R"({"port":70536,"viewPort":"5000","seedPort":5000.5})");
  EXPECT_EQ(opens(5000).error(), "port not issued by the engine");
  bridges.note_issued_ports("live.swarm.open", R"({"seedPort":5000})");
  EXPECT_EQ(opens(5000), 1U);
  EXPECT_EQ(opens(5000), 2U);
}

TEST(Bridges, CarriesWholeDatagramsBothWaysUntilClosed) {
  const tvq::platform::Descriptor engine{socket(AF_INET, SOCK_DGRAM, 0)};
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(engine_port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  auto* const raw_address = reinterpret_cast<sockaddr*>(&address);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(engine.get(), raw_address, size), 0);
  const auto receive = [&] {
    Bytes datagram(100);
    // Also stores the sender in address, so that the sendto further down answers the bridge's own
    // socket.
    datagram.resize(recvfrom(engine.get(), datagram.data(), datagram.size(), 0, raw_address, &size));
    return datagram;
  };

  std::promise<Bytes> for_page;
  Bridges bridges;
  bridges.note_issued_ports("meet.media.open", fmt::format(R"({{"port":{}}})", engine_port));
  const auto id =
      bridges.open_socket(engine_port, true, [&](Bytes batch) { for_page.set_value(std::move(batch)); }).value();
  // Holds a datagram of two bytes, an empty one, and one that claims five bytes but has two. The
  // incomplete one is dropped without an error, and so is the lone half of a length at the end of
  // the next batch. The "00" received first is the greeting that the true above asks for.
  ASSERT_TRUE(bridges.send(id, unhex("0002 aabb  0000  0005 cccc")));
  ASSERT_TRUE(bridges.send(id, unhex("0001 dd  00")));
  for (const auto* expected : {"00", "aabb", "", "dd"}) EXPECT_EQ(receive(), unhex(expected));

  sendto(engine.get(), "hi", 2, 0, raw_address, size);
  EXPECT_EQ(for_page.get_future().get(), unhex("0002 6869"));
  bridges.close(id);
  EXPECT_EQ(bridges.send(id, {}).error(), "closed");
}

class BridgeCommands : public Shell {};

TEST_F(BridgeCommands, SendingNamesItsBridgeInAHeaderAndIsRefusedClearly) {
  app.bridges.note_issued_ports("live.swarm.open", fmt::format(R"({{"port":{}}})", engine_port));
  const Json opened = run("udp_open", {{"port", engine_port}, {"hello", false}, {"onRx", 1}});
  ASSERT_EQ(opened, 1) << opened;
  // The default body is one datagram with the single byte 7. Without an id the header is left out.
  const auto send = [&](std::optional<std::string> id, std::optional<Bytes> body = Bytes{0, 1, 7}) {
    Json headers = Json::object();
    if (id) headers["x-id"] = *id;
    return run(Call{"udp_send", {}, std::move(body), std::move(headers)});
  };
  EXPECT_EQ(send("1"), Json());
  EXPECT_EQ(send("+1"), Json());
  // A single plus sign before the digits is accepted, but no blank, minus or stray byte.
  // 4294967296 is 2^32, one more than a 32-bit id can hold.
  for (const char* wrong : {"1 ", "abc", "+", "-1", "+-1", "4294967296", "1\x01"}) {
    EXPECT_EQ(send(wrong), error("id")) << wrong;
  }
  EXPECT_EQ(send(std::nullopt), error("id"));
  EXPECT_EQ(send("1", std::nullopt), error("raw body expected"));
  EXPECT_EQ(send("2"), error("closed"));
  // Closing a bridge again gives the same answer as the first time.
  for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(run("udp_close", {{"id", 1}}), Json());
  EXPECT_EQ(send("1"), error("closed"));
  EXPECT_EQ(run("udp_open", {{"port", engine_port + 1}, {"hello", false}, {"onRx", 1}}),
            error("port not issued by the engine"));
}

}  // namespace
}  // namespace shell::udpbridge
