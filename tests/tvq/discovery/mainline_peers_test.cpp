// Our nodes of the public DHT against libtorrent's, on real sockets, each side in a network namespace of the test's:
//
//   our nodes 198.18.0.1:7000.. --- 198.18.0.2:6881 libtorrent
//
// Every KRPC message between the two is looked at on the way, so that each side is seen to ask and to answer.
#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/fixtures.hpp"
#include "support/real_peers.hpp"
#include "tvq/discovery/mainline_node.hpp"
#include "tvq/foundation/hex.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::mainline {
namespace {

using test::PeerProcess;

const SocketAddress libtorrent = *SocketAddress::parse("198.18.0.2:6881");
constexpr std::uint16_t first_port = 7000;
/// Fewer than a lookup asks, with libtorrent: so every lookup and every put reaches it.
constexpr std::size_t node_count = 5;

sockaddr_in to_sockaddr(const SocketAddress& address) {
  sockaddr_in out{.sin_family = AF_INET, .sin_port = htons(address.port)};
  std::memcpy(&out.sin_addr, address.ip.bytes().data(), 4);
  return out;
}

SocketAddress from_sockaddr(const sockaddr_in& in) {
  return {*IpAddress::from(ByteView{reinterpret_cast<const std::uint8_t*>(&in.sin_addr), 4}), ntohs(in.sin_port)};
}

Instant wall_now() { return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now()); }

/// Which methods each side asked that the other answered, and whether an item went along.
struct Tap {
  std::set<std::string> libtorrent_answered;
  std::set<std::string> we_answered;
  bool item_from_libtorrent = false;
  bool item_to_libtorrent = false;

  std::map<Bytes, std::string> ours;
  std::map<Bytes, std::string> theirs;

  void note(const KrpcMessage& message, bool outgoing) {
    const Bytes* t = message.transaction();
    if (!t) return;
    if (message.kind == 'q') {
      if (const auto method = message.method()) (outgoing ? ours : theirs)[*t] = std::string{*method};
      return;
    }
    if (message.kind != 'r') return;
    auto& asked = outgoing ? theirs : ours;
    const auto query = asked.find(*t);
    if (query == asked.end()) return;
    (outgoing ? we_answered : libtorrent_answered).insert(query->second);
    const BencodeValue* body = message.body();
    if (body && body->find<Bytes>("v")) (outgoing ? item_to_libtorrent : item_from_libtorrent) = true;
  }
};

class AgainstLibtorrent : public testing::Test {
 protected:
  struct UdpNode {
    int socket = -1;
    SocketAddress address;
    std::unique_ptr<MainlineNode> node;
  };

  void SetUp() override {
    for (const std::string& command : {
             std::string{"ip netns add dht"},
             std::string{"ip link add dht0 type veth peer name dht1 netns dht"},
             std::string{"ip address add 198.18.0.1/24 dev dht0"},
             std::string{"ip link set dht0 up"},
             std::string{"ip -n dht link set lo up"},
             std::string{"ip -n dht address add 198.18.0.2/24 dev dht1"},
             std::string{"ip -n dht link set dht1 up"},
         }) {
      test::configure_network(command);
    }
    for (std::size_t i = 0; i < node_count; ++i) {
      UdpNode& udp = nodes.emplace_back();
      udp.address = *SocketAddress::parse(fmt::format("198.18.0.1:{}", first_port + i));
      udp.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      const sockaddr_in bound = to_sockaddr(udp.address);
      ASSERT_EQ(::bind(udp.socket, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
      udp.node = std::make_unique<MainlineNode>(random);
      udp.node->add_bootstrap(libtorrent);
    }
  }

  void TearDown() override {
    for (const UdpNode& udp : nodes) ::close(udp.socket);
  }

  /// Runs the nodes until `done` holds, for at most `limit`.
  bool run_until(const std::function<bool()>& done, Micros limit = 60s) {
    const Instant end = wall_now() + limit;
    while (!done()) {
      if (wall_now() >= end) return false;
      turn();
    }
    return true;
  }

  void turn() {
    // As the client does while it knows few nodes.
    if (joining && next_join <= wall_now()) {
      next_join = wall_now() + 3s;
      for (const UdpNode& udp : nodes) {
        if (udp.node->routing().size() < node_count) std::ignore = udp.node->join(wall_now());
      }
    }
    std::vector<pollfd> waiting;
    for (const UdpNode& udp : nodes) waiting.push_back({.fd = udp.socket, .events = POLLIN});
    ::poll(waiting.data(), waiting.size(), 20);
    for (UdpNode& udp : nodes) {
      std::array<std::uint8_t, 2048> buffer{};
      sockaddr_in from{};
      socklen_t length = sizeof from;
      for (ssize_t got; (got = ::recvfrom(udp.socket, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &length)) > 0;
           length = sizeof from) {
        const ByteView bytes{buffer.data(), static_cast<std::size_t>(got)};
        const SocketAddress sender = from_sockaddr(from);
        if (sender == libtorrent) {
          if (const auto message = KrpcMessage::decode(bytes)) tap.note(*message, /*outgoing=*/false);
        }
        udp.node->handle_datagram(wall_now(), sender, bytes);
      }
      udp.node->tick(wall_now());
      while (auto out = udp.node->poll_transmit()) {
        if (out->to == libtorrent) {
          if (const auto message = KrpcMessage::decode(out->bytes)) tap.note(*message, /*outgoing=*/true);
        }
        const sockaddr_in to = to_sockaddr(out->to);
        ::sendto(udp.socket, out->bytes.data(), out->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      }
    }
  }

  /// The lines that libtorrent has reported so far.
  static std::vector<Json> reports(const PeerProcess& peer) {
    std::ifstream in{peer.log()};
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);) {
      if (auto parsed = json::parse(bytes_of(line))) lines.push_back(std::move(*parsed));
    }
    return lines;
  }

  static std::optional<Json> report_with(const PeerProcess& peer, std::string_view key) {
    for (Json& line : reports(peer)) {
      if (line.contains(key)) return std::move(line);
    }
    return std::nullopt;
  }

  /// Waits for the result of a lookup, going on with the rest.
  std::optional<MainlineResult> await_result(MainlineNode& node, LookupId lookup) {
    std::optional<MainlineResult> found;
    std::ignore = run_until([&] {
      while (auto result = node.pop_result()) {
        const LookupId id = std::visit([](const auto& r) { return r.lookup; }, *result);
        if (id == lookup) found = std::move(result);
      }
      return found.has_value();
    });
    return found;
  }

  test::SeededRandom random{7};
  /// The nodes join through libtorrent, and again until they know everybody.
  bool joining = false;
  Instant next_join;
  std::vector<UdpNode> nodes;
  Tap tap;
};

// libtorrent looks for nodes with get_peers alone, and pings only nodes that it has not heard for a quarter of an hour;
// our nodes answer those queries in the unit tests.
TEST_F(AgainstLibtorrent, EachSideAsksTheOtherAndAnswersAndItemsGoBothWays) {
  const auto ours = crypto::SigningKey::from_seed(test::filled<Secret<32>>(1));
  const auto theirs = crypto::SigningKey::from_seed(test::filled<Secret<32>>(2));
  const MainlineItem our_item = MainlineItem::new_signed(ours, bytes_of("ours"), 5, bytes_of("from tavrin"));
  UdpNode& writer = nodes[0];
  const PeerProcess peer{"dht", test::mainline_peer(fmt::format(
                                    "--listen {} --node {} --seed {} --salt theirs "
                                    "--value 'from libtorrent' --get-key {} --get-salt ours",
                                    libtorrent.to_string(), writer.address.to_string(),
                                    hex_encode(ByteView{test::filled<Secret<32>>(2)}), hex_encode(ours.public_key())))};

  joining = true;
  ASSERT_TRUE(run_until([&] { return writer.node->routing().size() == node_count; }));

  const LookupId put = writer.node->put(wall_now(), our_item);
  const auto put_done = await_result(*writer.node, put);
  ASSERT_TRUE(put_done);
  EXPECT_EQ(std::get<PutDone>(*put_done).answered, node_count);

  // A node that holds nothing itself finds the item, among others at libtorrent.
  UdpNode& reader = nodes[1];
  const auto found = await_result(*reader.node, reader.node->get(wall_now(), ours.public_key(), bytes_of("ours")));
  ASSERT_TRUE(found);
  EXPECT_EQ(std::get<ItemFound>(*found).item, our_item);

  // libtorrent's item reaches our nodes, and libtorrent finds ours.
  const NodeId their_target = MainlineItem::target(theirs.public_key(), bytes_of("theirs"));
  ASSERT_TRUE(run_until([&] {
    return report_with(peer, "got") &&
           std::ranges::any_of(nodes, [&](const UdpNode& udp) { return udp.node->items().contains(their_target); });
  })) << json::dump(Json(reports(peer)));
  EXPECT_EQ((*report_with(peer, "got"))["got"], hex_encode(bytes_of("from tavrin")));
  for (const UdpNode& udp : nodes) {
    if (const auto item = udp.node->items().find(their_target); item != udp.node->items().end()) {
      EXPECT_TRUE(item->second.verify());
      EXPECT_EQ(text_of(item->second.v), "from libtorrent");
    }
  }
  EXPECT_THAT(tap.libtorrent_answered, testing::IsSupersetOf({"ping", "find_node", "get", "put"}));
  EXPECT_THAT(tap.we_answered, testing::IsSupersetOf({"get_peers", "get", "put"}));
  EXPECT_TRUE(tap.item_from_libtorrent);
  EXPECT_TRUE(tap.item_to_libtorrent);
}

}  // namespace
}  // namespace tvq::mainline
