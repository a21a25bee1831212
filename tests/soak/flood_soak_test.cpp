// A stranger floods a client for ten simulated minutes, from ever new addresses, with what it overheard, what it
// bent and what it made up. Chat with a contact goes on, and nothing that the stranger sent is kept.
#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::SimClient;

TEST(Flood, AStrangersFloodLeavesChatWorkingAndKeepsNothing) {
  sim::Network net;
  sim::Backbone backbone{net};
  SimClient alice{net, backbone.config()};
  SimClient bob{net, backbone.config()};
  befriend(alice, bob);

  // What reached Alice while she chatted and met a new contact: handshakes, session packets, DHT traffic.
  std::vector<Bytes> overheard;
  net.set_tap([&](sim::Packet& packet) {
    if (packet.to == alice.address() && overheard.size() < 2000) overheard.push_back(packet.bytes);
    return true;
  });
  SimClient carol{net, backbone.config()};
  befriend(alice, carol);
  ASSERT_TRUE(chat_works(alice, bob, 5s));
  net.set_tap({});
  ASSERT_FALSE(overheard.empty());

  RandomSource& dice = net.new_random();
  const std::size_t keys_before = alice.store.entries().size();
  const std::uint64_t received_before = alice->context.network.datagrams_received;
  std::size_t most_connections = 0;
  std::size_t most_responses = 0;
  std::size_t most_recent_peers = 0;
  constexpr int per_second = 300;
  for (int second = 1; second <= 600; ++second) {
    for (int i = 0; i < per_second; ++i) {
      const std::uint64_t octets = dice.next_u64();
      const SocketAddress from{IpAddress::v4(100, octets & 0xff, (octets >> 8) & 0xff, (octets >> 16) & 0xff),
                               static_cast<std::uint16_t>(1024 + (octets >> 24) % 60'000)};
      Bytes bytes = overheard[dice.below(overheard.size())];
      switch (dice.below(4)) {
        case 0:
          break;
        case 1:
          bytes[dice.below(bytes.size())] ^= static_cast<std::uint8_t>(1 + dice.below(255));
          break;
        case 2:
          bytes.resize(dice.below(bytes.size()));
          break;
        default:
          bytes.resize(1 + dice.below(1200));
          dice.fill(std::span{bytes}.subspan(1));
      }
      net.inject(from, alice.address(), std::move(bytes));
    }
    net.run_for(1s);
    most_connections = std::max(most_connections, alice->context.node.connection_count());
    most_responses = std::max(most_responses, alice->context.node.pending_responses());
    most_recent_peers = std::max(most_recent_peers, alice->context.node.count_recent_peers(net.now()));
    if (second % 60 == 0) ASSERT_TRUE(chat_works(alice, bob, 10s)) << "after " << second << " s of flood";
  }
  std::cout << "flood datagrams=" << 600 * per_second << " max_connections=" << most_connections
            << " max_pending_responses=" << most_responses << " max_recent_peers=" << most_recent_peers
            << " store_keys_before=" << keys_before << " after=" << alice.store.entries().size() << "\n";
  EXPECT_GE(alice->context.network.datagrams_received - received_before, 600U * per_second);
  EXPECT_LE(most_connections, 4U);
  // Chat adds a few records of its own (the messages, their states); the stranger adds none.
  EXPECT_LE(alice.store.entries().size(), keys_before + 60);
  EXPECT_TRUE(chat_works(alice, carol, 10s));
}

}  // namespace
}  // namespace tvq
