/*
 * Tests the relay tree of a call at two levels. In the first, one node is fed messages, media
 * times and clock ticks by hand, and each helper drains the node's output afterwards, so the
 * assertions see what the last step caused. In the second, a simulated network of many nodes has
 * relays crash, leave or hold back media, and the tests check that viewers keep watching. Time
 * moves only when a test moves it, which lets the limits be checked to the millisecond.
 */
#include <functional>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "support/call/edge_network.hpp"
#include "support/call/signing.hpp"
#include "tvq/foundation/base64.hpp"

namespace tvq::call {
namespace {

using namespace edge_message;
using test::base_key;
using test::EdgeNetwork;
using test::signed_card;
using test::stage_of;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

/// One node named "me"; the test plays all of its peers.
struct EdgeNodeTest : testing::Test {
  CallIdentity host = test::call_identity(1);
  // Declared before the key pair and the node because both are constructed with it.
  test::SeededRandom random;
  // All peers share this one key pair, so a test can let any name welcome the node or send it
  // keys.
  EdgeKeyPair peer_keys{random};
  Instant now = test::start_time;
  EdgeNode node{{.id = "me",
                 .meeting_id = test::meeting,
                 .invite_host_id = "host",
                 .identity_id = "my-call-id",
                 .invite_host_sig_pub = host.public_key(),
                 .upload_kbps = 10'000},
                now,
                random};
  std::vector<EdgeOutput> outputs;  // of the last step
  // Taken from the last Hello the node sent and empty until then. Keys can be sealed for the node
  // only after it has dialled somebody.
  std::string node_key;

  // Replaces the outputs of the step before, so a test that skips this call after acting on the
  // node still sees the old ones.
  void collect() {
    outputs = node.take_outgoing();
    for (const auto& [peer, hello] : sent<Hello>()) node_key = hello.public_key;
  }

  void join(PeerNames entries) {
    node.join(now, std::move(entries));
    collect();
  }

  // The message goes through the real encoding, so the node parses it as it would a frame from the
  // wire.
  void hear(const PeerName& from, const EdgeMessage& message) {
    node.on_message(now, from, encode_edge_message(message));
    collect();
  }

  void tick_after(Micros delay) {
    node.tick(now += delay);
    collect();
  }

  // Decodes the frames sent and keeps those of one type by peer. Several of that type to one peer
  // collapse into the last; a test that cares about the number looks at outputs.
  template <class Message>
  std::map<PeerName, Message> sent() const {
    std::map<PeerName, Message> messages;
    for (const EdgeOutput& output : outputs) {
      const auto* send = std::get_if<edge_output::Send>(&output);
      const auto message = send ? decode_edge_message(send->frame, SIZE_MAX) : std::nullopt;
      if (message && std::holds_alternative<Message>(*message)) messages[send->peer] = std::get<Message>(*message);
    }
    return messages;
  }

  // The names come out of a map, so they are sorted and say nothing about the order of sending.
  template <class Message>
  PeerNames told() const {
    PeerNames names;
    for (const auto& [name, message] : sent<Message>()) names.push_back(name);
    return names;
  }

  template <class Event>
  bool reported() const {
    return std::ranges::any_of(outputs, [](const EdgeOutput& output) {
      const auto* event = std::get_if<EdgeEvent>(&output);
      return event && std::holds_alternative<Event>(*event);
    });
  }

  Hello hello() const { return {.public_key = peer_keys.public_text()}; }

  // A full welcome: a card of version 5 signed by the real host, and the key of epoch 1 sealed for
  // this node. It needs node_key, so the node must have said hello first.
  Welcome welcome(PeerNames up = {}, PeerNames standbys = {}) {
    const EdgeLinkKey link_key = peer_keys.link_to_child(node_key, test::meeting).value();
    return {.public_key = peer_keys.public_text(),
            .up = std::move(up),
            .standbys = std::move(standbys),
            .card = signed_card(host, stage_of(host, 5)),
            .keys = seal_key_sets(link_key, {{1, {{0, base_key(1)}}}}, random)};
  }

  void attach() {
    join({"parent"});
    // The standbys name the node itself and one of its ancestors on purpose: it must not dial
    // itself or offer either to others.
    hear("parent", welcome({"grandparent", "root"}, {"grandparent", "me", "standby"}));
    ASSERT_EQ(node.parent(), "parent");
  }
};

TEST_F(EdgeNodeTest, AdoptsOnlyWhenAttachedAndNeverAnAncestor) {
  // With no parent there is nothing to relay, so the newcomer is sent on.
  hear("early", hello());
  EXPECT_THAT(told<Redirect>(), ElementsAre("early"));
  attach();

  for (const char* ancestor : {"parent", "root"}) {
    hear(ancestor, hello());
    // Adopting an ancestor would close a loop. Of the three standbys, the node itself and
    // grandparent are left out of the advice.
    EXPECT_THAT(sent<Redirect>()[ancestor].to, ElementsAre("standby"));
  }
  for (const std::string& bad_key :
       {std::string{"QQ"}, base64_encode(Bytes(32)), hello().public_key + std::string(4096, '=')}) {
    hear("child", Hello{bad_key});
    // A hello with an unusable key gets no answer at all, not even a redirect.
    EXPECT_THAT(outputs, IsEmpty());
  }

  hear("child", hello());
  const Welcome answer = sent<Welcome>()["child"];
  // The path upwards starts with the nearest: the node's parent, then that parent's own path.
  EXPECT_THAT(answer.up, ElementsAre("parent", "grandparent", "root"));
  EXPECT_THAT(answer.standbys, ElementsAre("parent", "standby"));
  EXPECT_EQ(std::get<edge_output::Links>(outputs.back()), (edge_output::Links{{{"child", SlotKind::Full}}, "parent"}));

  node.leave();
  hear("late", hello());
  EXPECT_THAT(told<Bye>(), ElementsAre("child", "parent"));
  // Nothing was collected after leave(), so these outputs cover both steps. Two goodbyes and no
  // more means that the late hello went unanswered.
  EXPECT_EQ(outputs.size(), 2U);
}

TEST_F(EdgeNodeTest, AnswersSixtyHellosASecond) {
  const auto answers = [&](int hellos) {
    std::size_t count = 0;
    // Adds up the outputs of every hello. The clock stands still meanwhile, so all of them fall
    // into one window.
    for (; hellos > 0; --hellos, count += outputs.size()) hear("flood", hello());
    return count;
  };
  EXPECT_EQ(answers(100), 60U);
  // Exactly a second later the old window still counts; it takes one millisecond more to open a
  // new one.
  now += 1000ms;
  EXPECT_EQ(answers(1), 0U);
  now += 1ms;
  EXPECT_EQ(answers(100), 60U);
}

TEST_F(EdgeNodeTest, DeclinesAWelcomeThatItDidNotAskForOrThatClosesALoop) {
  attach();
  join({"descendant", "child", "other"});
  hear("stranger", welcome());
  // The sender lists this node among its own ancestors, so taking it as a parent would close a
  // loop.
  hear("descendant", welcome({"x", "me"}));
  EXPECT_THAT(told<Bye>(), ElementsAre("descendant"));

  hear("child", hello());  // it adopts the very peer that it is dialling
  hear("child", welcome());
  EXPECT_THAT(told<Bye>(), ElementsAre("child"));
  EXPECT_EQ(node.parent(), "parent");

  // An asked for and harmless welcome replaces the current parent: the old one gets a goodbye, and
  // the child learns the new path.
  hear("other", welcome());
  EXPECT_THAT(told<Bye>(), ElementsAre("parent"));
  EXPECT_THAT(sent<Up>()["child"].up, ElementsAre("other"));
}

TEST_F(EdgeNodeTest, FollowsThirteenRedirectsAndThenStartsOver) {
  join({"0"});
  for (int hop = 0; hop < 13; ++hop) {
    ASSERT_THAT(told<Hello>(), ElementsAre(std::to_string(hop)));
    // Each redirect also names a peer already tried and the node itself. Just the third name may
    // be dialled, or the search would go round in circles.
    hear(std::to_string(hop), Redirect{{"0", "me", std::to_string(hop + 1)}});
  }
  EXPECT_TRUE(reported<edge_event::Lost>());
  // The retry is not immediate: still nothing after 199 ms, but by 800 ms the node has turned to
  // the host of the invite.
  tick_after(199ms);
  EXPECT_THAT(outputs, IsEmpty());
  tick_after(601ms);
  EXPECT_THAT(told<Hello>(), ElementsAre("host"));
}

TEST_F(EdgeNodeTest, FailsOverFromASilentParentWarmStandbyFirst) {
  attach();
  node.on_parent_media(now - 10s);  // from before this attachment
  // Media from before the attachment does not count, so the silence is measured from the
  // attachment and 500 ms of it is still tolerated.
  tick_after(500ms);
  EXPECT_EQ(node.parent(), "parent");

  hear("parent", Keys{"control frames do not make up for media"});
  // Puts the last media at the moment of attachment. The tick 1 ms later makes the silence 501 ms,
  // one more than is allowed, in spite of the control frame just heard.
  node.on_parent_media(now - 500ms);
  tick_after(1ms);
  EXPECT_TRUE(reported<edge_event::Failover>());
  EXPECT_TRUE(sent<Hello>()["grandparent"].failover);

  // The first candidate has had 400 ms without answering, so the next is dialled. That one is
  // still waited for after 899 ms.
  tick_after(400ms);
  EXPECT_THAT(told<Hello>(), ElementsAre("root"));
  tick_after(899ms);
  EXPECT_THAT(told<Hello>(), IsEmpty());
  // A closed link ends the wait at once instead of running into the time limit.
  node.on_link_closed(now, "root");
  collect();
  EXPECT_THAT(told<Hello>(), ElementsAre("standby"));
}

TEST_F(EdgeNodeTest, SaysItIsThereToAChildThatGetsNoMedia) {
  attach();
  hear("child", hello());
  // The first value is how old the last media to the child is at the tick. Up to 125 ms the media
  // speaks for itself; at 126 ms, or with none sent, the node has to say that it is there.
  for (const auto& [fed, told_up] :
       {std::pair{std::optional<Micros>{}, true}, {100ms, false}, {125ms, false}, {126ms, true}}) {
    // The parent's word counts as much as its media.
    node.on_parent_media(now - 10s);
    hear("parent", Up{{"grandparent", "root"}, {"standby"}});
    // Dated ahead, since the tick below moves the clock by 250 ms: for 100 ms the media is sent at
    // 150 ms and the tick comes at 250.
    if (fed) node.on_media_sent("child", now + 250ms - *fed);
    tick_after(250ms);
    EXPECT_EQ(sent<Up>().contains("child"), told_up) << (fed ? fed->count() : -1);
    if (told_up) EXPECT_THAT(sent<Up>()["child"].up, ElementsAre("parent", "grandparent", "root"));
  }
  tick_after(250ms);
  EXPECT_EQ(node.parent(), "parent");

  // Fed and passing nothing on, it withholds media: the child must look elsewhere.
  node.on_parent_media(now + 150ms);
  tick_after(250ms);
  EXPECT_THAT(told<Up>(), IsEmpty());
  // An orphan speaks for it while it fails over, and not once it has run out of parents.
  hear("parent", Bye{});
  EXPECT_THAT(told<Hello>(), ElementsAre("grandparent"));
  tick_after(250ms);
  EXPECT_THAT(told<Up>(), ElementsAre("child"));
  // A redirect without names is a plain refusal. These are all the candidates left, so after the
  // third the node is lost.
  for (const char* refuser : {"grandparent", "root", "standby"}) hear(refuser, Redirect{});
  ASSERT_TRUE(reported<edge_event::Lost>());
  tick_after(250ms);
  EXPECT_THAT(told<Up>(), IsEmpty());

  // A plane opened anew learns the links and the stage.
  node.report_again();
  collect();
  EXPECT_TRUE(
      std::ranges::any_of(outputs, [](const auto& o) { return std::holds_alternative<edge_output::Links>(o); }));
  EXPECT_TRUE(
      std::ranges::any_of(outputs, [](const auto& o) { return std::holds_alternative<edge_output::Stage>(o); }));
}

TEST_F(EdgeNodeTest, KeepsTheEpochInUseWhenAParentMakesUpNewerOnesAndForgetsThemWithThatParent) {
  // The epochs in the last stage report of this step, or none if the step reported no stage. A
  // later report replaces an earlier one.
  const auto held = [&] {
    std::vector<std::int64_t> epochs;
    for (const EdgeOutput& output : outputs) {
      if (const auto* stage = std::get_if<edge_output::Stage>(&output)) {
        epochs.clear();
        for (const auto& [epoch, keys] : stage->keys) epochs.push_back(epoch);
      }
    }
    return epochs;
  };
  KeySets made_up;
  // Six newer epochs are enough to fill all the places the node has, which would push out epoch 1
  // if newness alone decided.
  for (std::int64_t epoch = 1'000'000; epoch < 1'000'006; ++epoch) made_up[epoch] = {{0, base_key(9)}};

  const auto poison = [&](const PeerName& parent) {
    hear(parent, Keys{seal_key_sets(peer_keys.link_to_child(node_key, test::meeting).value(), made_up, random)});
    EXPECT_EQ(node.stats().epochs, keep_epochs);
  };

  // Unwatched, the newest epochs are kept. The next parent's word replaces the last one's.
  attach();
  poison("parent");
  EXPECT_THAT(held(), Not(Contains(1)));
  hear("parent", Bye{});
  // This welcome carries epoch 1 alone, and what the former parent made up has to go when it is
  // accepted.
  hear("grandparent", welcome());
  ASSERT_EQ(node.parent(), "grandparent");
  EXPECT_THAT(held(), ElementsAre(1));

  // The epoch that the stream was last seen in stays, however long it has been quiet since.
  node.on_epoch_used(1, now);
  // Moves the clock without a tick, so the quiet minute does not set off a failover.
  now += 60s;
  poison("grandparent");
  EXPECT_THAT(held(), Contains(1));
  hear("grandparent", Bye{});
  // The grandparent's welcome named no ancestors and no standbys, so the host of the invite is
  // what remains.
  ASSERT_THAT(told<Hello>(), ElementsAre("host"));
  hear("host", welcome());
  EXPECT_THAT(held(), ElementsAre(1));
}

TEST_F(EdgeNodeTest, MadeUpEpochsThatShareTheKeyIdsOfTheOneInUseGoWithTheirParent) {
  // Key ids carry the low byte of the epoch: 257, 513... name the same keys as 1 on the wire.
  attach();
  node.on_epoch_used(1, now);
  KeySets made_up;
  // Five epochs from 257 to 1281, all with the low byte 1.
  for (std::int64_t epoch = 257; epoch < 6 * 256; epoch += 256) made_up[epoch] = {{0, base_key(9)}};
  const auto parent_key = [&] { return peer_keys.link_to_child(node_key, test::meeting).value(); };
  hear("parent", Keys{seal_key_sets(parent_key(), made_up, random)});
  ASSERT_EQ(node.stats().epochs, keep_epochs);
  // The key of epoch 1 is the one that goes on opening the stream.
  node.on_epoch_used(1, now += 250ms);

  hear("parent", Bye{});
  Welcome next = welcome();
  // The new parent vouches for epochs 1 and 2. Any other epoch in the final report would be a
  // leftover from the one before.
  next.keys = seal_key_sets(parent_key(), {{1, {{0, base_key(1)}}}, {2, {{0, base_key(2)}}}}, random);
  hear("grandparent", next);
  ASSERT_EQ(node.parent(), "grandparent");
  // Asks for the whole state again, so the outputs hold a stage report whether or not the last
  // step changed anything.
  node.report_again();
  collect();
  std::vector<std::int64_t> epochs;
  for (const EdgeOutput& output : outputs) {
    if (const auto* stage = std::get_if<edge_output::Stage>(&output)) {
      for (const auto& [epoch, keys] : stage->keys) epochs.push_back(epoch);
    }
  }
  EXPECT_THAT(epochs, ElementsAre(1, 2));
}

/// What moves a node: every frame kind from every peer it may hear, the stranger included.
TEST(EdgeNodeSenders, EachFrameIsTakenOnlyFromWhoMaySendIt) {
  struct Scene;
  using Make = std::function<EdgeMessage(Scene&)>;
  struct Scene : EdgeNodeTest {
    // The base class leaves this pure virtual, and a scene is created by hand instead of being run
    // as a test.
    void TestBody() override {}
    /// What the node does and holds within a second. The message is made in every run, so that every run draws
    /// the same randomness.
    std::string after(const std::optional<PeerName>& from, const Make& make) {
      attach();
      hear("child", hello());
      // Makes target a peer that is being dialled, the fourth relation to the node beside parent,
      // child and stranger.
      join({"target"});
      const EdgeMessage message = make(*this);
      // Drops what the setup caused, so that what follows is due to the frame or to time passing.
      outputs.clear();
      if (from) hear(*from, message);
      std::string seen;
      for (int step = 0; step < 2; ++step) {
        for (const EdgeOutput& output : outputs) {
          if (const auto* send = std::get_if<edge_output::Send>(&output)) {
            seen += send->peer + ":" + std::string(send->frame.begin(), send->frame.end()) + "\n";
          } else {
            // Other outputs count by kind alone; what they changed in parent, children or epochs
            // shows in the closing statistics.
            seen += std::to_string(output.index()) + "\n";
          }
        }
        // Dated at the coming tick, so the parent is not found silent. A failover would drown the
        // effect of the frame.
        node.on_parent_media(now + 1s);  // a parent that feeds it
        tick_after(1s);
      }
      const EdgeStats stats = node.stats();
      return seen + fmt::format("{} {} {}", stats.parent.value_or("-"), stats.children, stats.epochs);
    }
  };
  // The last column lists the senders whose frame must change something; from the others the run
  // must look as if nothing had come.
  const std::vector<std::tuple<std::string, Make, std::set<PeerName>>> rows{
      {"hello", [](Scene& s) -> EdgeMessage { return s.hello(); }, {"parent", "child", "target", "stranger"}},
      {"welcome", [](Scene& s) -> EdgeMessage { return s.welcome(); }, {"target"}},
      {"redirect", [](Scene&) -> EdgeMessage { return Redirect{{"elsewhere"}}; }, {"target"}},
      {"keys",
       [](Scene& s) -> EdgeMessage {
         const EdgeLinkKey key = s.peer_keys.link_to_child(s.node_key, test::meeting).value();
         return Keys{seal_key_sets(key, {{2, {{0, base_key(2)}}}}, s.random)};
       },
       {"parent"}},
      {"card", [](Scene& s) -> EdgeMessage { return Card{signed_card(s.host, stage_of(s.host, 6))}; }, {"parent"}},
      {"up", [](Scene&) -> EdgeMessage { return Up{{"x"}, {"y"}}; }, {"parent"}},
      {"beat", [](Scene&) -> EdgeMessage { return Beat{.spare = 5}; }, {"child"}},
      {"bye", [](Scene&) -> EdgeMessage { return Bye{}; }, {"parent", "child"}},
  };
  for (const auto& [kind, make, senders] : rows) {
    // The same scene without the frame. Each run starts from a fresh scene with the same
    // randomness, so a difference in the text comes from the frame.
    const std::string unmoved = Scene{}.after(std::nullopt, make);
    for (const PeerName from : {"parent", "child", "target", "stranger"}) {
      EXPECT_EQ(Scene{}.after(from, make) != unmoved, senders.contains(from)) << kind << " from " << from;
    }
  }
}

TEST_F(EdgeNodeTest, KeepsAnAudioSlotWhileItLooksForVideo) {
  now += 5s;
  join({"full"});
  Welcome audio = welcome({}, {"standby"});
  audio.audio = true;
  hear("full", audio);
  tick_after(250ms);
  // The refusal ends this attempt but not the audio slot: a poor parent is kept until a better one
  // accepts.
  hear("standby", Redirect{});
  EXPECT_TRUE(node.stats().audio_slot);
  hear("host", welcome());
  EXPECT_EQ(node.parent(), "host");
  EXPECT_FALSE(node.stats().audio_slot);
}

TEST_F(EdgeNodeTest, PassesOnOnlyGenuineCardsFromItsParent) {
  attach();
  hear("child", hello());
  StageContent stage = stage_of(host, 5);
  // Names the identity the node was built with, which is what makes the card an invitation.
  stage.invited = {"my-call-id"};

  hear("parent", Card{signed_card(test::call_identity(2), stage)});
  EXPECT_THAT(outputs, IsEmpty());
  // Genuine, but older than the version 5 that came with the welcome.
  hear("parent", Card{signed_card(host, stage_of(host, 4))});
  EXPECT_THAT(outputs, IsEmpty());
  // The very card that is accepted below, refused here because it comes from a child.
  hear("child", Card{signed_card(host, stage)});
  EXPECT_THAT(outputs, IsEmpty());

  // A repeat of the version held is passed on again, but the invitation is reported once.
  for (const bool first : {true, false}) {
    hear("parent", Card{signed_card(host, stage)});
    EXPECT_THAT(told<Card>(), ElementsAre("child"));
    EXPECT_EQ(reported<edge_event::Invited>(), first);
  }
}

// Viewers join 200 ms apart, so later ones find a tree to join, and five more seconds let it
// settle.
void add_viewers(EdgeNetwork& network, int count) {
  for (; count > 0; --count) {
    network.add_viewer({.upload_kbps = 7000});
    network.run_for(200ms);
  }
  network.run_for(5s);
}

// A member counts as watching if its last frame is less than two frame intervals old. A live
// member must also have dropped its dead children.
void expect_all_watching(EdgeNetwork& network) {
  for (const auto& member : network.members()) {
    if (!member.alive) continue;
    EXPECT_LT(network.now() - member.last_frame, 2 * EdgeNetwork::frame_interval) << member.name;
    for (const auto& [child, slot] : member.links.children) EXPECT_TRUE(network.member(child).alive);
  }
}

TEST(EdgeTree, HealsWhenItsRelaysCrashOrLeave) {
  EdgeNetwork network(1, 6000);
  add_viewers(network, 40);
  expect_all_watching(network);

  for (const bool crash : {true, false}) {
    // Picks a relay with at least two children, so that its loss is felt, and outside the core. It
    // is looked up again in each round because the tree has changed since.
    auto& relay = *std::ranges::find_if(network.members(), [](const auto& member) {
      return member.alive && !member.core && member.links.children.size() > 1;
    });
    crash ? EdgeNetwork::crash(relay) : network.leave(relay);
    network.run_for(10s);
    expect_all_watching(network);
  }
}

TEST(EdgeTree, KeepsEveryParentThroughAMinuteOfAQuietHost) {
  EdgeNetwork network(1, 6000);
  add_viewers(network, 30);
  expect_all_watching(network);
  std::map<PeerName, std::optional<PeerName>> parents;
  for (const auto& member : network.members()) parents[member.name] = member.links.parent;

  network.mute(true);
  network.run_for(60s);
  // Parents must not have changed at all: a quiet host stops the media for everybody, and leaving
  // a healthy parent would not bring it back.
  for (const auto& member : network.members()) EXPECT_EQ(member.links.parent, parents[member.name]) << member.name;
  network.mute(false);
  network.run_for(1s);
  expect_all_watching(network);
}

TEST(EdgeTree, LeavesARelayThatPassesNothingOn) {
  EdgeNetwork network(1, 6000);
  add_viewers(network, 30);
  auto& relay = *std::ranges::find_if(
      network.members(), [](const auto& member) { return !member.core && member.links.children.size() > 1; });
  // A copy, since the relay's own list shrinks as its children leave.
  const auto children = relay.links.children;
  relay.withholds = true;
  network.run_for(10s);
  for (const auto& [child, slot] : children) EXPECT_NE(network.member(child).links.parent, relay.name) << child;
  expect_all_watching(network);
}

TEST(EdgeTree, NewKeysAndSpeakersReachEveryViewer) {
  EdgeNetwork network(1, 6000);
  add_viewers(network, 20);
  // Makes sure that the last viewer hangs below another one, so the keys have to be passed on.
  ASSERT_GT(network.members().back().node.stats().depth, 1U);

  const CallIdentity host = test::call_identity(1);
  StageContent stage = stage_of(host, 1);
  // Feeds one key set to the core for epoch 2 and checks what members hold a second later: the
  // core just what it was given, the viewers what they have gathered.
  const auto expect_spread = [&](const KeySet& given, const KeySet& held) {
    // A higher version marks the card as newer than the one that members already hold.
    ++stage.version;
    network.feed(signed_card(host, stage), {{2, given}});
    network.run_for(1s);
    // The core members' own planes are given the stage as well, as their sessions hold it: they watch it too.
    for (const auto& member : network.members()) {
      EXPECT_EQ(member.stage.value().content, stage);
      EXPECT_EQ(member.stage.value().keys.at(2), member.core ? given : held);
    }
  };
  const std::pair own{0U, base_key(2)}, guest{4U, base_key(3)}, next_guest{5U, base_key(4)};
  expect_spread({own}, {own});
  // Guests come and go within one epoch.
  expect_spread({own, guest}, {own, guest});
  // The third set no longer has key 4, but viewers add to an epoch and do not take away, so they
  // hold 0, 4 and 5.
  expect_spread({own, next_guest}, {own, guest, next_guest});
}

}  // namespace
}  // namespace tvq::call
