// Push-to-talk between real engines in one group, which hear each other over the local mesh and over their sessions.
#include <condition_variable>

#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "support/local_engine.hpp"
#include "support/page_socket.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq-mesh/links/clock.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

using test::await;

/// A real engine whose events the test reads.
class Member {
 public:
  Member() {
    // The sink may run on another thread than the test, so it stores each event under the lock and
    // wakes a waiting await_event.
    ffi::set_event_sink(*engine.handle, [this](const std::string& text) {
      const std::lock_guard lock{mutex_};
      events_.push_back(Json::parse(text));
      changed_.notify_all();
    });
  }

  Json call(std::string_view method, const Json& params = Json::object()) const { return engine.call(method, params); }

  [[nodiscard]] std::string identity() const { return call("info")["identity"]; }

  /// Takes the oldest event of that type with these members.
  Json await_event(std::string_view type, const Json& members = Json::object()) {
    Json wanted = members;
    wanted["type"] = type;
    std::unique_lock lock{mutex_};
    std::optional<Json> found;
    // The predicate runs with the lock held and also removes the event it finds. So each event
    // satisfies one wait only, and a later wait for the same members needs a new event.
    const bool came = changed_.wait_for(lock, std::chrono::microseconds{test::patience}, [&] {
      const auto match =
          std::ranges::find_if(events_, [&](const Json& event) { return test::has_members(event, wanted); });
      if (match == events_.end()) return false;
      // Copied before the erase, which would leave the iterator dangling.
      found = *match;
      events_.erase(match);
      return true;
    });
    // Throwing ends the test at the missing event and names what was awaited, instead of letting
    // later steps fail for unclear reasons.
    if (!came) throw std::runtime_error{"no " + wanted.dump()};
    return *found;
  }

  // Neither waits nor removes anything. A count of 0 therefore means something only after the test
  // has given the event time to arrive.
  [[nodiscard]] std::size_t count(std::string_view type, const Json& members = Json::object()) {
    Json wanted = members;
    wanted["type"] = type;
    const std::lock_guard lock{mutex_};
    return std::ranges::count_if(events_, [&](const Json& event) { return test::has_members(event, wanted); });
  }

  /// Lets the events that the last engine call raised reach their routes: they are taken at the end of its turn.
  void settle() const {
    call("info");
    call("info");
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;

 public:
  /// Stopped before the events are destroyed, which its sink writes to.
  test::LocalEngine engine{R"({"ipHideDefault":"off"})"};
};

// Waits until both sides have the contact before the inviter accepts it. The waits also use up
// these events, so they cannot be mistaken for later ones.
void befriend(Member& inviter, Member& redeemer) {
  redeemer.call("invite.redeem", {{"link", inviter.call("invite.create")["link"]}});
  inviter.await_event("contact", {{"identity", redeemer.identity()}});
  redeemer.await_event("contact", {{"identity", inviter.identity()}});
  inviter.call("contact.accept", {{"identity", redeemer.identity()}});
}

std::uint64_t member_count(const Member& member, const std::string& group) {
  return member.call("group.members", {{"conv", group}})["total"];
}

/// What a page sends: the capture time, then the frame.
Bytes out_frame(std::string_view audio) {
  // Eight bytes of time come before the audio, the form that PttOutFrame::parse takes apart.
  WireWriter out;
  out.u64(unix_millis(mesh::now())).raw(bytes_of(audio));
  return out.take();
}

/// What the page played: the frames, in the order they came.
std::vector<std::string> played(const test::PageSocket& page, std::chrono::milliseconds quiet) {
  std::vector<std::string> frames;
  // Reads until nothing has come for the quiet time, so each call lasts at least that long.
  while (const auto datagram = page.receive(quiet)) {
    // An incoming frame starts with 20 bytes: 8 of the sender's identity, 4 of sequence number and
    // 8 of time. A datagram with nothing beyond them holds no audio and is passed over.
    if (datagram->size() > 20) frames.emplace_back(text_of(ByteView{*datagram}.subspan(20)));
  }
  return frames;
}

/// The creator and two members, who know the creator but not each other. All run the mesh, linked to one another.
class PushToTalkEngines : public testing::Test {
 protected:
  void SetUp() override {
    befriend(admin, bob);
    befriend(admin, carol);
    group = admin.call("group.create", {{"name", "Radio"}})["id"];
    for (Member* member : {&bob, &carol}) {
      const auto id = ConvId::from_hex(group).value();
      const auto key = IdentityKey::from_hex(member->identity()).value();
      // Invites through the client inside the admin's engine, and waits for each member's
      // groupJoined before inviting the next.
      ASSERT_TRUE(
          *admin.engine.handle->call([&](Client& client, Instant now) { return client.groups.invite(now, id, key); }));
      member->await_event("groupJoined", {{"conv", group}});
    }
    // Every member must know the full group before the meshes start, or a test could begin with
    // members who do not yet count each other.
    for (const Member* member : {&admin, &bob, &carol}) {
      await("everybody sees all three", [&] { return member_count(*member, group) == 3; });
    }

    std::vector<std::uint64_t> ports;
    for (const Member* member : {&admin, &bob, &carol}) {
      ports.push_back(member->call("offline.start", {{"relay", true}, {"port", 0}})["meshPort"]);
    }
    // The ports stand in the order admin, Bob, Carol. Bob dials the admin, and Carol dials Bob and
    // the admin, which closes the triangle.
    link(bob, ports[0]);
    link(carol, ports[1]);
    link(carol, ports[0]);
  }

  static void link(const Member& from, std::uint64_t port) {
    from.call("offline.connect", {{"addr", "127.0.0.1:" + std::to_string(port)}});
  }

  /// Joins and opens the page's end of the loopback port.
  static std::unique_ptr<test::PageSocket> join(const Member& member, const std::string& conv) {
    const Json joined = member.call("ptt.join", {{"conv", conv}});
    auto page = std::make_unique<test::PageSocket>(joined["port"].get<std::uint16_t>());
    // ptt.join is told nothing of where the page listens, so the page has to speak first. Nine
    // bytes are the least that parse as a frame, eight of time and one of audio. The member does
    // not hold the floor yet, and the tests expect no trace of this frame at the others.
    page->send(Bytes(9, 0));
    return page;
  }

  Member admin;
  Member bob;
  Member carol;
  std::string group;
};

TEST_F(PushToTalkEngines, AnEqualTalkerIsRefusedAHigherOnePreemptsAndSilenceFreesTheFloor) {
  EXPECT_EQ(bob.call("ptt.state"), Json({{"joined", false}}));
  EXPECT_EQ(bob.engine.error_of("ptt.press"), "PTT_OFF: join a channel first");
  // A default ConvId names a group that Bob is not in.
  EXPECT_EQ(bob.engine.error_of("ptt.join", {{"conv", ConvId{}.hex()}}), "NO_GROUP: not a member of this group");
  const auto admin_page = join(admin, group);
  const auto bob_page = join(bob, group);
  const auto carol_page = join(carol, group);
  EXPECT_EQ(admin.call("ptt.state")["prio"], 2) << "the creator";
  EXPECT_EQ(bob.call("ptt.state"), Json({{"joined", true},
                                         {"conv", group},
                                         {"emergency", false},
                                         {"holder", nullptr},
                                         {"mine", false},
                                         {"prio", 1},
                                         {"admin", false}}));

  EXPECT_EQ(bob.call("ptt.press"), Json({{"ok", true}, {"prio", 1}}));
  bob.await_event("ptt.floor", {{"state", "taken"}, {"mine", true}});
  // Carol hears Bob over the mesh alone: they have no session.
  for (Member* member : {&admin, &carol}) {
    member->await_event("ptt.floor", {{"state", "taken"}, {"holder", bob.identity()}, {"mine", false}, {"prio", 1}});
  }
  // Carol has priority 1 like Bob, and an equal claim does not take the floor. The refusal names
  // the holder.
  EXPECT_EQ(carol.call("ptt.press"), Json({{"ok", false}, {"holder", bob.identity()}}));

  // The creator hears each frame both over the mesh and over its session with Bob, and plays it once.
  std::vector<std::string> sent;
  // Twenty frames at 20 ms take about 400 ms, and no gap comes near the 1.5 seconds of silence
  // that free the floor.
  for (int i = 0; i < 20; ++i) {
    sent.push_back("frame " + std::to_string(i));
    bob_page->send(out_frame(sent.back()));
    std::this_thread::sleep_for(20ms);
  }
  // Frames arriving by two paths may overtake each other, so the order is left open. The number is
  // not: a frame played twice or lost would fail the match.
  EXPECT_THAT(played(*admin_page, 1000ms), testing::UnorderedElementsAreArray(sent));
  EXPECT_THAT(played(*carol_page, 200ms), testing::UnorderedElementsAreArray(sent));
  // await_event takes the oldest match, so this is the first report of Bob's turn, made with one
  // frame sent.
  EXPECT_EQ(bob.await_event("ptt.tx")["sent"], 1);

  // Priority 2 beats Bob's 1, so the claim succeeds without his release. Bob is told that he was
  // preempted, while Carol just sees a new holder.
  EXPECT_EQ(admin.call("ptt.press"), Json({{"ok", true}, {"prio", 2}}));
  bob.await_event("ptt.floor", {{"state", "preempted"}, {"holder", admin.identity()}});
  carol.await_event("ptt.floor", {{"state", "taken"}, {"holder", admin.identity()}, {"prio", 2}});

  // The creator says nothing after its claim, and so loses the floor at the others.
  for (Member* member : {&bob, &carol}) member->await_event("ptt.floor", {{"state", "free"}});
  EXPECT_EQ(carol.await_event("ptt.stats")["frames"], 20) << "Bob's turn";
  // The admin's turn had no audio, so its end gives Bob nothing to report.
  EXPECT_EQ(bob.count("ptt.stats"), 0) << "Bob heard nobody";

  // Without the mesh, the session alone brings it.
  admin.call("ptt.release");
  admin.call("offline.stop");
  EXPECT_EQ(bob.call("ptt.press")["ok"], true);
  // The event of Bob's first turn was used up by the earlier wait, so this one must come from the
  // new press, with the admin's mesh already stopped.
  admin.await_event("ptt.floor", {{"state", "taken"}, {"holder", bob.identity()}});
  bob_page->send(out_frame("over the session"));
  EXPECT_THAT(played(*admin_page, 1000ms), testing::ElementsAre("over the session"));

  EXPECT_EQ(bob.call("ptt.leave"), Json::object());
  EXPECT_EQ(bob.call("ptt.state"), Json({{"joined", false}}));
  EXPECT_EQ(bob.engine.error_of("ptt.release"), "PTT_OFF: join a channel first");
}

TEST_F(PushToTalkEngines, ARemovedMemberReadsNothingOfTheNextEpoch) {
  const auto bob_page = join(bob, group);
  const auto carol_page = join(carol, group);
  const auto admin_page = join(admin, group);
  admin.call("group.remove", {{"conv", group}, {"member", carol.identity()}});
  // Bob has to have processed the removal before anything is sent. Then both engines settle, so
  // that their meshes work with the state after it.
  await("Bob follows", [&] { return member_count(bob, group) == 2; });
  admin.settle();
  bob.settle();

  const std::string id = admin.call("offline.send", {{"conv", group}, {"body", "after Carol"}})["id"];
  // Bob and the admin must still reach each other after the removal. Otherwise silence at Carol
  // would prove nothing.
  bob.await_event("mesh.message", {{"id", id}});
  EXPECT_EQ(bob.call("ptt.press")["ok"], true);
  bob_page->send(out_frame("not for Carol"));
  EXPECT_THAT(played(*admin_page, 1000ms), testing::ElementsAre("not for Carol"));
  EXPECT_TRUE(played(*carol_page, 200ms).empty());
  // These counts come last because count does not wait: by now Bob and the admin have received
  // everything, and Carol has had the same time.
  EXPECT_EQ(carol.count("mesh.message", {{"id", id}}), 0);
  EXPECT_EQ(carol.count("ptt.floor", {{"holder", bob.identity()}}), 0);

  const std::string later = admin.call("group.create", {{"name", "Later"}})["id"];
  EXPECT_EQ(admin.engine.error_of("offline.send", {{"conv", later}, {"body", "first"}}), "") << "its key at once";
}

TEST_F(PushToTalkEngines, AGroupTextFromABlockedMemberIsDroppedAsItsInternetCopyIs) {
  bob.call("contact.block", {{"identity", admin.identity()}, {"on", true}});
  const std::string blocked = admin.call("offline.send", {{"conv", group}, {"body", "not for Bob"}})["id"];
  // Carol receives the text, so it did go out on the mesh. Only then does its absence at Bob show
  // that the block dropped it.
  carol.await_event("mesh.message", {{"id", blocked}});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(bob.count("mesh.message", {{"id", blocked}}), 0);

  bob.call("contact.block", {{"identity", admin.identity()}, {"on", false}});
  const std::string later = admin.call("offline.send", {{"conv", group}, {"body", "for all"}})["id"];
  EXPECT_EQ(bob.await_event("mesh.message", {{"id", later}})["from"], admin.identity());
}

}  // namespace
}  // namespace tvq
