/*
 * Tests a mainline DHT node first alone, with hand-made datagrams, and then as part of a small
 * simulated network. Alone, the node is handed a query or an answer and its outbox is drained,
 * which shows what it replied, what it stored and whom it contacted. Tokens, transaction numbers
 * and results all come out of the node itself, so each test must fetch them before it can go on.
 * The network tests start lookups, let simulated time run and wait for the result of each.
 */
#include "tvq/discovery/mainline_node.hpp"

#include <gmock/gmock.h>

#include "support/sim_mainline.hpp"

namespace tvq::mainline {
namespace {

using test::address;
const Instant t0 = test::start_time;

std::string as_text(ByteView bytes) { return std::string{text_of(bytes)}; }
Bytes b(std::string_view text) { return to_bytes(bytes_of(text)); }
BencodeValue str(std::string_view text) { return BencodeValue{b(text)}; }

Bytes query(std::string_view method, BencodeDict arguments, std::string_view t = "tt") {
  // Each query needs a sender id. An id already among the arguments would be kept, as emplace does
  // not overwrite.
  arguments.emplace("id", BencodeValue{Bytes(20, 0xee)});
  return bencode_encode(BencodeValue{
      BencodeDict{{"a", BencodeValue{std::move(arguments)}}, {"q", str(method)}, {"t", str(t)}, {"y", str("q")}}});
}

/// A node, fed datagrams by hand; what it sends is collected per address.
struct Bench {
  // Declared before the node, which holds on to it from construction.
  test::SeededRandom random{7};
  MainlineNode node{random};

  /// The answers sent to `from` for a query from there; the ping this node sends back is left out.
  std::vector<KrpcMessage> ask(Instant now, const SocketAddress& from, ByteView bytes) {
    node.handle_datagram(now, from, bytes);
    std::vector<KrpcMessage> answers;
    // Empties the outbox completely, so nothing from this query can show up among the answers to
    // the next.
    while (auto out = node.poll_transmit()) {
      auto message = KrpcMessage::decode(out->bytes).value();
      if (out->to == from && message.kind != 'q') answers.push_back(std::move(message));
    }
    return answers;
  }

  Bytes token_for(const SocketAddress& from) {
    // The node hands out tokens with its get_peers answers. One is valid only for the address and
    // port that asked, so every sender needs its own. With no answer, at throws and the test
    // fails.
    const auto answers = ask(t0, from, query("get_peers", {{"info_hash", BencodeValue{Bytes(20, 1)}}}));
    return *answers.at(0).body()->find<Bytes>("token");
  }
};

TEST(MainlineNode, AnswersQueriesAndRefusesAsItShould) {
  Bench bench;
  const SocketAddress from = address("198.51.100.1:6881");
  const auto ping = bench.ask(t0, from, query("ping", {}, "abc"));
  ASSERT_EQ(ping.size(), 1U);
  EXPECT_EQ(ping[0].kind, 'r');
  EXPECT_EQ(*ping[0].transaction(), b("abc"));
  EXPECT_EQ(ping[0].reported_address(), from);
  EXPECT_EQ(ping[0].sender_id(), bench.node.id());

  struct Case {
    const char* what;
    Bytes datagram;
    std::size_t answers;
  };
  const Case silent[] = {
      {"find_node without a target", query("find_node", {}), 0},
      {"find_node with a short target", query("find_node", {{"target", BencodeValue{Bytes(19)}}}), 0},
      {"get_peers without an info hash", query("get_peers", {}), 0},
      {"get with a long target", query("get", {{"target", BencodeValue{Bytes(21)}}}), 0},
      {"an unknown method", query("vote", {}), 0},
      {"a two-byte y", b("d1:ade1:q4:ping1:t2:aa1:y2:qqe"), 0},
      {"no t", b("d1:ade1:q4:ping1:y1:qe"), 0},
      {"find_node", query("find_node", {{"target", BencodeValue{Bytes(20)}}}), 1},
  };
  // The malformed datagrams get no answer at all, not even an error. The last case is well formed
  // and shows that the node still replies after them.
  for (const Case& c : silent) EXPECT_EQ(bench.ask(t0, from, c.datagram).size(), c.answers) << c.what;

  const Bytes token = bench.token_for(from);
  const auto announce = [&](const SocketAddress& sender, BencodeDict extra) {
    extra.emplace("info_hash", BencodeValue{Bytes(20, 1)});
    const auto answers = bench.ask(t0, sender, query("announce_peer", std::move(extra)));
    // Sums up the outcome as "none", "ok" or the error text with its code, so each case below is
    // one comparison.
    return answers.empty()          ? std::string{"none"}
           : answers[0].kind == 'r' ? std::string{"ok"}
                                    : answers[0].error()->second + " " + std::to_string(answers[0].error()->first);
  };
  // The token is good here, but port 0 is out of range and gets the same error as a bad token. So
  // do 65536 and a missing port.
  EXPECT_EQ(announce(from, {{"token", BencodeValue{token}}, {"port", BencodeValue{std::int64_t{0}}}}), "bad token 203");
  EXPECT_EQ(announce(from, {{"token", BencodeValue{token}}, {"port", BencodeValue{std::int64_t{65536}}}}),
            "bad token 203");
  EXPECT_EQ(announce(from, {{"token", BencodeValue{token}}}), "bad token 203");
  // Same host, other port: the token was given to 6881 and does not hold for 6882.
  EXPECT_EQ(announce(address("198.51.100.1:6882"),
                     {{"token", BencodeValue{token}}, {"implied_port", BencodeValue{std::int64_t{1}}}}),
            "bad token 203");
  // With implied_port set no port needs to be sent, and the node stores the one the datagram came
  // from, 6881.
  EXPECT_EQ(announce(from, {{"token", BencodeValue{token}}, {"implied_port", BencodeValue{std::int64_t{1}}}}), "ok");
  for (std::uint16_t port = 1; port <= 3; ++port) {
    // The senders differ only in their source port. Since the announced port is what gets stored,
    // all three end up as the same peer.
    const SocketAddress other{from.ip, static_cast<std::uint16_t>(7000 + port)};
    EXPECT_EQ(
        announce(other, {{"token", BencodeValue{bench.token_for(other)}}, {"port", BencodeValue{std::int64_t{9}}}}),
        "ok");
  }

  // The first announce stored the sender's own port; a stranger gets at most 2 of the 2 peers (the same address
  // announcing port 9 three times counts once).
  const auto peers =
      bench.ask(t0, address("203.0.113.9:1"), query("get_peers", {{"info_hash", BencodeValue{Bytes(20, 1)}}}));
  const auto* values = peers.at(0).body()->find<BencodeList>("values");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2U);
  EXPECT_EQ(read_compact_address(std::get<Bytes>((*values)[0].value)), from);
  EXPECT_EQ(read_compact_address(std::get<Bytes>((*values)[1].value)), (SocketAddress{from.ip, 9}));
}

TEST(MainlineNode, CountsAllItSendsAndKeepsOnlyTheNewestWhileNothingGoesOut) {
  Bench bench;
  const SocketAddress first = address("198.51.100.4:6881");
  bench.ask(t0, first, query("ping", {}, "abc"));
  // The ping back to the querier is the one query. The answer is counted as sent but not as a
  // query, hence the difference of one.
  EXPECT_EQ(bench.node.counters().datagrams_sent, bench.node.counters().queries_sent + 1) << "an answer and a ping";

  SocketAddress last;
  // Each port is a new querier, so a query can queue a ping as well as an answer. That is more
  // than the outbox holds, and older datagrams must give way for the last one to be there.
  for (std::uint16_t port = 1; port <= MainlineNode::max_outbox; ++port) {
    last = {IpAddress::v4(198, 51, 100, 5), port};
    bench.node.handle_datagram(t0, last, query("find_node", {{"target", BencodeValue{Bytes(20)}}}));
  }
  std::vector<Transmit> sent;
  while (auto out = bench.node.poll_transmit()) sent.push_back(std::move(*out));
  EXPECT_EQ(sent.size(), MainlineNode::max_outbox);
  EXPECT_EQ(sent.back().to, last);
}

TEST(MainlineNode, StoresItemsByTheirRules) {
  Bench bench;
  const SocketAddress from = address("198.51.100.2:6881");
  const Bytes token = bench.token_for(from);
  const auto signer = crypto::SigningKey::from_seed(Secret<32>{});
  // Returns "ok" or the error text. The item is written with its salt, as a put query needs it.
  const auto put = [&](const MainlineItem& item, const Bytes& with) {
    BencodeDict arguments{{"token", BencodeValue{with}}};
    item.write_into(arguments, true);
    const auto answers = bench.ask(t0, from, query("put", std::move(arguments)));
    return answers.at(0).kind == 'r' ? std::string{"ok"} : answers[0].error()->second;
  };
  const MainlineItem five = MainlineItem::new_signed(signer, b("s"), 5, b("five"));
  MainlineItem forged = MainlineItem::new_signed(signer, b("s"), 6, b("six"));
  // Raised after signing, so the signature covers 6 and not 7.
  forged.seq = 7;
  // A wrong token and a wrong signature draw the same error, and neither leaves anything in the
  // store.
  EXPECT_EQ(put(five, Bytes(8)), "invalid");
  EXPECT_EQ(put(forged, token), "invalid");
  EXPECT_TRUE(bench.node.items().empty());
  EXPECT_EQ(put(five, token), "ok");
  // An older version is answered with success yet not stored: the value is still "five"
  // afterwards.
  EXPECT_EQ(put(MainlineItem::new_signed(signer, b("s"), 4, b("four")), token), "ok");
  EXPECT_EQ(bench.node.items().at(five.target()).v, b("five"));
  // An equal sequence number with another value does replace the stored item. Only a lower one is
  // ignored.
  EXPECT_EQ(put(MainlineItem::new_signed(signer, b("s"), 5, b("again")), token), "ok");
  EXPECT_EQ(bench.node.items().at(five.target()).v, b("again"));

  const auto got = bench.ask(t0, from, query("get", {{"target", BencodeValue{to_bytes(five.target())}}}));
  // The answer leaves out the salt, so the reader has to put back the one it asked with. Without
  // it the signature would not verify.
  const auto item = MainlineItem::from_get_answer(*got.at(0).body(), signer.public_key(), b("s"));
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->verify());
  EXPECT_EQ(item->v, b("again"));
  EXPECT_FALSE(got[0].body()->entry("salt"));
}

TEST(MainlineNode, PingsANewQuerierOnceAndReplacesTheStalestNode) {
  Bench bench;
  const SocketAddress from = address("198.51.100.3:6881");
  const auto pings = [&](Instant now) {
    bench.node.handle_datagram(now, from, query("ping", {}));
    int sent = 0;
    // The comparison yields 0 or 1, so this counts the queries sent to the querier and skips the
    // answers to it.
    while (auto out = bench.node.poll_transmit())
      sent += out->to == from && KrpcMessage::decode(out->bytes)->kind == 'q';
    return sent;
  };
  EXPECT_EQ(pings(t0), 1);
  // The querier never answers its ping. The node leaves it alone for the first ten minutes or so
  // and tries again after that.
  EXPECT_EQ(pings(t0 + 599s), 0);
  EXPECT_EQ(pings(t0 + 601s), 1);

  // One node more than the table holds. Number 7 is given the earliest time and is therefore the
  // one to go when the last arrives.
  for (std::uint32_t i = 0; i < 513; ++i) {
    NodeId id;
    id[0] = static_cast<std::uint8_t>(i >> 8);
    id[1] = static_cast<std::uint8_t>(i);
    id[2] = 1;
    bench.node.note_node(id, {IpAddress::v4(10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)), 1},
                         t0 + Micros{i == 7 ? 0 : 1000 + i});
  }
  EXPECT_EQ(bench.node.routing().size(), 512U);
  // Both bytes are compared because number 263 is 0x0107 and has a 7 in the second byte too.
  EXPECT_FALSE(
      std::ranges::any_of(bench.node.routing(), [](const RoutingEntry& e) { return e.id[1] == 7 && e.id[0] == 0; }));

  // What is saved is read back.
  test::SeededRandom other_random{8};
  MainlineNode other{other_random};
  other.load_nodes(t0, bench.node.save_nodes());
  // Only 200 of the 512 nodes are saved. Three bytes that hold no whole node then change nothing.
  EXPECT_EQ(other.routing().size(), 200U);
  other.load_nodes(t0, Bytes{7, 1, 2});
  EXPECT_EQ(other.routing().size(), 200U);
}

TEST(MainlineNode, OneResponderAloneDoesNotDecideThePublicAddress) {
  Bench bench;
  const SocketAddress seen = address("192.0.2.50:40000");
  // Makes the node query the given responder and answers with the address it is to report. The
  // answer must repeat the transaction of the query just sent, so a fresh join is needed each
  // time.
  const auto answer_from = [&](const SocketAddress& responder, const SocketAddress& reported) {
    bench.node.add_bootstrap(responder);
    bench.node.join(t0);
    // Handling an answer may queue further datagrams. This loop picks those up as well and ignores
    // the ones for other addresses.
    while (auto out = bench.node.poll_transmit()) {
      if (out->to != responder) continue;
      const auto sent = KrpcMessage::decode(out->bytes).value();
      bench.node.handle_datagram(t0, responder, encode_response(*sent.transaction(), reported, NodeId{{9}}, {}));
    }
  };
  answer_from(address("198.51.100.10:1"), seen);
  // The same responder again, which does not count as a second opinion. Only a report from another
  // address settles it.
  answer_from(address("198.51.100.10:1"), seen);
  EXPECT_FALSE(bench.node.public_address());
  answer_from(address("198.51.100.11:1"), seen);
  EXPECT_EQ(bench.node.public_address(), seen);
  bench.node.forget_public_address();
  EXPECT_FALSE(bench.node.public_address());
}

TEST(MainlineNode, ALookupDoesNotAskTheNodeItselfWhenOthersListIt) {
  Bench bench;
  const SocketAddress responder = address("198.51.100.10:1");
  const SocketAddress self = address("192.0.2.50:40000");
  const SocketAddress other = address("198.51.100.12:1");
  bench.node.add_bootstrap(responder);
  std::ignore = bench.node.join(t0);
  // The only address known so far is the responder, so the first datagram is the query to it.
  const auto sent = KrpcMessage::decode(bench.node.poll_transmit().value().bytes).value();
  // The node's own id is listed under a plausible address. Following it would waste a query on
  // itself, so just the other entry may be asked.
  const std::vector<CompactNode> listed{{bench.node.id(), self}, {NodeId{{3}}, other}};
  bench.node.handle_datagram(
      t0, responder,
      encode_response(*sent.transaction(), self, NodeId{{9}}, {{"nodes", BencodeValue{compact_nodes(listed)}}}));
  std::vector<SocketAddress> asked;
  while (auto out = bench.node.poll_transmit()) asked.push_back(out->to);
  EXPECT_THAT(asked, testing::ElementsAre(other));
}

using SimNode = sim::MainlineEndpoint;

TEST(MainlineNetwork, ItemsArePutAndFoundAndTheNewestWins) {
  sim::Network network;
  std::vector<std::unique_ptr<SimNode>> nodes;
  std::vector<SocketAddress> addresses;
  for (int i = 0; i < 24; ++i) {
    nodes.push_back(std::make_unique<SimNode>(network.new_random()));
    addresses.push_back(network.new_address());
    network.attach(*nodes.back(), addresses.back());
  }
  // The first node learns the others from their queries; the second join, as the refresh does while few nodes are
  // known, finds them through it.
  for (auto& node : nodes) node->node.add_bootstrap(addresses[0]);
  for (int round = 0; round < 2; ++round) {
    for (auto& node : nodes) node->node.join(network.now());
    network.run_for(15s);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_GE(nodes[i]->node.routing().size(), 8U) << i;
    // Joins leave results in the queue. They are removed here because the code below takes the
    // first result it pops for that of its own put or get.
    while (nodes[i]->node.pop_result()) {
    }
  }
  // Learned from the answers of other nodes, which report the address they see.
  EXPECT_EQ(nodes[5]->node.public_address(), addresses[5]);

  const auto signer = crypto::SigningKey::from_seed(Secret<32>::from(Bytes(32, 3)).value());
  // Writes at one node and reads at another that took no part in the put, then returns the value
  // found or "nothing".
  const auto publish_and_find = [&](std::int64_t seq, std::string_view value) {
    MainlineNode& writer = nodes[3]->node;
    MainlineNode& reader = nodes[17]->node;
    const LookupId put = writer.put(network.now(), MainlineItem::new_signed(signer, b("route"), seq, b(value)));
    std::optional<MainlineResult> put_result;
    // The condition pops the result and keeps it, so the run stops as soon as there is one, or
    // after 20 s without.
    EXPECT_TRUE(network.run_until([&] { return (put_result = writer.pop_result()).has_value(); }, 20s));
    EXPECT_TRUE(put_result && std::get<PutDone>(*put_result).lookup == put);
    EXPECT_GE(std::get<PutDone>(*put_result).answered, 4U);

    const LookupId get = reader.get(network.now(), signer.public_key(), b("route"));
    std::optional<MainlineResult> got;
    EXPECT_TRUE(network.run_until([&] { return (got = reader.pop_result()).has_value(); }, 20s));
    // Throws if the lookup gave no result in time, which fails the test instead of reading an
    // empty optional.
    const auto& found = std::get<ItemFound>(got.value());
    EXPECT_EQ(found.lookup, get);
    return found.item ? as_text(found.item->v) : std::string{"nothing"};
  };
  EXPECT_EQ(publish_and_find(1, "first"), "first");
  // The same key and salt give the same target, so version 2 meets version 1 on the nodes that
  // hold it and must win.
  EXPECT_EQ(publish_and_find(2, "second"), "second");

  // Under a salt nobody used there is nothing, and the lookup still ends.
  const LookupId missing = nodes[9]->node.get(network.now(), signer.public_key(), b("other"));
  std::optional<MainlineResult> got;
  ASSERT_TRUE(network.run_until([&] { return (got = nodes[9]->node.pop_result()).has_value(); }, 20s));
  EXPECT_EQ(std::get<ItemFound>(*got), (ItemFound{missing, std::nullopt}));
}

TEST(MainlineNetwork, ALookupEndsWhenNobodyAnswers) {
  sim::Network network;
  SimNode lonely{network.new_random()};
  network.attach(lonely, network.new_address());
  // Nothing is attached at these two addresses, so queries to them are never answered.
  lonely.node.add_bootstrap(network.new_address());
  lonely.node.add_bootstrap(network.new_address());
  const LookupId join = lonely.node.join(network.now());
  std::optional<MainlineResult> result;
  ASSERT_TRUE(network.run_until([&] { return (result = lonely.node.pop_result()).has_value(); }, 5s));
  // A join reports its end like a lookup that found no item.
  EXPECT_EQ(std::get<ItemFound>(*result), (ItemFound{join, std::nullopt}));
  // One query to each address and no repeats. With the lookup over nothing is pending, so there is
  // no deadline either.
  EXPECT_EQ(lonely.node.counters().queries_sent, 2U);
  EXPECT_FALSE(lonely.node.next_deadline());
}

}  // namespace
}  // namespace tvq::mainline
