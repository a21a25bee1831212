/*
 * Checks what a client makes of its stored records and of what it is told about its own address.
 * The first tests write raw bytes into the store, restart the client so that it loads them, and
 * read the result through its parts; a broken record may cost only itself. The address tests
 * answer the client's own STUN requests by hand. The rest need no client and check the encoding of
 * reach records, the classification of routers and the learning of the keepalive interval with
 * fixed numbers.
 */
#include <gmock/gmock.h>

#include "support/sim_client.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using test::address;
using testing::ElementsAre;
using testing::IsEmpty;

class SavedState : public testing::Test {
 protected:
  // Reaches past the client into the store and creates the entry if there is none. A change made
  // here shows only once the client restarts and loads it.
  Bytes& record(const std::string& key) { return alice.store.entries()[key]; }

  sim::Network net;
  SimClient alice{net};
  const IdentityKey peer = test::filled<IdentityKey>(7);
};

TEST_F(SavedState, IdentityAndAccountAreMadeOnce) {
  const IdentityKey key = alice.key();
  const DeviceList account = alice->account.devices().value();
  alice.restart();
  EXPECT_EQ(alice.key(), key);
  EXPECT_EQ(alice->account.devices(), account);

  // Without its last byte the root is unreadable and given up, but the device list is a record of
  // its own and stays.
  record("root").pop_back();
  alice.restart();
  EXPECT_FALSE(alice->account.holds_root());
  EXPECT_EQ(alice->account.devices(), account);

  // A broken identity is replaced by a new one instead of stopping the start, so the key changes.
  record("identity").pop_back();
  alice.restart();
  EXPECT_NE(alice.key(), key);
}

TEST_F(SavedState, AnIdentityThatCannotBeKeptFailsTheStart) {
  test::MemoryStore full;
  // The store is empty, so opening has to make an identity and write it; as that fails, no client
  // may come out.
  full.fail_writes();
  EXPECT_FALSE(Client::open(full.share(), {}, net.new_random()));
}

TEST_F(SavedState, UnreadableRecordsAreSkippedOneByOne) {
  const IdentityKey other = test::filled<IdentityKey>(8);
  // The one good contact. Those after it fail for a value one byte short and for a name that is
  // not a key.
  record("contact/" + peer.hex()) = Bytes(32, 1);
  record("contact/" + other.hex()) = Bytes(31, 1);
  record("contact/zz") = Bytes(32, 1);
  record("lobby/" + other.hex()) = Bytes(31, 1);
  record("log/short") = Bytes(5, 1);
  record("log/receipt") = concat(peer, PeerMessage{msg::Delivered{}}.encode());
  record("outbox/cut") = Bytes(49, 1);
  record("minv/" + PskId{}.hex()) = Bytes(66, 5);
  record("invite/" + PskId{}.hex()) = {};
  // The byte 0xff occurs nowhere in UTF-8, so the name is dropped and reads as empty while the
  // contact stays.
  record("pname/" + peer.hex()) = {0xff};
  record("ostate/" + MessageId{}.hex()) = {4};
  record("ip_protect") = {1};
  // The first line is good despite the plus sign and the extra field, and gives "lan" with 5. The
  // second names an unknown route and the third has no whole key.
  record("lroutes") = to_bytes(peer.hex() + ",lan,+5,more\n" + other.hex() + ",pigeon,5\nshort,lan\n");
  WireWriter addresses;
  // The count claims 200 addresses where nine follow. Loading neither trusts the count nor drops
  // the record: it keeps eight.
  addresses.u8(200);
  for (int i = 0; i < 9; ++i) addresses.socket_address(address("10.0.0.1:1"));
  record("paddrs/" + peer.hex()) = addresses.take();
  alice.restart();

  EXPECT_EQ(alice->contacts.all().size(), 1U);
  EXPECT_EQ(alice->conversations.all().size(), 1U);
  EXPECT_EQ(alice.count<event::JoinRequest>(), 0U);
  EXPECT_EQ(alice->invites.find_invite({}), nullptr);
  EXPECT_EQ(alice->contacts.name(peer), "");
  EXPECT_EQ(alice->contacts.details(peer).addresses.size(), 8U);
  EXPECT_EQ(alice->outbox.message_state({}), MessageState::Queued);
  EXPECT_EQ(alice->last_routes.contact_route(net.now(), peer), (ContactRoute{"lan", {5}}));
  EXPECT_EQ(alice->last_routes.contact_route(net.now(), other), std::nullopt);
  EXPECT_FALSE(alice.store.get("ip_protect") || alice->protect.is_on());
}

TEST_F(SavedState, AGroupKeepsItsLiveMembersWhateverOldMessagesSay) {
  const auto group = test::filled<ConvId>(3);
  alice->conversations.set_group_members(group, {alice.key(), peer});
  ASSERT_EQ(alice->conversations.store(group, {{1, peer, {}}, 0, to_bytes("old")}), Conversations::Stored::New);
  alice.restart();
  // The stored message from the peer is loaded again at the restart, yet must not bring its sender
  // back as a member.
  alice->conversations.set_group_members(group, {alice.key()});
  ASSERT_EQ(alice->conversations.store(group, {{2, alice.key(), {}}, 0, to_bytes("new")}), Conversations::Stored::New);
  EXPECT_THAT(alice.texts(group), ElementsAre("old", "new"));
  EXPECT_THAT(alice->conversations.members(group), ElementsAre(alice.key()));
}

TEST_F(SavedState, AMessageToSeveralIsAsFarAsItsSlowestRecipient) {
  const MessageId id{};
  const IdentityKey other = test::filled<IdentityKey>(8);
  ASSERT_TRUE(alice->outbox.enqueue(id, peer, {1}) && alice->outbox.enqueue(id, other, {1}));
  // Accepted, but without effect: the same message for the same recipient keeps its first payload,
  // as the next line shows.
  ASSERT_TRUE(alice->outbox.enqueue(id, other, {2}));
  EXPECT_THAT(alice->outbox.pending_for(other).at(0).payload, ElementsAre(1));
  alice->outbox.note_receipt(id, peer, MessageState::Read);
  // One recipient has read it, but the other has nothing yet, so the whole message still counts as
  // queued. The next receipt lifts it to Delivered, not to Read.
  EXPECT_EQ(alice->outbox.message_state(id), MessageState::Queued);
  alice->outbox.note_receipt(id, other, MessageState::Delivered);
  EXPECT_EQ(alice->outbox.message_state(id), MessageState::Delivered);
}

TEST_F(SavedState, AnEmptyMetaValueDeletes) {
  for (const char* key : {"star.b", "star.a", "pin.a"}) ASSERT_TRUE(alice->meta.put(key, "1"));
  ASSERT_TRUE(alice->meta.put("pin.a", ""));
  // Sorted by key and not by time: "star.b" was put first and comes second.
  EXPECT_THAT(alice->meta.keys(""), ElementsAre("star.a", "star.b"));
}

TEST_F(SavedState, TheStatusLineTellsTheDutyLevel) {
  alice->set_screen_and_battery(net.now(), true, false);
  const std::string line = alice->status_report(net.now());
  // The expression has to match the whole line, so "dht" must also open it and "rlyDrop" close it.
  EXPECT_THAT(line, testing::MatchesRegex("dht=0 .* seeds=0/0 .* ml=false .* mlJoins=0 .* quiet=2 .* rlyDrop=0"));
  std::vector<std::string> keys;
  for (const auto pair : std::views::split(line, ' ')) {
    // Keeps what stands before the equals sign of each field. The list below thus fixes names and
    // order, and a new field has to be entered there.
    keys.emplace_back(std::string_view{pair}.substr(0, std::string_view{pair}.find('=')));
  }
  EXPECT_THAT(keys, ElementsAre("dht", "anchors", "seeds", "seedAvoid", "relay", "relayed", "nat", "reach", "contacts",
                                "online", "pub", "found", "stale", "moved", "protect", "consent", "stunObs", "stunNext",
                                "ml", "mlNodes", "mlSent", "mlRecv", "mlJoins", "mlDrop", "ioSent", "ioErr", "errno",
                                "ioRecv", "mlBoot", "binds", "bindFail", "rescues", "netChg", "lastAddr", "burst",
                                "quiet", "rlyServe", "rlySess", "rlyKB", "rlyMin", "rlyDrop"));
  alice->set_power_state(true, true, true);
  EXPECT_THAT(alice->status_report(net.now()), testing::HasSubstr(" quiet=3 "));
}

class OwnAddresses : public SavedState {
 protected:
  /// Asks one server, and lets `from` answer after `delay` that it saw `port`.
  void ask(const SocketAddress& server, const SocketAddress& from, Micros delay, std::uint16_t port) {
    // Exactly one request goes out, so the datagram polled next is the one to answer.
    ASSERT_EQ(alice->addresses.stun_probe(net.now(), std::array{server}), 1U);
    const Bytes request = alice->poll_transmit(net.now()).value().bytes;
    // A STUN success response with 12 bytes of attributes. From byte 4 on the request is copied,
    // which returns its cookie and transaction id; then follows a mapped address of 8 bytes, with
    // the port and 198.51.100.7.
    const Bytes reply = concat(test::unhex("0101 000c"), ByteView{request}.subspan(4), test::unhex("0001 0008 0001"),
                               big_endian(port), test::unhex("c6336407"));
    // Only the time handed over is later; the clock of the network stands still, so delays do not
    // add up between calls.
    alice->handle_datagram(net.now() + delay, from, reply);
  }

  const SocketAddress first = address("44.1.0.1:3478");
  const SocketAddress second = address("44.2.0.1:3478");
};

TEST_F(OwnAddresses, OnlyATimelyAnswerFromTheServerCounts) {
  ask(first, second, 0s, 4000);
  // One microsecond more than the 700 ms that are still accepted below.
  ask(first, first, 700'001us, 4000);
  EXPECT_THAT(alice->addresses.observations(), IsEmpty());
  EXPECT_EQ(alice->addresses.stun_wait(net.now()), 20s);

  ask(first, first, 700ms, 4000);
  ask(first, first, 0s, 4000);
  // Two answers from one server are not enough. The address counts once a second server confirms
  // it, and the wait until the next question then grows from 20 s to 600 s.
  EXPECT_EQ(alice->addresses.public_address(), std::nullopt);
  ask(second, second, 0s, 4000);
  EXPECT_EQ(alice->addresses.public_address(), address("198.51.100.7:4000"));
  EXPECT_EQ(alice->addresses.stun_wait(net.now()), 600s);
}

TEST_F(OwnAddresses, ASymmetricNatGivesOneCandidateUnlessAPortIsMapped) {
  ask(first, first, 0s, 40'001);
  ask(second, second, 0s, 40'017);
  // The two servers saw different ports, so only the later one is offered, with a stride to
  // predict the next from.
  EXPECT_EQ(alice->addresses.own_addr_candidates(), (AddrCandidates{{address("198.51.100.7:40017")}, {}, 1, true}));
  EXPECT_EQ(alice->addresses.nat_type_name(), "symmetric-seq");

  alice->addresses.set_mapped_addr(net.now(), address("198.51.100.7:5"));
  EXPECT_THAT(alice->addresses.own_addr_candidates().candidates, testing::Contains(address("198.51.100.7:5")));
  // A mapped port stays the same for everyone, so the router no longer counts as symmetric.
  EXPECT_FALSE(alice->addresses.own_addr_candidates().symmetric);
}

TEST(ReachRecord, HasFixedBytes) {
  const AddrCandidates reach{{address("1.2.3.4:30")}, address("5.6.7.8:9"), -2, true};
  // In order: the form, the symmetric flag, the stride -2 as four bytes in two's complement, the
  // number of candidates, each with its address length, address and port (001e is 30), and then a
  // 01 announcing the second address.
  const Bytes bytes = test::unhex("02 01 fffffffe 01 04 01020304 001e 01 04 05060708 0009");
  EXPECT_EQ(client::encode_reach_record(reach), bytes);
  EXPECT_EQ(client::decode_reach_record(bytes), reach);
  // Ports 30 - 2 * 14 to 30 + 2 * 24.
  EXPECT_EQ(client::expand_reach_record(reach).size(), 39U);

  // Ports that follow no pattern give nothing to predict: each candidate is tried many times over.
  const AddrCandidates random_ports{{address("1.2.3.4:30"), address("5.6.7.8:9")}, {}, 0, true};
  const auto targets = client::expand_reach_record(random_ports);
  // Each of the two once, then 48 more times each. They take turns, so neither waits for the
  // other's tries to end.
  ASSERT_EQ(targets.size(), 2U + 2 * 48);
  EXPECT_EQ(std::ranges::count(targets, address("1.2.3.4:30")), 49);
  EXPECT_EQ(std::ranges::count(targets, address("5.6.7.8:9")), 49);
  EXPECT_EQ(std::vector(targets.begin(), targets.begin() + 3),
            (std::vector{address("1.2.3.4:30"), address("5.6.7.8:9"), address("1.2.3.4:30")}));
}

TEST(ReachRecord, RefusesWhatIsOutOfBounds) {
  using enum DecodeError;
  // The form 01 ends after the candidates, while 02 needs one more byte to say whether a second
  // address follows. A stride of 64 is still allowed.
  EXPECT_EQ(client::decode_reach_record(test::unhex("01 00 00000040 00")), AddrCandidates{.stride = 64});
  // 00000041 is 65 and ffffffbf is -65, both out of range. A count of 9 is refused as such, before
  // the missing addresses could make it Truncated.
  const std::pair<const char*, DecodeError> cases[] = {{"", Truncated},
                                                       {"03 00 00000000 00 00", Malformed},
                                                       {"02 00 00000000 00", Truncated},
                                                       {"01 00 00000041 00", Malformed},
                                                       {"01 00 ffffffbf 00", Malformed},
                                                       {"01 00 00000000 09", Malformed}};
  for (const auto& [digits, error] : cases) EXPECT_EQ(client::decode_reach_record(test::unhex(digits)).error(), error);
}

TEST(NatClassification, FindsTheStepOfASymmetricNat) {
  const auto classify = [](const std::vector<std::uint16_t>& ports) {
    std::vector<Observation> seen;
    for (const std::uint16_t port : ports) seen.push_back({{}, {IpAddress::v4(198, 51, 100, 7), port}});
    return classify_nat(seen, false);
  };
  // One observation cannot tell whether the port depends on the destination, so no address is
  // given yet.
  EXPECT_EQ(classify({4000}).external_ip, std::nullopt);
  EXPECT_EQ(classify({4000, 4000}).external_ip, IpAddress::v4(198, 51, 100, 7));
  EXPECT_FALSE(classify({4000, 4000}).symmetric);
  EXPECT_EQ(classify({4000, 4002, 4004}).port_step, 1U);
  // The jump of 100 at the start does not hide the steps of 4 that follow; in the next case, two
  // jumps of 4000 leave no step to rely on.
  EXPECT_EQ(classify({1000, 1100, 1104, 1108}).port_step, 4U);
  EXPECT_EQ(classify({1000, 5000, 9000, 9004}).port_step, 0U);
  // Of ten ports only the latest eight are kept, oldest first.
  EXPECT_THAT(classify({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).recent_ports, ElementsAre(3, 4, 5, 6, 7, 8, 9, 10));
}

TEST(Keepalive, GrowsWithWhatTheNetworkBearsAndShrinksAfterALoss) {
  const Instant now = test::start_time;
  KeepaliveLearner learner;
  learner.note_silence(10s);
  EXPECT_EQ(learner.interval(now), 25s);
  // A silence of 10 s was shorter than the 25 s in use and taught nothing. One of 200 s raises the
  // interval to 240 s, a little beyond what has been borne.
  learner.note_silence(200s);
  EXPECT_EQ(learner.interval(now), 240s);

  // A new port from the same server means that the mapping was lost, so the interval returns to
  // the 200 s known to work.
  learner.note_reflexive_addr(now, address("1.2.3.4:1"), address("1.2.3.4:2"));
  EXPECT_EQ(learner.interval(now), 200s);
  // The failure is forgotten with time: 25 hours later, longer intervals may be tried again.
  EXPECT_EQ(learner.record(now + 25h).bad, std::nullopt);
  learner.set_network("another");
  EXPECT_EQ(learner.interval(now), 25s);
}

}  // namespace
}  // namespace tvq
