/*
 * Drives simulated clients on a simulated network through the life of an account that spans
 * several devices: linking, refusal, revocation, recovery of the root, and the copying of
 * messages, notes, group posts, push tokens and history. Many tests start with join(), which runs
 * the link invite, the approval and the wait until the laptop lists itself under Alice's root.
 * Events pile up in each client until clear_events(), so counts and at(0) refer to what came since
 * then. Hand-made messages enter through dispatch_peer_message with a chosen sender key, and
 * restart() shows what the store alone brings back.
 */
#include <functional>

#include <gmock/gmock.h>

#include "support/sim_client.hpp"
#include "tvq/client/dispatch.hpp"
#include "tvq/storage/backup.hpp"

namespace tvq {
namespace {

using sim::SimClient;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

/// Alice's computer holds her account's root, her laptop asks to join it, and Bob is her contact.
class OwnDevices : public testing::Test {
 protected:
  // Befriending raises events of its own, which are dropped here so that each test counts from
  // zero. The laptop is befriended with nobody: what it later knows of Bob comes through the
  // account.
  OwnDevices() {
    befriend(alice, bob);
    alice.clear_events();
    bob.clear_events();
  }

  /// The laptop comes with a link invite, and waits at Alice's.
  void ask_to_join() {
    // The ASSERT macros return from the function they stand in, so this helper and join() have to
    // return void.
    const Invite invite = alice->invites.create_link_invite(net.now()).value();
    ASSERT_TRUE(laptop->redemptions.redeem_device_link(net.now(), invite.to_link()));
    ASSERT_TRUE(alice.await<event::LinkPending>());
    // Takes the first request since the events were last cleared. A test in which another device
    // had asked earlier would get that one here, and the key check would fail.
    const event::LinkPending pending = alice.all<event::LinkPending>().at(0);
    EXPECT_EQ(pending.device, laptop.key());
    // Compared in whole seconds. With the lock of 3600 seconds, a request that reaches Alice at
    // second 1000 unlocks at 4600.
    EXPECT_EQ(pending.unlock_at, unix_seconds(net.now()) + lock);
  }

  // An account is known by its root key, which is not the key of the computer that holds the root.
  // It is read from Alice's present device list, so she must have one.
  [[nodiscard]] IdentityKey account() const { return alice->account.devices()->root_key; }

  // A client has a device list of its own before it joins anything, so having a list proves
  // nothing. The laptop has joined once the list it keeps carries Alice's root key and names the
  // laptop as active.
  [[nodiscard]] bool laptop_joined() const {
    const auto& list = laptop->account.devices();
    return list && list->root_key == account() && list->is_active_device(laptop.key());
  }

  // The last argument of approve_device approves when true and refuses when false. Its result
  // tells only that Alice took the decision; the laptop adopts the list when it has come over the
  // network, hence the wait.
  void join() {
    ask_to_join();
    ASSERT_TRUE(alice->approve_device(net.now(), laptop.key(), true));
    ASSERT_TRUE(net.run_until([&] { return laptop_joined(); }, 30s));
  }

  // How long Alice holds back a request that nobody answers. Only her client is configured with
  // it.
  static constexpr Micros lock = 1h;
  // Declared before the clients, because members are built in this order and destroyed in reverse:
  // the network has to outlive each client attached to it.
  sim::Network net;
  SimClient alice{net, ClientConfig{.link_lock = lock}};
  SimClient laptop{net};
  SimClient bob{net};
};

TEST_F(OwnDevices, AnApprovedDeviceJoinsAndTheContactsLearnOfIt) {
  join();
  EXPECT_TRUE(alice->account.is_own_device(laptop.key()));
  EXPECT_TRUE(laptop->account.is_own_device(alice.key()));
  EXPECT_FALSE(laptop->account.holds_root());
  EXPECT_TRUE(laptop.store.get("root.prelink"));
  EXPECT_GE(laptop.count<event::Account>(), 1U);
  // The request was used up by the first approval, so a second one finds nothing to approve.
  EXPECT_FALSE(alice->approve_device(net.now(), laptop.key(), true));

  ASSERT_TRUE(bob.await<event::DevicesChanged>());
  // The event names the laptop alone, since Alice's computer was already known to Bob. He can now
  // place the laptop in her account without ever having befriended it.
  EXPECT_THAT(bob.all<event::DevicesChanged>().at(0).added, ElementsAre(laptop.key()));
  EXPECT_EQ(bob->account.account_of_device(laptop.key())->root_key, account());

  // After the restart the membership can only come from the store, and the laptop must not fall
  // back to holding a root.
  laptop.restart();
  EXPECT_TRUE(laptop_joined());
  EXPECT_FALSE(laptop->account.holds_root());
}

TEST_F(OwnDevices, ARefusedDeviceNeverJoinsNotEvenOnceItsLockHasPassed) {
  // No request has arrived yet, so there is nothing to approve. The refusal below needs
  // ask_to_join() first for the same reason.
  EXPECT_FALSE(alice->approve_device(net.now(), laptop.key(), true));
  ask_to_join();
  ASSERT_TRUE(alice->approve_device(net.now(), laptop.key(), false));
  // Goes ten minutes past the lock, when an unanswered request would have been let in by itself. A
  // refusal therefore has to remove the request and not just leave it waiting.
  net.run_for(lock + 10min);
  EXPECT_FALSE(laptop_joined());
  EXPECT_FALSE(alice->account.devices()->is_listed(laptop.key()));
  EXPECT_EQ(alice.count<event::Account>(), 0U);
  // A refusal is final for this request: approving afterwards finds none.
  EXPECT_FALSE(alice->approve_device(net.now(), laptop.key(), true));
}

TEST_F(OwnDevices, ALinkGivenUpOnTheDeviceIsNotCompletedByALaterApproval) {
  const ConvId family = alice->groups.create_group("Family").value();
  ASSERT_TRUE(alice->groups.invite(net.now(), family, bob.key()));
  ASSERT_TRUE(net.run_until([&] { return bob->groups.is_group(family); }, 30s));
  // The ways in which a device can abandon a link it has asked for. Each runs in its own round
  // with a new device, and its text names the round in a failure message.
  const std::vector<std::pair<const char*, std::function<void(SimClient&)>>> ways{
      {"leaves linking", [](SimClient& device) { device->redemptions.give_up_device_link(); }},
      {"makes a profile of its own", [](SimClient& device) { ASSERT_TRUE(device->set_profile_name("Own")); }},
  };
  for (const auto& [way, give_up] : ways) {
    SimClient device{net};
    // Noted before the link is asked for, because a device that changed accounts would get the
    // saved conversation of the other account. Finding the same id at the end shows that it
    // stayed.
    const ConvId saved = device->account.saved_conversation_id().value();
    const Invite invite = alice->invites.create_link_invite(net.now()).value();
    ASSERT_TRUE(device->redemptions.redeem_device_link(net.now(), invite.to_link()));
    // Waits for exactly one pending link, so each round relies on the approval of the round before
    // having emptied the list.
    ASSERT_TRUE(net.run_until([&] { return alice->account.root()->pending_links().size() == 1; }, 30s)) << way;
    give_up(device);
    // Written between giving up and the approval. The text has to survive in the device's own
    // saved conversation, whatever Alice decides later.
    ASSERT_TRUE(device->send_message(net.now(), saved, bytes_of("written meanwhile")));

    // Alice still has the request and may approve it, so her list names the device as active. The
    // two sides then disagree on purpose: the device keeps its own root and ignores her list.
    ASSERT_TRUE(alice->approve_device(net.now(), device.key(), true)) << way;
    ASSERT_TRUE(net.run_until([&] { return alice->account.devices()->is_active_device(device.key()); }, 30s));
    // The expectations below are that nothing happens, so the approval first gets a minute to
    // arrive and have an effect.
    net.run_for(60s);
    EXPECT_TRUE(device->account.holds_root()) << way;
    // Nor is it asked into the account's groups, as the account's devices are.
    EXPECT_FALSE(device->groups.is_group(family)) << way;
    EXPECT_THAT(alice->groups.member_keys(family), UnorderedElementsAre(alice.key(), bob.key())) << way;
    EXPECT_EQ(device->account.saved_conversation_id(), saved) << way;
    EXPECT_THAT(device.texts(saved), ElementsAre("written meanwhile")) << way;
    device.restart();
    EXPECT_TRUE(device->account.holds_root()) << way;
  }
}

TEST_F(OwnDevices, ADeviceThatNobodyAnswersJoinsWhenItsLockPasses) {
  ask_to_join();
  // Half the lock is 30 minutes, too early for the request to be let in. The second run brings the
  // total to 70 minutes, ten past the lock.
  net.run_for(lock / 2);
  EXPECT_FALSE(alice->account.devices()->is_listed(laptop.key()));
  // The laptop has long stopped waiting for an answer, so Alice lists it but it does not take the list as its own.
  net.run_for(lock / 2 + 10min);
  EXPECT_TRUE(alice->account.devices()->is_active_device(laptop.key()));
}

TEST_F(OwnDevices, ARevokedDeviceLearnsItAndIsCutOffEverywhere) {
  join();
  // Makes the laptop a contact of Bob's in its own right, so that both the refused message below
  // and the revocation seen by Bob concern a direct link between them.
  befriend(bob, laptop);
  ASSERT_TRUE(net.run_until([&] { return bob->account.account_of_device(laptop.key()) != nullptr; }, 30s));
  // Bob has to recognise the revocation from the devices and accounts he reads back from his
  // store, not from what he had in memory.
  bob.restart();

  // Revoking takes the root, which the laptop does not hold. The holder of the root cannot revoke
  // itself either, so only the third call succeeds.
  EXPECT_FALSE(laptop->revoke_device(net.now(), alice.key()));
  EXPECT_FALSE(alice->revoke_device(net.now(), alice.key()));
  ASSERT_TRUE(alice->revoke_device(net.now(), laptop.key()));
  ASSERT_TRUE(laptop.await<event::SelfRevoked>());
  EXPECT_TRUE(laptop->account.is_revoked());
  // A revoked device refuses to send on its own side, even though Bob may not have heard of the
  // revocation yet.
  EXPECT_FALSE(laptop->send_message(net.now(), laptop.chat_with(bob), bytes_of("still here?")));
  EXPECT_FALSE(alice->account.is_own_device(laptop.key()));
  ASSERT_TRUE(net.run_until([&] { return bob->contacts.is_revoked(laptop.key()); }, 30s));
  // The revocation concerns one device: Alice's computer, in the same account, stays valid for
  // Bob.
  EXPECT_FALSE(bob->contacts.is_revoked(alice.key()));
}

TEST_F(OwnDevices, AListSpeaksOnlyForTheDevicesThatPresentItThemselves) {
  SimClient mallory{net};
  befriend(bob, mallory);
  join();
  befriend(bob, laptop);
  ASSERT_TRUE(net.run_until([&] { return bob->account.account_of_device(laptop.key()) != nullptr; }, 30s));
  // Cleared only after the join and the befriending have settled, so that the zero counts at the
  // end cover the forged lists alone.
  bob.clear_events();
  laptop.clear_events();

  // Mallory's own account, truly signed by its root, claims Alice's keys and revokes one of them.
  const auto forger = crypto::SigningKey::from_seed(mallory->account.account_root().value());
  // The epoch is one above the list Mallory already has, so the claim cannot be turned down merely
  // for being old. The first set of keys are the devices, the second the revoked ones.
  const DeviceList claim = DeviceList::sign(forger, mallory->account.devices()->epoch + 1,
                                            {mallory.key(), alice.key(), laptop.key()}, {laptop.key()});
  // And a list under Alice's account key that her root never signed.
  DeviceList stolen = DeviceList::sign(forger, alice->account.devices()->epoch + 1, {alice.key()}, {laptop.key()});
  // The root keys are replaced after signing, so the list names Alice's account while the
  // signature is still the forger's and cannot match.
  stolen.root_key = account();
  stolen.root_pq_key = alice->account.devices()->root_pq_key;

  // The first list is genuine but speaks for devices that never presented it, the second bears a
  // root that did not sign it. Bob as a contact and the laptop as an own device of Alice must both
  // resist each of them.
  for (const DeviceList& forged : {claim, stolen}) {
    dispatch_peer_message(*bob, net.now(), mallory.key(), msg::DeviceListUpdate{{}, forged.encode(), false});
    dispatch_peer_message(*laptop, net.now(), mallory.key(), msg::DeviceListUpdate{{}, forged.encode(), true});
  }
  bob.restart();
  EXPECT_EQ(bob->account.account_of_device(alice.key())->root_key, account());
  EXPECT_EQ(bob->account.account_of_device(laptop.key())->root_key, account());
  // For Mallory's own key the genuine list does count, because Mallory presented it itself.
  EXPECT_EQ(bob->account.account_of_device(mallory.key())->root_key, forger.public_key());
  EXPECT_FALSE(bob->contacts.is_revoked(laptop.key()));
  // Both counts are unsigned, so a sum of zero means that each is zero.
  EXPECT_EQ(bob.count<event::KeyChanged>() + bob.count<event::DeviceRevoked>(), 0U);
  EXPECT_FALSE(laptop->account.is_revoked());
  EXPECT_EQ(laptop.count<event::SelfRevoked>() + laptop.count<event::Account>(), 0U);
}

TEST_F(OwnDevices, ADeviceBelongsToTheAccountItPresentsOrToTheOneListThatNamesIt) {
  // Carol's laptop never meets Bob and her tablet does later; Mallory, also Bob's contact, names them, Alice's
  // computer and Bob's own in a list of its own.
  SimClient carol{net};
  SimClient mallory{net};
  befriend(bob, carol);
  befriend(bob, mallory);
  join();
  RandomSource& random = net.new_random();
  // Carol's laptop and phone are bare keys without a client: Bob can know them only from lists
  // that name them. Her tablet is a real client, since it has to present itself later.
  const IdentityKey carol_laptop = random.draw<IdentityKey>();
  const IdentityKey carol_phone = random.draw<IdentityKey>();
  SimClient carol_tablet{net};
  // Raised before each list is signed, so the three lists presented below get 11, 12 and 13 and
  // none is older than one before it.
  std::uint64_t epoch = 10;
  const auto root_of = [](const SimClient& client) {
    return crypto::SigningKey::from_seed(client->account.account_root().value());
  };
  // The owner whose root signs and the device that sends are separate arguments. That lets the
  // tablet present a list signed by Carol's root, which is what ties it to her account.
  const auto present = [&](const SimClient& owner, const IdentityKey& sender, std::vector<IdentityKey> devices) {
    const DeviceList list = DeviceList::sign(root_of(owner), ++epoch, std::move(devices), {});
    dispatch_peer_message(*bob, net.now(), sender, msg::DeviceListUpdate{{}, list.encode(), false});
  };
  // An empty result means that Bob assigns the device to no account, which is the expected answer
  // where two lists claim it.
  const auto account_at_bob = [&](const IdentityKey& device) -> std::optional<IdentityKey> {
    const DeviceList* list = bob->account.account_of_device(device);
    return list ? std::optional{list->root_key} : std::nullopt;
  };
  const IdentityKey carols = carol->account.devices()->root_key;
  const IdentityKey bobs = bob->account.devices()->root_key;

  // One device to look up, the step to run just before, and the account Bob should then assign it
  // to, or none.
  struct Case {
    const char* what;
    std::function<void()> step;
    IdentityKey device;
    std::optional<IdentityKey> account;
  };
  // The order matters, as each case builds on the steps before it and an empty step looks at what
  // they left. Carol's laptop is named by Mallory and by Carol and presents neither list, so it
  // belongs to nobody; her phone is named by Carol alone and so is hers. A device that presents an
  // account itself is settled by that, whoever else names it.
  const std::vector<Case> cases{
      {"named first by a list that its owner's list then names too",
       [&] {
         present(mallory, mallory.key(), {mallory.key(), carol_laptop, carol_tablet.key(), alice.key(), bob.key()});
         present(carol, carol.key(), {carol.key(), carol_laptop, carol_tablet.key(), carol_phone});
       },
       carol_laptop, std::nullopt},
      {"a contact presents its own list", [] {}, carol.key(), carols},
      {"a named device that presents itself",
       [&] {
         befriend(bob, carol_tablet);
         present(carol, carol_tablet.key(), {carol.key(), carol_laptop, carol_tablet.key(), carol_phone});
       },
       carol_tablet.key(), carols},
      {"another's device that presented its own account", [] {}, alice.key(), account()},
      {"a device named by one list alone", [] {}, carol_phone, carols},
      {"one of ours", [] {}, bob.key(), bobs},
  };
  for (const Case& c : cases) {
    c.step();
    EXPECT_EQ(account_at_bob(c.device), c.account) << c.what;
  }
  bob.restart();
  // All answers are asked for again at the end, so a later step must not have changed an earlier
  // result, and the store must hold enough to reach the same conclusions.
  for (const Case& c : cases) EXPECT_EQ(account_at_bob(c.device), c.account) << c.what << ", after a restart";
}

TEST_F(OwnDevices, AContactKeepsOnlyTheAccountsThatItsDevicesPresentNow) {
  RandomSource& random = net.new_random();
  // Counts the entries under this prefix in Alice's store, to show that they do not grow with the
  // number of accounts Bob has been through.
  const auto views = [&] { return alice.store.list_prefix("view/").size(); };
  const std::size_t before = views();
  // Bob moves from one account to the next, each naming a companion device of its own.
  std::optional<IdentityKey> root;
  IdentityKey companion;
  // Each round signs with a new root and starts at epoch 1 again. The list is still accepted, so
  // epochs are compared within one account and not across accounts.
  for (int i = 0; i < 20; ++i) {
    const auto key = crypto::SigningKey::from_seed(random.bytes32());
    root = key.public_key();
    companion = random.draw<IdentityKey>();
    const DeviceList list = DeviceList::sign(key, 1, {bob.key(), companion}, {});
    dispatch_peer_message(*alice, net.now(), bob.key(), msg::DeviceListUpdate{{}, list.encode(), false});
    ASSERT_EQ(alice->account.account_shown_by(bob.key()), root) << i;
  }
  // Were the abandoned accounts kept, the twenty rounds would have left more entries than there
  // were at the start.
  EXPECT_EQ(views(), before);
  alice.restart();
  EXPECT_EQ(views(), before);
  EXPECT_EQ(alice->account.account_shown_by(bob.key()), root);
  // The companion of the last round is known only through the list Bob presented, so this lookup
  // shows that the list itself was read back after the restart.
  EXPECT_EQ(alice->account.account_of_device(companion)->root_key, root);
  EXPECT_EQ(alice->account.account_of_device(bob.key())->root_key, root);
}

TEST_F(OwnDevices, AJoinedDeviceGetsTheHistoryAndMirrorsNewMessages) {
  const ConvId chat = alice.chat_with(bob);
  alice.send(bob, "before");
  bob.send(alice, "the laptop");
  // Both messages must have settled on both sides before the laptop joins, so that the history it
  // receives holds exactly two.
  ASSERT_TRUE(net.run_until([&] { return alice.texts(chat).size() == 2 && bob.texts(chat).size() == 2; }, 30s));
  join();
  ASSERT_TRUE(laptop.await<event::HistorySync>());
  const event::HistorySync sync = laptop.all<event::HistorySync>().at(0);
  EXPECT_TRUE(sync.done);
  EXPECT_FALSE(sync.failed);
  EXPECT_EQ(sync.messages, 2U);
  EXPECT_EQ(laptop.texts(chat), alice.texts(chat));

  alice.send(bob, "after");
  bob.send(alice, "it joined");
  // Two messages from the history and two that arrived live make four. The comparison of the texts
  // checks their order as well.
  ASSERT_TRUE(net.run_until([&] { return laptop.texts(chat).size() == 4; }, 30s));
  EXPECT_EQ(laptop.texts(chat), alice.texts(chat));
  laptop.restart();
  EXPECT_EQ(laptop.texts(chat), alice.texts(chat));

  // Copies from anybody but an own device are dropped.
  dispatch_peer_message(
      *laptop, net.now(), bob.key(),
      msg::SyncRecord{
          .kind = 1, .conv = chat, .peer = alice.key(), .author = bob.key(), .body = to_bytes(bytes_of("forged"))});
  // The conversation is real and Bob is named as the author truthfully, so the record is dropped
  // only because its sender is no device of the account.
  EXPECT_EQ(laptop.texts(chat).size(), 4U);
}

TEST_F(OwnDevices, RequestsAndRefusalsOutliveARestart) {
  ask_to_join();
  // The approval comes after the restart, so the pending request has to have been stored by Alice
  // together with what she needs to answer it.
  alice.restart();
  ASSERT_TRUE(alice->approve_device(net.now(), laptop.key(), true));
  ASSERT_TRUE(net.run_until([&] { return laptop_joined(); }, 30s));
  // A decided request leaves no entry behind, whether it was approved as here or refused as below.
  EXPECT_TRUE(alice.store.list_prefix("plink/").empty());

  SimClient tablet{net};
  const Invite invite = alice->invites.create_link_invite(net.now()).value();
  ASSERT_TRUE(tablet->redemptions.redeem_device_link(net.now(), invite.to_link()));
  // Two, because the laptop's earlier request counts as well as the tablet's.
  ASSERT_TRUE(alice.await<event::LinkPending>(2));
  ASSERT_TRUE(alice->approve_device(net.now(), tablet.key(), false));
  alice.restart();
  // If the refusal had been lost in the restart, the request would come back and be let in once
  // its lock had passed.
  net.run_for(lock + 10min);
  EXPECT_FALSE(alice->account.devices()->is_listed(tablet.key()));
  EXPECT_TRUE(alice.store.list_prefix("plink/").empty());
}

TEST_F(OwnDevices, ARecoveryKeyReplacesOnlyARootThatNobodyChose) {
  // Alice's own root serves as the recovery key, so adopting it must give Bob the public root key
  // noted here as account_key.
  const Secret<32> restored = alice->account.account_root().value();
  const IdentityKey account_key = account();
  using Adoption = Account::Adoption;

  // A fresh install made a root by itself, which gives way; a restart keeps the one adopted.
  EXPECT_EQ(bob->adopt_account_root(net.now(), restored), Adoption::Adopted);
  EXPECT_EQ(bob->account.devices()->root_key, account_key);
  EXPECT_TRUE(bob->account.devices()->is_active_device(bob.key()));
  bob.restart();
  // Compared inside EXPECT_TRUE, which reports only that the condition was false, where EXPECT_EQ
  // would print both operands.
  EXPECT_TRUE(bob->account.account_root() == restored);
  EXPECT_EQ(bob->account.devices()->root_key, account_key);

  // Now that the root was chosen, another one is refused and changes nothing; the same one is taken again.
  const auto other = test::filled<Secret<32>>(9);
  EXPECT_EQ(bob->adopt_account_root(net.now(), other), Adoption::OtherRoot);
  EXPECT_TRUE(bob->account.account_root() == restored);
  EXPECT_EQ(bob->adopt_account_root(net.now(), restored), Adoption::Adopted);
  EXPECT_EQ(bob->account.devices()->root_key, account_key);

  // The device that holds the root readmits itself to its own list, with every other device kept.
  join();
  // Taken before the root is adopted again, so the check is that the number of devices stays the
  // same, with the laptop still among them.
  const std::size_t listed = alice->account.devices()->devices.size();
  EXPECT_EQ(alice->adopt_account_root(net.now(), restored), Adoption::Adopted);
  EXPECT_EQ(alice->account.devices()->devices.size(), listed);
  EXPECT_TRUE(alice->account.is_own_device(laptop.key()));
}

TEST_F(OwnDevices, TheLaptopWritesThroughTheComputerAndLearnsHowFarItCame) {
  const ConvId chat = alice.chat_with(bob);
  alice.send(bob, "before");
  join();
  // The earlier message reaches the laptop with the history. Waiting for it gives the counts below
  // a fixed start of one text.
  ASSERT_TRUE(net.run_until([&] { return laptop.texts(chat).size() == 1; }, 30s));
  laptop.clear_events();
  // What cannot be queued for Alice is neither kept nor reported as sent.
  laptop.store.fail_writes("outbox/");
  // With writes under this prefix failing, sending has to report the failure and leave no copy in
  // the laptop's chat, or the user would see a message that never goes out.
  EXPECT_FALSE(laptop->send_message(net.now(), chat, bytes_of("lost")));
  laptop.store.allow_writes();
  EXPECT_EQ(laptop.texts(chat).size(), 1U);

  // The laptop is no contact of Bob's: Alice sends for it, and does not copy the message back to it.
  const MessageId id = laptop->send_message(net.now(), chat, bytes_of("from the laptop")).value();
  ASSERT_TRUE(net.run_until([&] { return bob.texts(chat).size() == 2; }, 30s));
  EXPECT_THAT(bob.texts(chat), ElementsAre("before", "from the laptop"));
  // Bob finds the message under the id the laptop gave it, but with Alice as its author. The
  // shared id is what lets his receipts be matched on the laptop.
  EXPECT_EQ(bob->conversations.find(chat)->find(id)->author, alice.key());
  EXPECT_EQ(alice.texts(chat), bob.texts(chat));

  // Bob's receipts come back to Alice, and through her to the laptop.
  ASSERT_TRUE(net.run_until([&] { return laptop->outbox.message_state(id) == MessageState::Delivered; }, 30s));
  bob->conversations.mark_read(net.now(), chat, id);
  ASSERT_TRUE(net.run_until([&] { return laptop->outbox.message_state(id) == MessageState::Read; }, 30s));
  // Collects the states reported for this one message towards Alice. The exact match below
  // requires each state once and in this order, so a repeated report would fail it.
  std::vector<MessageState> seen;
  for (const event::Status& status : laptop.all<event::Status>()) {
    if (status.id == id && status.to == alice.key()) seen.push_back(status.state);
  }
  EXPECT_THAT(seen, ElementsAre(MessageState::Delivered, MessageState::Read));
  // One text from the history and one of its own: had Alice copied the message back, there would
  // be three.
  EXPECT_EQ(laptop.texts(chat).size(), 2U);

  // Neither a stale or unknown state nor a request to send from anybody but an own device changes anything.
  const std::uint64_t sent_state = std::to_underlying(MessageState::Sent);
  // The message is already Read by now, so Sent would be a step back. Neither value may change the
  // state, although both come from an own device.
  for (const std::uint64_t state : {sent_state, std::uint64_t{4}}) {
    dispatch_peer_message(*laptop, net.now(), alice.key(), msg::SyncRecord{.kind = 3, .message_id = id, .seq = state});
  }
  // A report about a message the laptop never sent must not create a state for it.
  dispatch_peer_message(*laptop, net.now(), alice.key(),
                        msg::SyncRecord{.kind = 3, .message_id = test::filled<MessageId>(3), .seq = 2});
  EXPECT_EQ(laptop->outbox.message_state(id), MessageState::Read);
  EXPECT_FALSE(laptop->outbox.message_state(test::filled<MessageId>(3)));
  // A request to send on the laptop's behalf, valid in its author, its chat and its recipient. Bob
  // presents it, and he is no device of Alice's account, so it must not be carried out.
  const msg::SyncRecord again{.record_id = test::filled<MessageId>(4),
                              .kind = 2,
                              .conv = chat,
                              .peer = bob.key(),
                              .message_id = test::filled<MessageId>(5),
                              .author = laptop.key(),
                              .body = to_bytes(bytes_of("forged"))};
  dispatch_peer_message(*alice, net.now(), bob.key(), again);
  // This one does come from the laptop, but it names a message that was already sent. Bob must not
  // get it a second time.
  msg::SyncRecord repeated = again;
  repeated.message_id = id;
  dispatch_peer_message(*alice, net.now(), laptop.key(), repeated);
  net.run_for(10s);
  EXPECT_EQ(bob.texts(chat).size(), 2U);
}

TEST_F(OwnDevices, SavedNotesReachEveryDeviceOfTheAccount) {
  join();
  const ConvId saved = alice->account.saved_conversation_id().value();
  // The saved conversation belongs to the account and not to the device, so after joining both
  // devices have to arrive at the same id.
  ASSERT_EQ(laptop->account.saved_conversation_id(), saved);
  ASSERT_TRUE(alice->send_message(net.now(), saved, bytes_of("from the computer")));
  ASSERT_TRUE(laptop->send_message(net.now(), saved, bytes_of("from the laptop")));
  ASSERT_TRUE(net.run_until([&] { return alice.texts(saved).size() == 2 && laptop.texts(saved).size() == 2; }, 30s));
  EXPECT_EQ(alice.texts(saved), laptop.texts(saved));

  // A note must come from its author.
  dispatch_peer_message(*laptop, net.now(), alice.key(),
                        msg::SyncRecord{.kind = 4,
                                        .conv = saved,
                                        .message_id = test::filled<MessageId>(6),
                                        .author = bob.key(),
                                        .seq = 9,
                                        .body = to_bytes(bytes_of("not ours"))});
  // The record came from Alice's own key and fits the saved conversation. Only the author, Bob,
  // rules it out.
  EXPECT_EQ(laptop.texts(saved).size(), 2U);
  laptop.restart();
  EXPECT_EQ(laptop.texts(saved), alice.texts(saved));
}

TEST_F(OwnDevices, AJoinedDeviceIsAskedIntoTheAccountsGroups) {
  const ConvId family = alice->groups.create_group("Family").value();
  ASSERT_TRUE(alice->groups.invite(net.now(), family, bob.key()));
  ASSERT_TRUE(net.run_until([&] { return bob->groups.is_group(family); }, 30s));
  join();
  // Nobody invites the laptop by hand: joining the account is enough to bring it into a group that
  // existed before.
  ASSERT_TRUE(net.run_until([&] { return laptop->groups.is_group(family); }, 60s));
  // Three members: Alice, Bob and the laptop.
  ASSERT_TRUE(net.run_until([&] { return bob->groups.member_keys(family).size() == 3; }, 30s));
  EXPECT_EQ(laptop->groups.group_name(family), "Family");
}

TEST_F(OwnDevices, TheLaptopHearsHowFarTheAccountsGroupPostsCameButNothingOfTheCopiesPassedOn) {
  const ConvId family = alice->groups.create_group("Family").value();
  ASSERT_TRUE(alice->groups.invite(net.now(), family, bob.key()));
  ASSERT_TRUE(net.run_until([&] { return bob->groups.is_group(family); }, 30s));
  join();
  ASSERT_TRUE(net.run_until(
      [&] { return laptop->groups.is_group(family) && bob->groups.member_keys(family).size() == 3; }, 60s));

  // Bob's receipt for Alice's own post reaches the laptop.
  const MessageId own = alice->send_message(net.now(), family, bytes_of("from the computer")).value();
  ASSERT_TRUE(net.run_until([&] { return laptop->outbox.message_state(own) == MessageState::Delivered; }, 60s));

  // The laptop is no contact of Bob's, so Alice passes its post on; Bob's receipt for her copy is told to nobody, and
  // nothing is left queued for the laptop because of it.
  net.run_for(10s);
  // The keys in the outbox end with the recipient's key in hex, so the suffix picks out what waits
  // for the laptop among everything Alice has queued.
  const auto queued_for_laptop = [&] {
    return std::ranges::count_if(alice.store.list_prefix("outbox/"),
                                 [&](const std::string& key) { return key.ends_with(laptop.key().hex()); });
  };
  const auto before = queued_for_laptop();
  const MessageId posted = laptop->send_message(net.now(), family, bytes_of("from the laptop")).value();
  // The copy that Alice passes on has its own id, derived from the post and the laptop's key, and
  // Alice's outbox tracks it under that id.
  const MessageId forwarded = tvq::Groups::forward_id(posted, laptop.key());
  // An empty state alone would prove nothing, as it is empty before Alice forwards the post too.
  // Together with Bob's second text it means that the copy arrived and was dropped from her
  // outbox.
  ASSERT_TRUE(net.run_until(
      [&] { return bob.texts(family).size() == 2 && alice->outbox.message_state(forwarded) == std::nullopt; }, 60s));
  net.run_for(10s);
  EXPECT_EQ(queued_for_laptop(), before);
}

TEST_F(OwnDevices, APushTokenReachesTheDevicesNamedAndIsWithdrawnWhenEmpty) {
  join();
  const Bytes token{1, 2, 3};
  // The second key belongs to no client. Naming it must not keep the token from reaching the
  // laptop.
  alice->set_push_token(net.now(), token, std::vector{laptop.key(), test::filled<IdentityKey>(9)});
  EXPECT_EQ(alice.store.get("push/token"), token);
  ASSERT_TRUE(net.run_until([&] { return laptop->contacts.push_token(alice.key()) == token; }, 30s));
  // An empty token withdraws the earlier one: it is removed from Alice's store and then on the
  // laptop as well.
  alice->set_push_token(net.now(), {}, std::vector{laptop.key()});
  EXPECT_FALSE(alice.store.get("push/token"));
  ASSERT_TRUE(net.run_until([&] { return !laptop->contacts.push_token(alice.key()); }, 30s));
}

/// A history transfer that Alice's computer sealed, as its parts arrive at the laptop.
class HistoryParts : public OwnDevices {
 protected:
  // The laptop has already received both messages in the transfer that follows a join, so
  // importing this file again adds nothing unless a test first deletes something. EXPECT is used
  // because ASSERT cannot return from a constructor.
  HistoryParts() {
    alice.send(bob, "one");
    alice.send(bob, "two");
    join();
    EXPECT_TRUE(laptop.await<event::HistorySync>());
    laptop.clear_events();
    history = backup::export_history(alice.store, 0, key, os_random()).value().file;
  }

  // Shows how a part travels in the general record: the transfer in message_id, the index in seq,
  // the number of parts in time_ms and the 32 bytes of the key in author. Each call draws a new
  // record_id, so even a repeated part is a record of its own.
  void deliver(const MessageId& transfer, std::uint64_t index, std::uint64_t count, Bytes body,
               const Secret<32>& sealed_with) {
    dispatch_peer_message(*laptop, net.now(), alice.key(),
                          msg::SyncRecord{.record_id = os_random().draw<MessageId>(),
                                          .kind = 6,
                                          .message_id = transfer,
                                          .author = IdentityKey::from(ByteView{sealed_with}).value(),
                                          .seq = index,
                                          .time_ms = count,
                                          .body = std::move(body)});
  }

  /// Have, done and failed of each "historySync".
  [[nodiscard]] std::vector<std::tuple<std::uint64_t, bool, bool>> progress() {
    std::vector<std::tuple<std::uint64_t, bool, bool>> seen;
    for (const event::HistorySync& sync : laptop.all<event::HistorySync>()) {
      seen.emplace_back(sync.have, sync.done, sync.failed);
    }
    // Reading also clears, so each call returns only what came since the one before. Other events
    // of the laptop are dropped with them.
    laptop.clear_events();
    return seen;
  }

  // Initialised before the constructor's body runs, which needs it to seal the history.
  Secret<32> key = test::filled<Secret<32>>(7);
  Bytes history;
};

TEST_F(HistoryParts, OutOfRangePartsAndAFifthTransferAreRefused) {
  const Bytes small{1, 2, 3};
  const auto transfer = [](int n) { return test::filled<MessageId>(static_cast<std::uint8_t>(n)); };
  // Each of the four calls breaks one bound: a count of 2049, an index of 2 where 1 is the last, a
  // count of zero, and a body of 49,153 bytes. None of them may open a transfer or raise an event.
  deliver(transfer(1), 0, 2049, small, key);
  deliver(transfer(1), 2, 2, small, key);
  deliver(transfer(1), 0, 0, small, key);
  deliver(transfer(1), 0, 2, Bytes(49'153, 1), key);
  EXPECT_TRUE(progress().empty());

  // Four transfers with one of two parts each stay open and fill the places there are.
  for (int n = 1; n <= 4; ++n) deliver(transfer(n), 0, 2, small, key);
  EXPECT_EQ(progress().size(), 4U);
  // The fifth would be complete and importable with this single part, so it is refused only for
  // want of a place. The next two disagree with what transfer 1 began with, one in the count and
  // one in the key.
  deliver(transfer(5), 0, 1, history, key);
  deliver(transfer(1), 1, 3, small, key);
  deliver(transfer(1), 1, 2, small, test::filled<Secret<32>>(8));
  EXPECT_TRUE(progress().empty());
  // A part for an open transfer is always taken; all in, it fails to open.
  deliver(transfer(2), 0, 2, small, key);
  deliver(transfer(2), 1, 2, small, key);
  // The repeated first part still counts as one of two. The second completes the set, and as the
  // bodies are not a sealed history, the transfer ends as done and failed.
  EXPECT_THAT(progress(), ElementsAre(std::tuple{1U, false, false}, std::tuple{2U, true, true}));
}

TEST_F(HistoryParts, TransfersThatStopPartWayAreGivenUpAndLetAnotherIn) {
  for (std::uint8_t n = 1; n <= 4; ++n) deliver(test::filled<MessageId>(n), 0, 2, {1, 2, 3}, key);
  EXPECT_EQ(progress().size(), 4U);
  // After eleven minutes without a further part each transfer is reported as done and failed, with
  // the one part it had, and its place is free again.
  net.run_for(11min);
  EXPECT_THAT(progress(), ElementsAre(std::tuple{1U, true, true}, std::tuple{1U, true, true},
                                      std::tuple{1U, true, true}, std::tuple{1U, true, true}));
  deliver(test::filled<MessageId>(5), 0, 1, history, key);
  EXPECT_THAT(progress(), ElementsAre(std::tuple{1U, true, false}));
}

TEST_F(HistoryParts, OneWholePartImportsOnceAndOnlyFromAnOwnDevice) {
  const ConvId chat = alice.chat_with(bob);
  // Removes one message from the laptop, so that the import has exactly one message in one chat to
  // restore.
  laptop->conversations.forget_message(chat, alice->conversations.conversation_log(chat).front().id);
  laptop->request_history(net.now(), true);
  ASSERT_TRUE(laptop->history_wanted(net.now()));
  deliver(test::filled<MessageId>(1), 0, 1, history, key);
  const auto synced = laptop.all<event::HistorySync>();
  ASSERT_EQ(synced.size(), 1U);
  EXPECT_TRUE(synced[0].done && !synced[0].failed);
  EXPECT_EQ(synced[0].messages, 1U);
  EXPECT_EQ(synced[0].chats, 1U);
  // A successful import also settles the wish for history, so the laptop stops asking.
  EXPECT_FALSE(laptop->history_wanted(net.now()));
  EXPECT_EQ(laptop.texts(chat), alice.texts(chat));

  // Importing the same file again succeeds but adds nothing, since all it holds is already there.
  const auto twice = laptop->import_history(alice.key(), history, key);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->messages + twice->chats, 0U);
  // The sender is checked even when the file and the key are right. With the right sender, a wrong
  // key gives an error of the other kind.
  EXPECT_TRUE(std::holds_alternative<Client::NotOwnDevice>(laptop->import_history(bob.key(), history, key).error()));
  EXPECT_EQ(std::get<BackupError>(laptop->import_history(alice.key(), history, test::filled<Secret<32>>(8)).error()),
            BackupError::WrongSecret);
}

TEST_F(HistoryParts, HistoryIsAskedForWhileWantedAndServedOnceInTenMinutes) {
  EXPECT_FALSE(laptop->history_wanted(net.now()));
  // With false, it asks only if history is wanted and a request is due; with true, it asks
  // regardless. Hence the results 0, 1, 0 and 1, where 1 stands for the single other device,
  // Alice's computer.
  EXPECT_EQ(laptop->request_history(net.now(), false), 0U);
  const Instant served = net.now();
  EXPECT_EQ(laptop->request_history(net.now(), true), 1U);
  EXPECT_EQ(laptop->request_history(net.now(), false), 0U);
  EXPECT_EQ(laptop->request_history(net.now(), true), 1U);

  // Alice served the laptop when it joined; the maintenance keeps asking until she serves again.
  net.run_for(5min);
  EXPECT_EQ(laptop.count<event::HistorySync>(), 0U);
  ASSERT_TRUE(laptop.await<event::HistorySync>(1, 10min));
  // Alice last served shortly before this time was noted, during the join, so the ten minutes may
  // end a little early by this clock. Nine is the lower bound that allows for it.
  EXPECT_GE(net.now(), served + 9min);
  EXPECT_TRUE(laptop.all<event::HistorySync>().at(0).done);
  EXPECT_FALSE(laptop->history_wanted(net.now()));
}

}  // namespace
}  // namespace tvq
