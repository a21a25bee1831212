/*
 * Tests the mailboxes that a relay keeps for others, on three levels: the byte layout of the
 * messages, the store with its limits, and whole nodes on the simulated network. Anyone may
 * deposit, while fetching and deleting need a request signed by the key from which the mailbox id
 * is derived. The store tests pass the time in by hand and call accept and purge directly. The
 * node tests send requests through ask, where a first request usually earns only a cookie that the
 * second has to carry.
 */
#include "node_fixture.hpp"

namespace tvq::test {
namespace {

using namespace mailbox;
using enum DepositStatus;

const auto owner = crypto::SigningKey::from_seed(filled<Secret<32>>(1));
const UnixSeconds today = unix_seconds(start_time);

MailboxId box(std::uint32_t n) { return crypto::blake3<MailboxId>(big_endian(n)); }

// The id depends on `n` alone, so two items with the same `n` but different sizes count as
// duplicates.
MailboxItem item(std::uint32_t n, std::size_t size = 1, UnixSeconds expiry = today + 24h) {
  return {crypto::blake3<MailboxItemId>(big_endian(n)), expiry, Bytes(size, static_cast<std::uint8_t>(n))};
}

TEST(MailboxMessage, HasTheAgreedLayoutsAndNothingMayFollow) {
  const MailboxItem small{filled<MailboxItemId>(2), UnixSeconds{3}, {0xAA}};
  const Bytes small_bytes = concat(small.id, unhex("0000000000000003 01 aa"));
  const auto cookie = filled<Cookie>(4);
  // `fields` are the bytes as sent and `body` the bytes as signed. They differ where a count or
  // length goes in front: Delete sends 0001 before its one id but signs only the id.
  const auto signed_request = [](const char* type, const Bytes& fields, const Bytes& body) {
    const Bytes time = unhex("0000000000000005");
    return concat(unhex(type), owner.public_key(), time, fields,
                  owner.sign(concat("tvq/v2/mbox-req", unhex(type), time, body)));
  };
  const std::pair<MailboxMessage, Bytes> cases[] = {
      {Deposit{box(1), small}, concat(unhex("01"), box(1), small_bytes)},
      {Deposit{box(1), small, cookie}, concat(unhex("0b"), box(1), small_bytes, cookie)},
      {DepositResult{small.id, MailboxFull}, concat(unhex("02"), small.id, unhex("02"))},
      {Items{{small, small}}, concat(unhex("04 0002"), small_bytes, small_bytes)},
      {Fetch::sign(owner, {5}, 6), concat(signed_request("07", {0, 6}, {0, 6}), Cookie{})},
      {Delete::sign(owner, {5}, {small.id}), signed_request("08", concat(unhex("0001"), small.id), concat(small.id))},
      {WakeRegistration::sign(owner, {5}, {0xBB}), signed_request("09", {1, 0xBB}, {0xBB})},
      {CookieOffer{cookie}, concat(unhex("0a"), cookie)},
      {RelayTime{{5}}, unhex("0c 0000000000000005")},
  };
  for (const auto& [message, bytes] : cases) {
    EXPECT_EQ(message.encode(), bytes);
    EXPECT_EQ(MailboxMessage::decode(bytes).value().encode(), bytes);
    EXPECT_FALSE(MailboxMessage::decode(concat(bytes, unhex("00"))));
    EXPECT_FALSE(MailboxMessage::decode(ByteView{bytes}.first(bytes.size() - 1)));
  }
}

class Mailboxes : public testing::Test {
 protected:
  DepositStatus put(std::uint32_t n, MailboxItem deposited, std::optional<IpAddress> from = std::nullopt) {
    return store.accept(now, from, box(n), std::move(deposited));
  }

  // Counts the items that can still be read at `now`, without a limit on the answer.
  std::size_t held(std::uint32_t n) { return store.list_items(now, box(n), SIZE_MAX).size(); }

  MailboxStore store;
  UnixSeconds now = today;
  const IpAddress source = IpAddress::v4(44, 0, 0, 1);
};

TEST_F(Mailboxes, OnlyTheOwnerReadsOrDeletesAndOnlyWithACurrentRequest) {
  const MailboxId own = mailbox_id(owner.public_key());
  for (std::uint32_t n = 0; n < 300; ++n) store.accept(now, {}, own, item(n));
  const auto serve = [&](MailboxMessage request) { return mailbox_serve(std::move(request), store, now, {}); };
  const auto fetched = [&](const Fetch& fetch) { return std::get<Items>(serve(fetch).value()).items; };
  const auto stranger = crypto::SigningKey::from_seed(filled<Secret<32>>(2));
  // Puts the owner's public key into a request that somebody else signed, so the signature no
  // longer fits.
  const auto as_owner = [](auto request) {
    request.owner.key = owner.public_key();
    return request;
  };

  EXPECT_FALSE(serve(as_owner(Fetch::sign(stranger, now, 1))));
  // A stranger's own valid request leads to the mailbox of the stranger's key, which is empty.
  EXPECT_TRUE(fetched(Fetch::sign(stranger, now, 1)).empty());
  // A clock may be off by 600 s in either direction. Of the 1000 items asked for, at most 256 are
  // returned.
  EXPECT_EQ(fetched(Fetch::sign(owner, now + 600s, 1000)).size(), 256U);
  // One second more, and the answer is the keeper's time instead of items.
  EXPECT_EQ(std::get<RelayTime>(serve(Fetch::sign(owner, now + 601s, 1)).value()).time, now);

  serve(as_owner(Delete::sign(stranger, now, {item(0).id})));
  serve(Delete::sign(owner, now - 601s, {item(0).id}));
  // Exactly 600 s old and thus still valid. Only item 1 goes: the two requests before had no
  // effect, and the unknown id 999 does no harm.
  serve(Delete::sign(owner, now - 600s, {item(1).id, item(999).id}));
  EXPECT_EQ(fetched(Fetch::sign(owner, now, 2)), (std::vector{item(0), item(2)}));
}

TEST_F(Mailboxes, ItemsAndWakeTargetsLapse) {
  put(1, item(1, 10, now));
  put(2, item(1, 10, now + 365 * 24h));
  // An item that arrives at its expiry is still kept for an hour, and one meant to last a year is
  // cut to 30 days.
  const std::pair<Micros, std::size_t> steps[] = {{3599s, 20}, {1h, 10}, {30 * 24h - 1s, 10}, {30 * 24h, 0}};
  for (const auto& [later, bytes] : steps) {
    store.purge(today + later);
    EXPECT_EQ(store.total_bytes(), bytes);
  }

  const MailboxId own = mailbox_id(owner.public_key());
  EXPECT_FALSE(mailbox_serve(WakeRegistration::sign(owner, now, to_bytes("bell")), store, now, {}));
  std::string woken;
  std::uint32_t n = 0;
  for (const Micros later : {0s, 59s, 60s}) {
    store.accept(now + later, {}, own, item(++n), [&](ByteView target) { woken += text_of(target); });
  }
  // Deposits at 0 s and 60 s ring; the one at 59 s comes too soon after the first.
  EXPECT_EQ(woken, "bellbell");
  store.purge(now + 30 * 24h);
  // The items lapsed after a day. The wake target alone keeps the mailbox, for 30 days and not a
  // second longer.
  EXPECT_EQ(store.mailbox_count(), 1U);
  store.purge(now + 30 * 24h + 1s);
  EXPECT_EQ(store.mailbox_count(), 0U);
}

TEST_F(Mailboxes, EachHasItsLimits) {
  for (std::uint32_t n = 0; n < 1000; ++n) ASSERT_EQ(put(1, item(n)), Stored);
  EXPECT_EQ(put(1, item(1000)), MailboxFull);
  // A full mailbox still reports a duplicate as Stored, but keeps the first version: the total
  // stays at 1000 and does not grow by 98.
  EXPECT_EQ(put(1, item(5, 99)), Stored);
  EXPECT_EQ(store.total_bytes(), 1000U);

  EXPECT_EQ(put(2, item(0, 65'537)), BodyTooLarge);
  // 128 × 65'536 bytes are 8 MiB, so here the size is the limit long before the number of items.
  for (std::uint32_t n = 0; n < 128; ++n) ASSERT_EQ(put(2, item(n, 65'536)), Stored);
  EXPECT_EQ(put(2, item(128)), MailboxFull);
}

TEST_F(Mailboxes, ASourceIsRationedByTheHourAndAHeavyOneIsTrimmedFirst) {
  store.set_budget(40'000);
  for (std::uint32_t n = 0; n < 2048; ++n) ASSERT_EQ(put(n, item(0, n == 0 ? 9000 : 0), source), Stored);
  // A source may open 2048 mailboxes an hour. The deposits into mailbox 0 that follow are still
  // accepted, so it is the mailboxes that are counted here.
  EXPECT_EQ(put(2048, item(0, 0), source), DepositRefused);
  // With the 9000 bytes from before, this comes to 134'161'192 bytes, just under 128 MiB
  // (134'217'728), which the next deposit would pass.
  for (int n = 0; n < 2047; ++n) ASSERT_EQ(put(0, item(0, 65'536), source), Stored) << "a duplicate counts too";
  EXPECT_EQ(put(0, item(0, 65'536), source), DepositRefused);

  for (std::uint32_t n = 5000; n < 5004; ++n) ASSERT_EQ(put(n, item(0, 10'000)), Stored);
  // The last deposit needs room, and mailbox 0 loses its 9000 bytes although the others hold
  // 10'000 each, because its source has deposited so much.
  EXPECT_EQ(held(0), 0U);
  EXPECT_EQ(store.total_bytes(), 40'000U);
  now = now + 1h;
  EXPECT_EQ(put(2048, item(0, 0), source), Stored);
}

TEST_F(Mailboxes, AFullStoreTrimsTheLargestButNeverForADepositThatIsNotStored) {
  store.set_budget(4000);
  put(0, item(0, 500));
  put(0, item(1, 100));
  for (std::uint32_t n = 1; n <= 8; ++n) put(n, item(0, 425));
  // Mailbox 0 holds 600 bytes and eight others 425 each: 600 + 3400 = 4000, exactly the budget.
  ASSERT_EQ(store.total_bytes(), 4000U);

  EXPECT_EQ(put(1, item(0, 425)), Stored) << "a duplicate";
  // 425 + 576 = 1001, one more than a quarter of the budget.
  EXPECT_EQ(put(1, item(1, 576)), MailboxFull);
  // 601 bytes would make this mailbox larger than the largest, so it is refused before anything is
  // trimmed.
  EXPECT_EQ(put(9, item(0, 601)), DepositRefused);
  EXPECT_EQ(store.total_bytes(), 4000U);
  EXPECT_EQ(store.mailbox_count(), 9U);

  EXPECT_EQ(put(9, item(0, 300)), Stored);
  // The largest mailbox, with 600 bytes, gave up its older item of 500, which made room for the
  // 300.
  EXPECT_EQ(store.list_items(now, box(0), 9), std::vector{item(1, 100)});
}

TEST_F(Mailboxes, AtTheMostMailboxesTheOldestNearlyEmptyOneGivesWay) {
  put(0, item(0));
  now = now + 1s;
  put(1, item(0));
  for (std::uint32_t n = 2; n < MailboxStore::max_mailboxes; ++n) {
    put(n, item(0));
    put(n, item(1));
  }
  EXPECT_EQ(put(50'000, item(0)), Stored);
  // Mailboxes 0 and 1 had a single item each, and the older of them was removed.
  EXPECT_EQ(std::pair(held(0), held(1)), std::pair(0UZ, 1UZ));
  put(1, item(1));
  put(50'000, item(1));
  // Now the remaining mailboxes hold two items each, so none may be removed for a newcomer.
  EXPECT_EQ(put(50'001, item(0)), DepositRefused);
}

class NodeMailbox : public NodeTest {
 protected:
  std::optional<MailboxMessage> ask(SimNode& asker, SimNode& keeper, const MailboxMessage& request) {
    // Old events are cleared and the answer is matched by request id and relay, so a late answer
    // to an earlier request cannot be mistaken for this one.
    asker.events.clear();
    const auto id = random.draw<MailboxRequestId>();
    asker.node.send_mailbox_fetch(keeper.address(), id, request);
    network.run_for(100ms);
    for (const auto& answer : asker.all<node::MailboxAnswer>()) {
      if (answer.request == id && answer.relay == keeper.address()) return answer.message;
    }
    return std::nullopt;
  }

  /// Asks twice: the first time earns the cookie.
  template <class Answer, class Request>
  Answer ask_with_cookie(SimNode& asker, SimNode& keeper, Request request) {
    // std::get throws if the first answer is not a CookieOffer, so this also checks that no keeper
    // serves a request without a cookie.
    request.cookie = std::get<CookieOffer>(ask(asker, keeper, request).value()).cookie;
    return std::get<Answer>(ask(asker, keeper, request).value());
  }

  const MailboxId own = mailbox_id(owner.public_key());
  const Fetch fetch = Fetch::sign(owner, today, 256);
};

TEST_F(NodeMailbox, KeepsMailFromOnePeerForAnother) {
  EXPECT_EQ(ask_with_cookie<DepositResult>(alice, relay, Deposit{own, item(1, 900)}).status, Stored);
  // Bob signs with the owner's key, so he can read what Alice left. It does not matter which node
  // asks.
  EXPECT_EQ(ask_with_cookie<Items>(bob, relay, fetch).items, std::vector{item(1, 900)});
  EXPECT_FALSE(ask(bob, relay, Delete::sign(owner, today, {item(1).id})));
  // Deleting the last item removes the mailbox too, and the deletion itself is not answered.
  EXPECT_EQ(relay.node.mailboxes().mailbox_count(), 0U);

  const Cookie of_bob = std::get<CookieOffer>(ask(bob, relay, fetch).value()).cookie;
  // A cookie earned from another address is worth nothing: Alice is offered one of her own.
  EXPECT_TRUE(std::holds_alternative<CookieOffer>(ask(alice, relay, Deposit{own, item(2), of_bob}).value()));
  EXPECT_FALSE(ask(alice, bob, fetch)) << "bob serves nobody";
}

TEST_F(NodeMailbox, LargeMailComesInAnswersThatFitEvenWhenForwarded) {
  SimNode keeper{network, sim::helper_config()};
  network.attach(keeper, address("[2001:db8::1]:7000"));
  // The first item is one byte too large for an answer and is passed over; the second just fits.
  // 40'000 and 30'000 do not fit together, so the third goes alone, and the last two share an
  // answer.
  const std::vector mail{item(0, 65'388), item(1, 65'387), item(2, 40'000), item(3, 30'000), item(4)};
  for (const MailboxItem& each : mail) keeper.node.mailboxes().accept(today, {}, own, each);
  record();
  alice.node.set_forward_relay(relay.address());
  EXPECT_FALSE(ask(alice, keeper, fetch)) << "this one earns the forward cookie";

  for (const std::vector<MailboxItem>& expected : {std::vector{mail[1]}, {mail[2]}, {mail[3], mail[4]}}) {
    ASSERT_TRUE(ask_with_cookie<Items>(alice, keeper, fetch).items == expected);
    // Deleting the first item of an answer lets the next fetch move on.
    ask(alice, keeper, Delete::sign(owner, today, {expected.front().id}));
  }
  EXPECT_FALSE(ever_sent(alice.address(), keeper.address()));
}

TEST_F(NodeMailbox, ASpentBudgetStopsServiceButNotAnswersToOwnRequests) {
  SimNode spent{network, sim::helper_config()};
  RelayUsage usage = spent.node.relay_budget().today(now());
  // Sets the day's usage to the full allowance, as if the node had already relayed that much.
  usage.bytes = spent.node.config().relay.bytes_per_day;
  spent.node.relay_budget().restore(usage);

  EXPECT_FALSE(ask(alice, spent, fetch));
  EXPECT_EQ(ask_with_cookie<DepositResult>(spent, relay, Deposit{own, item(1)}).status, Stored);
}

TEST_F(NodeMailbox, ServesASourceTwoThousandTimesAnHour) {
  const Bytes request = node::service_packet(node::ServiceKind::MailboxRequest, key, MailboxMessage{fetch}.encode());
  // The request has no cookie, but its answer counts against the hourly ration all the same.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(answers(relay, alice.address(), request).size(), 1U);
  EXPECT_FALSE(ask(alice, relay, fetch));
  // The ration belongs to the source, so Bob is still served while Alice has to wait.
  EXPECT_TRUE(ask(bob, relay, fetch));
  network.run_for(1h);
  EXPECT_TRUE(ask(alice, relay, fetch));
}

TEST_F(NodeMailbox, ARequestPosingAsAForwardedAnswerDoesNotDrawOutAHiddenAddress) {
  SimNode hidden{network, sim::helper_config()};
  hidden.node.set_forward_relay(relay.address());
  const Bytes request = node::service_packet(node::ServiceKind::MailboxRequest, key, MailboxMessage{fetch}.encode());
  WireWriter reply = node::service_header(node::ServiceKind::ForwardReply, BindingKey{});
  // Only answers may arrive wrapped in a ForwardReply. Serving a wrapped request would send a
  // packet from the node's own address, which the forwarding relay is there to conceal.
  EXPECT_TRUE(answers(hidden, relay.address(), reply.socket_address(bob.address()).raw(request).view()).empty());
}

}  // namespace
}  // namespace tvq::test
