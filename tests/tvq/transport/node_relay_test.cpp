/*
 * Tests a node as a relay: bindings that join two addresses under a key, chains through several
 * relays, the daily budget, and DHT queries forwarded for others. Many tests skip the simulated
 * network and hand a datagram straight to the relay through answers(), then look at what it would
 * send; others let the network run and read the recorded wire or the events. Time passes only when
 * a test runs the network, so requests made in a plain loop all fall into the same instant.
 */
#include "node_fixture.hpp"

namespace tvq::test {
namespace {

using node::ServiceKind;

class NodeRelay : public NodeTest {
 protected:
  /// The relay's reply to a binding request; empty when it gives none.
  Bytes bind(const SocketAddress& from, const BindingKey& bound, ByteView cookie = {}) {
    // A cookie, when given, is the whole body of the request. The relay's reply ends with one,
    // which is why callers cut the last Cookie::size() bytes off it.
    const auto sent = answers(relay, from, node::service_packet(ServiceKind::BindRequest, bound, cookie));
    return sent.empty() ? Bytes{} : sent.front().bytes;
  }

  bool binds(const SocketAddress& from, const BindingKey& bound) { return !bind(from, bound).empty(); }
};

TEST_F(NodeRelay, JoinsTwoPeersBehindSymmetricNats) {
  network.set_default_link(rough_link);
  SimNode a{network, {}, &network.add_nat(sim::NatKind::SymmetricRandom)};
  SimNode b{network, {}, &network.add_nat(sim::NatKind::SymmetricRandom)};
  a.node.register_peer(now(), relay.address(), key);
  b.node.register_peer(now(), relay.address(), key);
  const PacketPath path = PacketPath::relayed(relay.address(), key);

  const auto ids = connect(a, b, path);
  expect_transfer(a, b, ids);
  EXPECT_EQ(b.node.connection_peer(ids.second), path);
  EXPECT_NE(a.all<node::RelayRegistered>().at(0).observed.ip, a.address().ip);
  // The transfer is 300,000 bytes one way and 200,000 back, so a total above 500,000 shows that
  // both directions went through the relay.
  EXPECT_GT(relay.node.relay_budget().stats().bytes, 500'000U);
  EXPECT_TRUE(relay.events.empty());

  // The single message below is not repeated, so the link must lose nothing from here on.
  network.set_default_link({});
  // Ten minutes is far longer than the minute of silence after which a place can be lost, so the
  // message arrives only if both sides kept refreshing their binding.
  network.run_for(10min);
  a.node.send_service_data(relay.address(), key, bytes_of("still bound"));
  network.run_for(1s);
  EXPECT_EQ(text_of(b.all<node::ServiceData>().at(0).payload), "still bound");
}

TEST_F(NodeRelay, AChainCarriesASessionAndEachRelaySeesOnlyItsNeighbours) {
  network.set_default_link(rough_link);
  record();
  SimNode middle{network, sim::helper_config()};
  SimNode last{network, sim::helper_config()};
  // The path is alice, relay, middle, last, and bob registers only at its far end. Alice hands the
  // whole list to the first relay, and each relay asks the next one.
  alice.node.update_peer_keys(now(), relay.address(), key, std::array{middle.address(), last.address()});
  bob.node.register_peer(now(), last.address(), key);

  expect_transfer(alice, bob, connect(alice, bob, PacketPath::relayed(relay.address(), key)));
  // The recording began before the first request, so these checks cover setup as well as data.
  EXPECT_FALSE(ever_sent(alice.address(), last.address()));
  EXPECT_FALSE(ever_sent(relay.address(), last.address()));
  EXPECT_TRUE(ever_sent(middle.address(), last.address()));
}

TEST_F(NodeRelay, AStrangerCannotAimAChainAtTheRelaysOwnNetwork) {
  // Counts the packets a chain request draws: 0 when it is refused, 2 when it is taken up, one
  // answering the requester and one for the next hop.
  const auto chain = [&](const SocketAddress& from, const std::vector<SocketAddress>& hops) {
    return answers(relay, from, node::relay_chain_packet(random.draw<BindingKey>(), hops)).size();
  };
  const SocketAddress lan = address("192.168.1.1:80");
  EXPECT_EQ(chain(alice.address(), {address("127.0.0.1:53")}), 0U);
  EXPECT_EQ(chain(alice.address(), {lan}), 0U);
  // The private address comes second here, so looking at the first hop alone would not be enough.
  EXPECT_EQ(chain(alice.address(), {bob.address(), lan}), 0U);
  // A chain may not lead back to the address that asked for it.
  EXPECT_EQ(chain(alice.address(), {bob.address(), alice.address()}), 0U);
  EXPECT_EQ(chain(alice.address(), {}), 0U);
  EXPECT_EQ(chain(alice.address(), std::vector(4, bob.address())), 0U);
  // A refused chain must leave no binding behind, or refusals could fill the table.
  EXPECT_EQ(relay.node.count_recent_peers(now()), 0U);
  // The same private hop is accepted from a requester that is itself on a private network.
  EXPECT_EQ(chain(address("192.168.1.2:7000"), {lan}), 2U);
}

TEST_F(NodeRelay, ABindingHoldsTwoAddressesAndPassesOnlyTheirPackets) {
  const SocketAddress third = network.new_address();
  const Bytes data = node::service_packet(ServiceKind::RelayData, key, bytes_of("hello"));
  ASSERT_TRUE(binds(alice.address(), key) && binds(bob.address(), key));
  EXPECT_FALSE(binds(third, key));
  EXPECT_TRUE(answers(relay, third, data).empty());

  network.run_for(59s);
  // Alice's packet at 59 s also renews her own place, while bob has been silent since 0 s. One
  // second later his minute is over and hers is not, so the third address takes his place and her
  // data goes there.
  EXPECT_EQ(answers(relay, alice.address(), data), (std::vector<Transmit>{{bob.address(), data}}));
  network.run_for(1s);
  EXPECT_TRUE(binds(third, key));
  EXPECT_EQ(answers(relay, alice.address(), data).at(0).to, third);

  // Withdrawing the permission stops bindings that already exist as well as new ones, even for
  // alice, who was bound.
  relay.node.set_may_serve(false);
  EXPECT_TRUE(answers(relay, alice.address(), data).empty());
  EXPECT_FALSE(binds(alice.address(), key));
}

TEST_F(NodeRelay, UnprovenRequestsAreRationedAndPushOutOnlyTheirLike) {
  const Bytes reply = bind(alice.address(), key);
  // Sending the cookie back proves that alice receives at her address, which sets her binding
  // apart from the unproven ones that follow.
  bind(alice.address(), key, ByteView{reply}.last(Cookie::size()));
  network.run_for(1s);

  const SocketAddress flooder = network.new_address();
  BindingKey latest;
  Bytes latest_reply;
  // The flooder never returns a cookie, and 16 new keys are as many as it gets; the next one is
  // refused below.
  for (int i = 0; i < 16; ++i) {
    latest_reply = bind(flooder, latest = random.draw<BindingKey>());
    ASSERT_FALSE(latest_reply.empty());
    network.run_for(1ms);
  }
  EXPECT_FALSE(binds(flooder, random.draw<BindingKey>()));
  // Its ration is spent, yet a request with the cookie of its newest key still gets a reply, and
  // so the count of refusals stays at 1.
  EXPECT_FALSE(bind(flooder, latest, ByteView{latest_reply}.last(Cookie::size())).empty());
  // Alice and the flooder had 17 keys accepted between them, but only 4 peers are counted:
  // unproven bindings have given way to newer ones.
  EXPECT_EQ(relay.node.count_recent_peers(now()), 4U);
  EXPECT_EQ(relay.node.relay_budget().stats().refusals, 1U);

  // Bob takes the second place under alice's key. His packet is passed on only if her binding
  // outlived the flood, since otherwise nobody would be there to receive it.
  bind(bob.address(), key);
  EXPECT_EQ(answers(relay, bob.address(), node::service_packet(ServiceKind::RelayData, key, {})).size(), 1U);
}

TEST_F(NodeRelay, RepeatedBindsAreAnsweredFreelyOnlyWithTheCookieOfTheirAddress) {
  const Bytes first = bind(alice.address(), key);
  // A view into the first reply, which therefore has to live as long as the loop below.
  const ByteView cookie = ByteView{first}.last(Cookie::size());
  network.run_for(1s);

  // The second place of the binding, asked for again and again under a forged source, and its owner's refreshes.
  const SocketAddress victim = network.new_address();
  std::size_t to_victim = 0;
  std::size_t to_alice = 0;
  // The clock stands still throughout, so all 1000 rounds fall within one minute's ration.
  for (int i = 0; i < 1000; ++i) {
    to_victim += binds(victim, key);
    to_alice += !bind(alice.address(), key, cookie).empty();
  }
  // The victim's address gets no more replies than one minute's ration, however often it is named,
  // while the owner's refreshes with the cookie cost nothing.
  EXPECT_EQ(to_victim, RelayBindings::max_admissions_per_minute);
  EXPECT_EQ(to_alice, 1000U);
  EXPECT_GE(relay.node.relay_budget().stats().refusals, 1000U - RelayBindings::max_admissions_per_minute);

  network.run_for(1min);
  EXPECT_TRUE(binds(victim, key)) << "the ration is by the minute";
}

TEST_F(NodeRelay, RepeatsOfABoundChainAreAnsweredOnlyNowAndThen) {
  // A chain has no cookie to show, so a repeat may come from anyone: each one answered would draw two packets.
  const Bytes chain = node::relay_chain_packet(key, std::array{bob.address()});
  std::size_t answered = 0;
  // 600 rounds of 100 ms make one minute, with ten copies of the chain in each round.
  for (int i = 0; i < 600; ++i) {
    for (int j = 0; j < 10; ++j) answered += answers(relay, alice.address(), chain).size();
    network.run_for(100ms);
  }
  // Each answer is two packets, one to alice and one to the next hop, and at most one answer falls
  // into each chain_answer_gap.
  EXPECT_EQ(answered, 2 * (1min / RelayBindings::chain_answer_gap));

  // A chain that names another next hop is no repeat: it takes no place from the two bound, and counts against the
  // ration of its source.
  const std::uint64_t refusals = relay.node.relay_budget().stats().refusals;
  EXPECT_TRUE(
      answers(relay, alice.address(), node::relay_chain_packet(key, std::array{network.new_address()})).empty());
  const Bytes data = node::service_packet(ServiceKind::RelayData, key, bytes_of("hello"));
  EXPECT_EQ(answers(relay, alice.address(), data), (std::vector<Transmit>{{bob.address(), data}}));
  // Being turned away because both places are taken is not tallied as a refusal of the budget.
  EXPECT_EQ(relay.node.relay_budget().stats().refusals, refusals);
}

TEST_F(NodeRelay, ChainsForgedFromTheNextHopLeaveTheOwnerItsAnswers) {
  const Bytes chain = node::relay_chain_packet(key, std::array{bob.address()});
  // The forged chain names the same two addresses the other way round, so it fits the existing
  // binding and passes for a repeat rather than a newcomer.
  const Bytes forged = node::relay_chain_packet(key, std::array{alice.address()});
  // An answered chain also sends a packet to the next hop, so the packets have to be counted by
  // where they go.
  const auto answered_to = [&](const std::vector<Transmit>& sent, const SocketAddress& to) {
    return std::ranges::count(sent, to, &Transmit::to);
  };
  ASSERT_EQ(answered_to(answers(relay, alice.address(), chain), alice.address()), 1);
  std::size_t forged_answers = 0;
  for (int second = 1; second <= 60; ++second) {
    for (int i = 0; i < 10; ++i) {
      // answers() empties the relay's output each time, so nothing drawn by a forged chain can be
      // mistaken for an answer to alice below.
      forged_answers += answers(relay, bob.address(), forged).size();
      network.run_for(100ms);
    }
    // The owner refreshes less often than the answers are rationed, so each of its refreshes is answered.
    if (second % 5 == 0) {
      EXPECT_EQ(answered_to(answers(relay, alice.address(), chain), alice.address()), 1) << second << " s";
    }
  }
  // One answer can fall at the very start and one after each full gap, hence the 1 added before
  // doubling for the two packets.
  EXPECT_LE(forged_answers, 2 * (1min / RelayBindings::chain_answer_gap + 1));
}

TEST_F(NodeRelay, AChainOutlivesForgedRequestsThatSpendTheRationOfItsAddress) {
  SimNode last{network, sim::helper_config()};
  alice.node.update_peer_keys(now(), relay.address(), key, std::array{last.address()});
  bob.node.register_peer(now(), last.address(), key);
  network.run_for(1s);

  // At the start of each minute, whoever forges alice's address spends its ration with chains of its own.
  for (int minute = 0; minute < 3; ++minute) {
    // Runs up to the next full minute: 1 s past a minute this waits 59 s, and exactly on one it
    // waits a whole minute.
    network.run_for(1min - now().time_since_epoch() % 1min);
    // The comparison includes the limit, so one chain more than the ration is sent. Each names a
    // fresh next hop, because a repeat of a known chain would not be charged as a new one.
    for (std::uint32_t i = 0; i <= RelayBindings::max_admissions_per_minute; ++i) {
      const auto hop = std::array{network.new_address()};
      network.inject(alice.address(), relay.address(), node::relay_chain_packet(key, hop));
    }
  }
  // Another full minute passes, so a binding whose refreshes had been refused would by now count
  // as silent.
  network.run_for(1min);
  // Others come for the relay's places, which a binding silent for a minute would give up.
  for (int i = 0; i < 4; ++i) {
    const Bytes request = node::service_packet(ServiceKind::BindRequest, random.draw<BindingKey>(), {});
    network.inject(network.new_address(), relay.address(), request);
  }
  network.run_for(1s);

  // The message has to pass both relay and last, so it arrives only if the binding at each of them
  // survived.
  alice.node.send_service_data(relay.address(), key, bytes_of("still bound"));
  ASSERT_TRUE(network.run_until([&] { return bob.count<node::ServiceData>() > 0; }, 5s));
  EXPECT_EQ(text_of(bob.all<node::ServiceData>().at(0).payload), "still bound");
}

TEST_F(NodeRelay, AnswersThatCannotGoOutYetAreBoundedAndTheOldestGiveWay) {
  const Bytes first = bind(alice.address(), key);
  const Bytes refresh = node::service_packet(ServiceKind::BindRequest, key, ByteView{first}.last(Cookie::size()));
  SocketAddress last_asker;
  // receive() is called without polling, so the answers pile up. The refreshes carry a valid
  // cookie to keep the ration from cutting them short before the queue does.
  for (std::uint64_t i = 0; i < 2 * NodeOutput::max_packets; ++i) {
    relay.receive(now(), alice.address(), refresh);
    last_asker = network.new_address();
    relay.receive(now(), last_asker, DhtMessage{i, random.draw<DhtId>()}.to_packet());
  }
  const auto sent = outgoing(relay);
  // Twice the limit was asked for, and half of it remains. DHT replies have a bound of their own,
  // so a flood of one kind does not use up the room of the other.
  EXPECT_EQ(std::ranges::count(sent, alice.address(), &Transmit::to), NodeOutput::max_packets);
  EXPECT_EQ(sent.size() - NodeOutput::max_packets, Dht::max_outbox);
  // The newest request still has its answer, which shows that the old entries were dropped and not
  // the new ones.
  EXPECT_EQ(sent.back().to, last_asker);
}

TEST_F(NodeRelay, APeerTakesOnlySessionPacketsAndOnlyFromItsRelays) {
  dial(alice, bob);
  const auto relayed = [&](ByteView inner) { return node::service_packet(ServiceKind::RelayedPacket, key, inner); };
  // Takes alice's initiation out of her output before it reaches the network, so bob sees it only
  // in the wrapped form offered below.
  const Bytes initiation = relayed(outgoing(alice).at(0).bytes);
  bob.node.register_peer(now(), relay.address(), key);
  // Throws away bob's own registration request, which would otherwise turn up among his answers.
  outgoing(bob);

  // The same bytes are ignored from alice's address and answered from the relay's, because bob has
  // registered only with the relay.
  EXPECT_TRUE(answers(bob, alice.address(), initiation).empty());
  EXPECT_TRUE(answers(bob, relay.address(), relayed(DhtMessage{1, DhtId{{1}}}.to_packet())).empty());
  // The answer goes back wrapped under the same key, and the packet inside begins with 0102, like
  // the reply to an initiation sent directly.
  EXPECT_TRUE(
      starts_with(answers(bob, relay.address(), initiation).at(0).bytes, concat(unhex("013003"), key, unhex("0102"))));
}

TEST_F(NodeRelay, RegistrationsRepeatUntilTheyAreWithdrawn) {
  record();
  const auto requests_in = [&](Micros time, const SocketAddress& to) {
    // Clearing the wire first makes each count cover only the time given, to that one address.
    wire.clear();
    network.run_for(time);
    return std::ranges::count(wire, to, &sim::Packet::to);
  };
  const SocketAddress spare = network.new_address();
  const Instant asked = now();
  alice.node.register_peer(now(), relay.address(), key);
  // In spite of its name, prune_peers makes alice send requests to bob for this key as well. The
  // third address gets nothing, as the check on spare below shows.
  alice.node.prune_peers(now(), bob.address(), key);
  alice.node.prune_peers(now(), spare, key);
  // Bob is a plain node without helper_config and never confirms, while the relay does.
  EXPECT_EQ(requests_in(1200ms, bob.address()), 2) << "unconfirmed";
  EXPECT_EQ(requests_in(60s, relay.address()), 2) << "confirmed";
  // A relay that is full says nothing; each request more would count against the asker's ration there.
  EXPECT_EQ(requests_in(60s, bob.address()), 2) << "unanswered, ever less often";
  // The time is that of the first request, not of the latest repeat.
  EXPECT_EQ(alice.node.unanswered_since(bob.address()), asked);
  EXPECT_EQ(alice.node.unanswered_since(relay.address()), std::nullopt);
  EXPECT_FALSE(ever_sent(alice.address(), spare));

  alice.node.update_peer_keys(now(), relay.address(), key, std::vector(5, spare));
  // Five hops were given, and the request that goes out names three.
  EXPECT_EQ(outgoing(alice).at(0).bytes, node::relay_chain_packet(key, std::vector(3, spare)));
  // The new chain replaces what was registered under the key before, so the requests to bob stop.
  EXPECT_EQ(requests_in(60s, bob.address()), 0);
  alice.node.forget_peer(key);
  EXPECT_EQ(alice.node.next_timer(), std::nullopt);
}

// The allowance starts at 512,000 bytes and regains 256,000 in a second, and one byte more is
// refused each time. The charge at 6 s brings the day to 1,024,000: it passes because the total
// before it, 768,000, was under the limit, and the next single byte is refused.
TEST(RelayBudget, LimitsRateBytesAndTimeByTheDay) {
  const RelayLimits limits{.bytes_per_day = 1'000'000, .time_per_day = 10s};
  RelayBudget budget{limits};
  EXPECT_FALSE(budget.charge(start_time, 512'001));
  EXPECT_TRUE(budget.charge(start_time, 512'000));
  EXPECT_FALSE(budget.charge(start_time + 1s, 256'001));
  EXPECT_TRUE(budget.charge(start_time + 1s, 256'000));
  EXPECT_TRUE(budget.charge(start_time + 6s, 256'000));
  EXPECT_FALSE(budget.charge(start_time + 1h, 1));
  EXPECT_EQ(budget.today(start_time).time, 1s) << "a pause of five seconds is not relay time";

  const Instant tomorrow = start_time + 24h;
  // Gaps of 4 s count as relay time. The charge at 12 s finds 8 s used and passes, which makes 12
  // s, so the one at 13 s is over the limit of 10 s.
  for (const Micros later : {0s, 4s, 8s, 12s}) EXPECT_TRUE(budget.charge(tomorrow + later, 1));
  EXPECT_FALSE(budget.charge(tomorrow + 13s, 1));
  EXPECT_EQ(budget.stats().refusals, 4U);
}

TEST(ForwardTarget, IsNeverSpecialAndPrivateOnlyForNeighbours) {
  // Whether a public, a private and a loopback requester may reach it.
  const std::pair<const char*, std::string_view> cases[] = {
      {"44.0.0.9:1", "yyy"},           {"[2001:db8::1]:1", "yyy"}, {"10.0.0.9:1", "nyy"},
      {"[fe80::1]:1", "nyy"},          {"127.0.0.2:1", "nny"},     {"[::1]:1", "nny"},
      {"44.0.0.9:0", "nnn"},           {"0.1.2.3:1", "nnn"},       {"255.255.255.255:1", "nnn"},
      {"224.0.0.1:1", "nnn"},          {"100.127.0.1:1", "nnn"},   {"192.0.0.9:1", "nnn"},
      {"198.19.0.1:1", "nnn"},         {"[::]:1", "nnn"},          {"[ff02::1]:1", "nnn"},
      {"[::ffff:127.0.0.1]:1", "nny"},
  };
  for (const auto& [target, expected] : cases) {
    std::string verdicts;
    // The order of the requesters must match the letters in the table: "nyy" means refused to the
    // public one and allowed to the private and loopback ones.
    for (const char* requester : {"44.0.0.1:1", "10.0.0.1:1", "127.0.0.1:1"}) {
      verdicts += node::forward_target_allowed(address(requester), address(target)) ? 'y' : 'n';
    }
    EXPECT_EQ(verdicts, expected) << target;
  }
}

class NodeForwarding : public NodeTest {
 protected:
  /// Alice's first request is lost, and earns her a cookie.
  NodeForwarding() {
    record();
    // The relay has to be set before the ping, or the ping would go to bob directly.
    alice.node.set_forward_relay(relay.address());
    alice.node.dht().ping(now(), bob.address());
    network.run_for(2s);
  }

  // Any packet from the relay counts as forwarding, so this relies on the cookie earned in the
  // constructor; without it, the relay's cookie reply would be counted too.
  bool is_forwarded(ByteView message) {
    return !answers(relay, alice.address(), alice.node.wrap_dht_forward(bob.address(), message)->bytes).empty();
  }

  // Builds a minimal bencoded message: krpc("aa", "q") gives d1:t2:aa1:y1:qe. The length before
  // the type is fixed at 1, so the type must be a single character.
  static Bytes krpc(std::string_view txid, std::string_view type) {
    return concat("d1:t", std::to_string(txid.size()), ":", txid, "1:y1:", type, "e");
  }
};

TEST_F(NodeForwarding, HidesTheAddressOfADhtUser) {
  EXPECT_FALSE(ever_sent(relay.address(), bob.address())) << "not without a cookie";
  const Bytes false_cookie = node::service_packet(ServiceKind::ForwardCookie, BindingKey{}, Cookie{});
  // This cookie comes from bob and not from alice's relay, so it must not replace the one she
  // holds, on which the forwarding below depends.
  answers(alice, bob.address(), false_cookie);

  alice.node.dht().ping(now(), bob.address());
  network.run_for(2s);
  const auto record = DhtRecord::new_signed(alice.node.identity(), {}, 1, unix_seconds(now()) + 1h, {});
  alice.node.dht().publish(now(), record);
  network.run_for(5s);

  EXPECT_EQ(alice.all<dht::StoreDone>().at(0).acks, 2U) << "the relay is a node like any other";
  EXPECT_NE(bob.node.dht().records().find(record.key(), unix_seconds(now())), nullptr);
  // Bob sees the relay's address as the sender, so what he observed would tell alice nothing true
  // about her own.
  for (const auto& report : alice.all<dht::Observed>()) EXPECT_NE(report.responder, bob.address());
  EXPECT_FALSE(ever_sent(alice.address(), bob.address()));

  alice.node.set_forward_relay(std::nullopt);
  alice.node.dht().ping(now(), bob.address());
  network.run_for(1s);
  const auto report = alice.all<dht::Observed>().back();
  EXPECT_EQ(std::pair(report.responder, report.observed), std::pair(bob.address(), alice.address()));
}

TEST_F(NodeForwarding, PassesOnQueriesOnlyAndHandsBackOneTimelyReply) {
  // A reply, a transaction id that is empty or nine bytes long, and data in another format are all
  // refused.
  for (const Bytes& refused : {krpc("aa", "r"), krpc("", "q"), krpc("123456789", "q"), to_bytes("anything at all"),
                               DhtMessage{.body = dht::Pong{}}.to_packet(), Bytes{}}) {
    EXPECT_FALSE(is_forwarded(refused)) << text_of(refused);
  }
  ASSERT_TRUE(is_forwarded(krpc("aa", "q")) && is_forwarded(krpc("bb", "q")));
  const auto offer = [&](const SocketAddress& from, const Bytes& reply) {
    return relay.node.offer_krpc(now(), from, reply);
  };
  EXPECT_FALSE(offer(network.new_address(), krpc("aa", "r")));
  // The id is three bytes with a zero in front, so it must not be taken for "aa". The explicit
  // length keeps the zero byte from ending the string.
  EXPECT_FALSE(offer(bob.address(), krpc(std::string_view{"\0aa", 3}, "r")));
  // An error counts as a reply too, and it uses up the entry, so the same message is refused the
  // second time.
  EXPECT_TRUE(offer(bob.address(), krpc("aa", "e")));
  EXPECT_FALSE(offer(bob.address(), krpc("aa", "e")));
  network.run_for(10s);
  EXPECT_FALSE(offer(bob.address(), krpc("bb", "r")));

  const ForwardedReply reply = alice.node.pop_forwarded_reply().value();
  EXPECT_EQ(std::tuple(reply.from, reply.bytes), std::tuple(bob.address(), krpc("aa", "e")));
  // The last packet recorded is the relay's hand-back to alice; here the same bytes come from
  // bob's address.
  answers(alice, bob.address(), wire.back().bytes);
  EXPECT_FALSE(alice.node.pop_forwarded_reply()) << "only the relay hands back replies";
}

TEST_F(NodeForwarding, OneRequesterGetsOnlyItsShareOfTheTable) {
  // Each query has its own transaction id and the clock does not move, so 256 entries are open at
  // once. They lapse after 10 s, which makes room again.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(is_forwarded(krpc(std::to_string(i), "q")));
  EXPECT_FALSE(is_forwarded(krpc("more", "q")));
  network.run_for(10s);
  EXPECT_TRUE(is_forwarded(krpc("more", "q")));
}

}  // namespace
}  // namespace tvq::test
