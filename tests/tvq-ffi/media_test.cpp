// Media between real engines, each a process of its own, fed through their loopback ports as the page feeds them.
#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/page_socket.hpp"
#include "tvq/foundation/call_identity.hpp"
#include "tvq/foundation/hex.hpp"

namespace tvq {
namespace {

using test::await;
using test::befriend;
using test::EngineProcess;
using test::PageSocket;

Bytes pattern(std::size_t size, std::uint8_t salt) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return bytes;
}

/// Sends until the other end has it; what came there.
Bytes send_until_heard(const PageSocket& from, const PageSocket& to, ByteView datagram) {
  std::optional<Bytes> heard;
  await("the datagram is through", [&] {
    from.send(datagram);
    heard = to.receive();
    return heard.has_value();
  });
  while (to.receive(std::chrono::milliseconds{100})) {
  }
  return *heard;
}

TEST(CallRelay, LargeDatagramsArriveIntact) {
  EngineProcess ann;
  EngineProcess bob;
  befriend(ann, bob);
  const PageSocket ann_page{ann.call("media.open", {{"peer", bob.identity()}})["port"].get<std::uint16_t>()};
  const PageSocket bob_page{bob.call("media.open", {{"peer", ann.identity()}})["port"].get<std::uint16_t>()};
  bob_page.send(Bytes{1});  // keeps bob's relay for this socket
  for (const std::size_t size : {1U, 1173U, 1174U, 4400U}) {
    const Bytes datagram = pattern(size, static_cast<std::uint8_t>(size));
    EXPECT_EQ(send_until_heard(ann_page, bob_page, datagram), datagram) << size;
  }
}

// A call and a meeting link with the same contact would be two sockets of the page on one relay: the relay keeps the
// first, and the second is neither heard nor hears anything. The page lets only one of them have the relay.
TEST(CallRelay, CarriesOnlyThePageSocketThatSpokeFirst) {
  EngineProcess ann;
  EngineProcess bob;
  befriend(ann, bob);
  const PageSocket ann_page{ann.call("media.open", {{"peer", bob.identity()}})["port"].get<std::uint16_t>()};
  const auto bob_port = bob.call("media.open", {{"peer", ann.identity()}})["port"].get<std::uint16_t>();
  const PageSocket first{bob_port};
  const PageSocket second{bob_port};
  first.send(Bytes{1});  // the first socket keeps bob's relay
  EXPECT_EQ(send_until_heard(ann_page, first, Bytes{2}), Bytes{2});
  while (ann_page.receive(std::chrono::milliseconds{300})) {
  }
  EXPECT_EQ(send_until_heard(first, ann_page, Bytes{3}), Bytes{3});
  for (int i = 0; i < 10; ++i) {
    second.send(Bytes{4});
    ann_page.send(Bytes{5});
    EXPECT_EQ(ann_page.receive(std::chrono::milliseconds{50}), std::nullopt);
    EXPECT_EQ(second.receive(std::chrono::milliseconds{50}), std::nullopt);
  }
  // What went to the relay meanwhile reached the first socket alone.
  std::size_t heard = 0;
  while (const auto datagram = first.receive(std::chrono::milliseconds{300})) heard += *datagram == Bytes{5} ? 1 : 0;
  EXPECT_GT(heard, 0U);
}

Bytes page_packet(std::uint32_t seq, std::uint8_t kind, ByteView payload) {
  Bytes packet{static_cast<std::uint8_t>(seq >> 24),
               static_cast<std::uint8_t>(seq >> 16),
               static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq),
               kind,
               0};
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

Json peers(std::initializer_list<const EngineProcess*> engines) {
  Json list = Json::array();
  for (const EngineProcess* engine : engines) list.push_back({{"id", engine->identity()}});
  return list;
}

class MeetingChain : public testing::Test {
 protected:
  void SetUp() override {
    befriend(publisher, forwarder);
    befriend(forwarder, viewer);
    befriend(publisher, viewer);
    const std::string key = std::string(64, 'a');
    const Json card = Json::array({Json::array({origin(publisher), 1, host.public_key().hex()}),
                                   Json::array({origin(forwarder), 2, host.public_key().hex()})});
    const Json keys = Json::array({{{"origin", origin(publisher)}, {"baseKey", key}, {"kid", kid}}});
    for (EngineProcess* engine : {&publisher, &forwarder, &viewer}) {
      ports.push_back(engine->call("meet.media.open")["port"]);
      EXPECT_EQ(engine->call("meet.media.card", {{"pubs", card}})["pubs"], 2);
      EXPECT_EQ(engine->call("meet.media.keys", {{"keys", keys}})["keys"], 1);
    }
    publisher.call("meet.media.key", {{"baseKey", key}, {"kid", kid}, {"sigSeed", hex_encode(seed)}});
    publisher.call("meet.media.peers", {{"peers", peers({&forwarder})}});
    forwarder.call("meet.media.peers", {{"peers", peers({&publisher, &viewer})}});
    viewer.call("meet.media.peers", {{"peers", peers({&forwarder})}});
  }

  static std::string origin(const EngineProcess& engine) { return engine.identity().substr(0, 16); }

  /// What the viewer's page gets for a packet of the publisher's page.
  static Bytes delivered(const EngineProcess& from, ByteView page) {
    Bytes packet = hex::decode(origin(from)).value();
    packet.insert(packet.end(), page.begin(), page.end());
    return packet;
  }

  static constexpr int kid = 0x100;  // sender index 1
  const Bytes seed = Bytes(32, 5);
  const CallIdentity host = CallIdentity::from_seed(seed);
  EngineProcess publisher;
  EngineProcess forwarder;
  EngineProcess viewer;
  std::vector<std::uint16_t> ports;
};

TEST_F(MeetingChain, AViewerWhoOnlyWatchesGetsEveryFullPacketInOrder) {
  const std::size_t max_payload = publisher.call("meet.media.open")["maxPayload"];
  const PageSocket publisher_page{ports[0]};
  const PageSocket viewer_page{ports[2]};
  viewer_page.send(Bytes{0});  // only says where it is

  // The first packets may go before every connection is up; from then on the path holds.
  std::uint32_t seq = 0;
  Bytes first;
  await("media flow", [&] {
    publisher_page.send(page_packet(seq++, 1, pattern(max_payload, 0)));
    return viewer_page.receive().has_value();
  });
  while (viewer_page.receive(std::chrono::milliseconds{100})) {
  }

  std::vector<Bytes> expected;
  std::vector<Bytes> received;
  for (int i = 0; i < 200; ++i, ++seq) {
    const Bytes page = page_packet(seq, i % 5 == 0 ? 0 : 1, pattern(max_payload, static_cast<std::uint8_t>(i)));
    publisher_page.send(page);
    expected.push_back(delivered(publisher, page));
    if (i % 10 == 9) {
      while (auto packet = viewer_page.receive(std::chrono::milliseconds{20})) received.push_back(std::move(*packet));
    }
  }
  while (auto packet = viewer_page.receive(std::chrono::milliseconds{500})) received.push_back(std::move(*packet));
  EXPECT_EQ(received, expected);
  const Json stats = viewer.call("meet.media.stats");
  EXPECT_EQ(stats["cardBadSig"], 0) << stats;
  EXPECT_EQ(stats["decryptFail"], 0) << stats;
  EXPECT_EQ(publisher.call("meet.media.stats")["sent"], seq) << "one copy to one peer, counted once";
}

TEST_F(MeetingChain, ForgedAndRepeatedPacketsAreCounted) {
  // The forwarder publishes under the card's name for it, signing with a key that is not the card's.
  forwarder.call("meet.media.key", {{"baseKey", "00"}, {"kid", 0x200}, {"sigSeed", std::string(64, '9')}});
  const PageSocket forwarder_page{ports[1]};
  await("a forgery is refused", [&] {
    forwarder_page.send(page_packet(0, 0, Bytes(10)));
    return viewer.call("meet.media.stats")["cardBadSig"] > 0;
  });

  // Two parents: every packet comes to the viewer twice, and reaches its page once.
  publisher.call("meet.media.peers", {{"peers", peers({&forwarder, &viewer})}});
  viewer.call("meet.media.peers", {{"peers", peers({&forwarder, &publisher})}});
  const PageSocket publisher_page{ports[0]};
  const PageSocket viewer_page{ports[2]};
  viewer_page.send(Bytes{0});
  std::uint32_t seq = 0;
  await("repeats are dropped", [&] {
    publisher_page.send(page_packet(seq++, 0, Bytes(10)));
    return viewer.call("meet.media.stats")["dup"] > 0;
  });
  const Json stats = viewer.call("meet.media.stats");
  EXPECT_LE(stats["delivered"].get<std::uint64_t>(), seq) << stats;
}

}  // namespace
}  // namespace tvq
