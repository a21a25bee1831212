/*
 * Drives a single DHT node by hand, with no network: messages are delivered to it, its outgoing
 * packets are decoded and inspected, and its events are popped. Requests carry transaction numbers
 * that a test has to read from the sent packets before it can answer them. Draining the outbox or
 * the event queue discards whatever is not kept, so the order of the calls matters. Time stands
 * still unless a test moves it. The first test fixes the wire format that the others rely on.
 */
#include "tvq/discovery/dht.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq::dht {
namespace {

using test::unhex;

/// All in the farthest bucket of a node whose own id is zero, each in a network of its own.
DhtNode peer(std::uint8_t n) { return {DhtId{{0x80, n}}, {IpAddress::v4(44, 0, n, 1), 7000}}; }

// A decoded message with its destination and the size of the whole packet, which the test of
// answer sizes needs.
struct Sent : DhtMessage {
  SocketAddress to;
  std::size_t size = 0;
};

class DhtTest : public testing::Test {
 protected:
  std::vector<Sent> sent() {
    std::vector<Sent> messages;
    while (const auto out = dht.poll_transmit()) {
      // The first two bytes are the packet header, which the message decoder does not expect.
      messages.push_back({DhtMessage::decode(ByteView{out->bytes}.subspan(2)).value(), out->to, out->bytes.size()});
    }
    return messages;
  }

  void deliver(const DhtNode& from, std::uint64_t txid, DhtMessage::Body body, std::optional<Cookie> cookie = {}) {
    const Bytes packet = DhtMessage{txid, from.id, std::move(body), cookie}.to_packet();
    dht.handle_message(now, from.address, ByteView{packet}.subspan(2));
  }

  void introduce(const DhtNode& node, bool serving = false) {
    // A node is taken in only after it answers a ping, so this plays both sides. Reading the
    // ping's number empties the outbox, and a test starts afterwards with nothing left to send.
    dht.ping(now, node.address);
    deliver(node, sent().back().txid, Pong{.serving = serving});
  }

  template <class Event>
  std::optional<Event> take() {
    // Events of other types that come before the wanted one are thrown away.
    while (const auto event = dht.pop_event()) {
      if (const auto* wanted = std::get_if<Event>(&*event)) return *wanted;
    }
    return std::nullopt;
  }

  DhtRecord record(std::uint64_t seq, std::size_t size = 0, std::uint8_t name = 0) {
    return DhtRecord::new_signed(key, DhtName{{name}}, seq, unix_seconds(now) + 1h, Bytes(size));
  }

  // Stands before the key and the node because both draw on it while they are constructed.
  test::SeededRandom random;
  crypto::SigningKey key = crypto::SigningKey::from_seed(random.bytes32());
  Instant now = test::start_time;
  Dht dht{DhtId{}, random};
};

TEST(DhtMessage, HasTheAgreedLayout) {
  const auto id = test::filled<DhtId>(1);
  const auto cookie = test::filled<Cookie>(2);
  const Reply reply{test::address("1.2.3.4:5"), {{id, test::address("6.7.8.9:10")}}, std::nullopt, true};
  // In order: packet header, kind, transaction number, sender, observed address, a node count of
  // one, that node's id and address, 00 for no record, 01 for serving, and the cookie.
  EXPECT_EQ((DhtMessage{7, id, reply, cookie}.to_packet()),
            concat(unhex("0120 82 0000000000000007"), id, unhex("04 01020304 0005 01"), id,
                   unhex("04 06070809 000a 00 01"), cookie));
  // A request without a cookie is padded to 480 bytes. With one it keeps its natural size: 2 of
  // header, 1 of kind, 8 of number, 32 of sender, 32 of key and 16 of cookie make 91.
  EXPECT_EQ((DhtMessage{7, id, FindNode{}}.to_packet().size()), 480U);
  EXPECT_EQ((DhtMessage{7, id, FindValue{}, cookie}.to_packet().size()), 91U);

  const auto decode = [](std::uint8_t kind, ByteView body) {
    // Forty zero bytes stand for the transaction number and the sender id, so each case spells out
    // only its kind and body.
    return DhtMessage::decode(concat(big_endian(kind), Bytes(40), body));
  };
  const Bytes observed = unhex("04 01020304 0005");
  EXPECT_TRUE(decode(0x01, {}));
  // One byte short of the 41 that kind, number and sender take.
  EXPECT_FALSE(DhtMessage::decode(Bytes(40, 1)));
  EXPECT_FALSE(decode(0x83, Bytes(100)));
  // Seventeen nodes of 39 bytes, 32 for the id and 7 for the address. Filling with 4 makes each
  // address begin with the IPv4 mark.
  EXPECT_FALSE(decode(0x82, concat(observed, unhex("11"), Bytes(17 * 39 + 2, 4))));
  EXPECT_FALSE(decode(0x82, concat(observed, unhex("00 02"))));
  EXPECT_FALSE(std::get<Pong>(decode(0x81, observed)->body).serving);
  // Once the serving byte is read 17 bytes remain, one more than a cookie, so the message is read
  // as having none rather than refused.
  EXPECT_FALSE(decode(0x81, concat(observed, Bytes(18)))->cookie);
  EXPECT_FALSE(std::get<StoreAck>(decode(0x84, unhex("02"))->body).stored);
}

TEST_F(DhtTest, BucketsTakeEightNodesAndTwoOfANetwork) {
  for (std::uint8_t n = 1; n <= 3; ++n) introduce({peer(n).id, {IpAddress::v4(44, 1, 1, n), 7000}});
  EXPECT_EQ(dht.node_count(), 2U);
  // Loopback addresses are not held to two per network, so six of these nine join the two from
  // before and fill the bucket.
  for (std::uint8_t n = 4; n <= 12; ++n) introduce({peer(n).id, {IpAddress::v4(127, 0, 0, 1), n}});
  EXPECT_EQ(dht.node_count(), 8U);
  // By XOR, 8 is at distance 4 from 12 and 9 at distance 5. Had 12 itself been taken in, it would
  // be at distance 0 and come first.
  EXPECT_EQ(dht.closest_nodes(peer(12).id, 1).front().id, peer(8).id) << "the ninth did not get in";
}

TEST_F(DhtTest, ARequesterBecomesAContactOnlyByAnswering) {
  deliver(peer(1), 77, Ping{});
  const auto messages = sent();
  // The node's own ping to the stranger is queued first, then the answer to the stranger's ping.
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(std::get<Pong>(messages[1].body).observed, peer(1).address);
  EXPECT_TRUE(dht.inbound_seen());

  const std::uint64_t txid = messages[0].txid;
  // An answer counts only if address, id and transaction number all match the ping. Each of these
  // three has one of them wrong.
  deliver({peer(1).id, peer(2).address}, txid, Pong{});
  deliver({peer(2).id, peer(1).address}, txid, Pong{});
  deliver(peer(1), txid + 1, Pong{});
  EXPECT_EQ(dht.node_count(), 0U);
  deliver(peer(1), txid, Pong{});
  // A ping that uses a known id from another address does not move the contact there.
  deliver({peer(1).id, peer(2).address}, 78, Ping{});
  EXPECT_EQ(dht.closest_nodes({}, 8), std::vector{peer(1)});

  dht.start_lookup(now, {}, LookupMode::FindNode);
  EXPECT_EQ(dht.next_deadline(), now + 1s);
  dht.tick(now + 1s);
  EXPECT_EQ(dht.node_count(), 0U) << "silence ends it";
  EXPECT_TRUE(take<LookupDone>());
  EXPECT_EQ(dht.next_deadline(), std::nullopt);
}

TEST_F(DhtTest, AnswersAStrangerWithAtMostTwiceItsRequest) {
  for (std::uint8_t n = 1; n <= 8; ++n) introduce(peer(n));
  const auto ask = [&](const DhtNode& asker, std::size_t value_size) {
    const DhtRecord held = record(value_size, value_size);
    // The size doubles as the sequence number, so the larger record replaces the smaller one under
    // the same name. Publishing queues requests of its own, but the answer comes after them and is
    // the last packet sent.
    dht.publish(now, held);
    deliver(asker, 1, FindValue{held.key()});
    const Sent answer = sent().back();
    const auto& reply = std::get<Reply>(answer.body);
    return std::tuple{answer.size <= 960, reply.nodes.size(), reply.record.has_value()};
  };
  // A padded request has 480 bytes, so a stranger's answer may have 960. The smaller record leaves
  // room for three of the eight nodes, the larger one does not fit at all, and a known contact
  // gets everything.
  EXPECT_EQ(ask(peer(99), 600), std::tuple(true, 3U, true));
  EXPECT_EQ(ask(peer(99), 1024), std::tuple(true, 0U, false));
  EXPECT_EQ(ask(peer(1), 1024), std::tuple(false, 8U, true));
}

TEST_F(DhtTest, AValueLookupTakesTheNewestGenuineRecordOfThreeReplies) {
  DhtRecord forged = record(2);
  forged.seq = 9;
  for (std::uint8_t n = 1; n <= 5; ++n) introduce(peer(n));
  dht.start_lookup(now, record(1).key(), LookupMode::FindValue);
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 5U);

  // The first two answers carry a record with a broken signature and one of another name, so
  // neither starts the count. The third brings version 2, and the two replies after it end the
  // lookup with version 3 as the best.
  const std::array answers{forged, record(9, 0, 1), record(2), record(3), record(1)};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_FALSE(take<LookupDone>());
    // Requests may go out in any order, so the third address byte tells which peer was asked. Peer
    // 50, named in each reply, never answers and does not hold up the end.
    deliver(peer(requests[i].to.ip.bytes()[2]), requests[i].txid, Reply{.nodes = {peer(50)}, .record = answers[i]});
  }
  EXPECT_EQ(take<LookupDone>().value().found, record(3));
}

TEST_F(DhtTest, ALookupDoesNotWaitForABlockedNode) {
  introduce(peer(1), true);
  introduce(peer(2), true);
  dht.set_blocked({peer(2).address});
  EXPECT_EQ(dht.recent_nodes(now), std::vector{peer(1).address});

  dht.start_lookup(now, {}, LookupMode::FindNode);
  // The only node this reply names is blocked, so there is nobody left to ask and the lookup ends
  // at once.
  deliver(peer(1), sent().at(0).txid, Reply{.nodes = {peer(2)}});
  EXPECT_EQ(take<LookupDone>().value().nodes, std::vector{peer(1)});
  EXPECT_TRUE(sent().empty());

  // Nor for one that is blocked between its reply and the store.
  dht.publish(now, record(1));
  // Publishing first looks for nodes near the key and sends the record once they reply. This is
  // the number of that first request.
  const std::uint64_t txid = sent().at(0).txid;
  dht.set_blocked({peer(1).address});
  deliver(peer(1), txid, Reply{});
  EXPECT_EQ(take<StoreDone>().value().acks, 0U);
}

TEST_F(DhtTest, PublishingIgnoresAnswersOfTheWrongKind) {
  introduce(peer(1));
  dht.publish(now, record(1));
  const std::uint64_t find = sent().at(0).txid;
  // The number is right but the kind is not, so the request stays open and the proper reply below
  // still works.
  deliver(peer(1), find, StoreAck{true});
  deliver(peer(1), find, Pong{});
  EXPECT_TRUE(sent().empty());

  deliver(peer(1), find, Reply{}, test::filled<Cookie>(7));
  const Sent store = sent().at(0);
  // The cookie from the reply has to come back with the store request.
  EXPECT_EQ(store.cookie, test::filled<Cookie>(7));
  deliver(peer(1), store.txid, Pong{});
  deliver(peer(1), store.txid, Reply{});
  EXPECT_FALSE(take<StoreDone>());
  deliver(peer(1), store.txid, StoreAck{true});
  EXPECT_EQ(take<StoreDone>().value().acks, 1U);
  EXPECT_EQ(dht.next_deadline(), std::nullopt);
}

TEST_F(DhtTest, ACookieLiftsTheHourlyQuotaAndRecordsLapseWithoutATick) {
  const auto store = [&](std::uint8_t name, std::optional<Cookie> cookie = {}) {
    deliver(peer(1), 1, Store{record(1, 0, name)}, cookie);
    return sent().back();
  };
  for (std::uint8_t name = 0; name < 32; ++name) store(name);
  // The thirty-third name within the hour, with a cookie that was not taken from the node's
  // answers.
  const Sent refusal = store(32, Cookie{});
  EXPECT_FALSE(std::get<StoreAck>(refusal.body).stored);
  // The answer to a ping brings a cookie for this address, and with it the same record is
  // accepted.
  deliver(peer(1), 1, Ping{});
  EXPECT_TRUE(std::get<StoreAck>(store(32, sent().back().cookie).body).stored);

  // Two hours renew the quota and outlast the one hour of validity plus the grace, so only the
  // newly stored record is counted.
  now += 2h;
  EXPECT_TRUE(std::get<StoreAck>(store(33).body).stored);
  EXPECT_EQ(dht.records().size(), 1U);
}

TEST_F(DhtTest, RemembersNodesForLater) {
  for (std::uint8_t n = 1; n <= 3; ++n) {
    now += 20min;
    introduce(peer(n), true);
  }
  // Peer 1 was heard from 40 minutes ago and is left out, while peer 2 at 20 minutes still counts.
  // The most recent comes first.
  EXPECT_EQ(dht.recent_nodes(now), (std::vector{peer(3).address, peer(2).address}));
  introduce(peer(2), false);
  EXPECT_EQ(dht.recent_nodes(now), std::vector{peer(3).address});

  Bytes exported = dht.export_nodes();
  // Cutting one byte spoils only the last node of the export, so two of three are read, and the
  // import pings them.
  exported.pop_back();
  EXPECT_EQ(dht.import_nodes(now, exported), 2U);
  for (const Sent& ping : sent()) EXPECT_NE(ping.to, peer(1).address) << "the oldest is the one cut off";
}

}  // namespace
}  // namespace tvq::dht
