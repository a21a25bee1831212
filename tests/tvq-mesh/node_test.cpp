/*
 * Runs whole MeshNodes against each other in memory, without sockets or real time. Mesh keeps the
 * nodes, a table that maps each end of a link to its opposite, and a clock that stands still
 * unless a test moves it. A frame that a node puts out is looked up in the table and handed
 * straight to the node at the other end, and settle repeats this until no node has more to send.
 * What the nodes report collects in each peer's events. Some tests bypass the table and feed a
 * node by hand, on link ids that it does not list.
 */
#include "mesh_fixture.hpp"

namespace tvq::mesh {
namespace {

using namespace test;

/// Nodes joined by links that deliver at once, on a clock that the test turns.
class Mesh {
 public:
  struct Peer {
    Person person;
    std::unique_ptr<MeshNode> node;
    std::vector<MeshEvent> events;
  };

  Peer& add(Person person, MeshNodeConfig config = {}) {
    // Held by pointer, because the link table and the tests keep the addresses of peers while more
    // are added.
    auto& peer = *peers_.emplace_back(std::make_unique<Peer>(std::move(person)));
    restart(peer, config);
    return peer;
  }

  /// A new node that knows the same keys, and nothing else.
  void restart(Peer& peer, MeshNodeConfig config = {}) {
    for (auto link = ends_.begin(); link != ends_.end();)
      link = link->first.first == &peer ? ends_.erase(link) : ++link;
    // Events gathered so far stay with the peer, so a test that expects none after a restart needs
    // a peer that had none before it.
    peer.node = std::make_unique<MeshNode>(config, random_);
    peer.node->set_keys(peer.person.keys, now);
  }

  void link(Peer& one, Peer& other) {
    // Each end has an id of its own from one counter, so the two nodes know the same link by
    // different numbers.
    const LinkId at_one{++last_link_};
    const LinkId at_other{++last_link_};
    // Both entries must stand before settle, since deliver drops a frame whose link is not in the
    // table.
    ends_[{&one, at_one}] = {&other, at_other};
    ends_[{&other, at_other}] = {&one, at_one};
    one.node->add_link(at_one, now);
    other.node->add_link(at_other, now);
    settle();
  }

  void unlink(Peer& one, Peer& other) {
    for (auto end = ends_.begin(); end != ends_.end();) {
      // A link has two entries, one seen from each side. Both match, so each node forgets its own
      // end.
      const bool between = (end->first.first == &one && end->second.first == &other) ||
                           (end->first.first == &other && end->second.first == &one);
      if (between) end->first.first->node->forget_link(end->first.second);
      end = between ? ends_.erase(end) : ++end;
    }
  }

  /// Delivers frames until none are left. Whatever was taken counts as written once the node has run dry.
  void settle() {
    for (bool moved = true; moved;) {
      moved = false;
      // The call stands before `moved` on purpose. The other way round, `||` would skip the
      // remaining peers as soon as one had moved a frame.
      for (const auto& peer : peers_) moved = deliver(*peer) || moved;
    }
  }

  Instant now = start_time;
  std::map<const Peer*, std::size_t> bundle_frames;

 private:
  bool deliver(Peer& peer) {
    bool moved = false;
    const auto drain = [&] {
      for (; auto outgoing = peer.node->poll_frame(); moved = true) {
        if (std::holds_alternative<frame::Bundle>(outgoing->frame)) ++bundle_frames[&peer];
        const auto end = ends_.find({&peer, outgoing->link});
        if (end != ends_.end()) end->second.first->node->handle_frame(end->second.second, outgoing->frame, now);
      }
    };
    drain();
    for (const auto& [end, _] : ends_) {
      // An empty backlog tells the node that all it handed over has been written. It may then
      // offer the next part of what it holds, which the second drain collects.
      if (end.first == &peer) peer.node->set_backlog(end.second, {});
    }
    drain();
    while (auto event = peer.node->poll_event()) peer.events.push_back(std::move(*event));
    return moved;
  }

  SeededRandom random_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::map<std::pair<Peer*, LinkId>, std::pair<Peer*, LinkId>> ends_;
  std::uint64_t last_link_ = 0;
};

template <class Event>
std::vector<Event> events_of(const Mesh::Peer& peer) {
  std::vector<Event> found;
  for (const MeshEvent& event : peer.events) {
    if (const auto* wanted = std::get_if<Event>(&event)) found.push_back(*wanted);
  }
  return found;
}

class MeshNodeTest : public testing::Test {
 protected:
  MeshNodeTest() {
    Person a{1};
    Person b{2};
    // The keys are shared before the persons are moved into the mesh, where each node is given its
    // own. The carrier has none.
    pair(a, b, 10);
    alice = &mesh.add(std::move(a));
    bob = &mesh.add(std::move(b));
    carrier = &mesh.add(Person{3});
  }

  BundleId send(Mesh::Peer& from, const Mesh::Peer& to, std::size_t size = 20) {
    auto id = from.node->send_bundle(to.person.id(), from.person.signing, Bytes(size, std::uint8_t{1}), mesh.now, 24h);
    EXPECT_TRUE(id);
    // By the time the id is returned, the bundle and all that followed from it have crossed the
    // links that are up.
    mesh.settle();
    return id.value_or(BundleId{});
  }

  Mesh mesh;
  Mesh::Peer* alice = nullptr;
  Mesh::Peer* bob = nullptr;
  Mesh::Peer* carrier = nullptr;
};

TEST_F(MeshNodeTest, ACarrierTakesABundleAcrossAndDropsItOnceAcknowledged) {
  mesh.link(*alice, *carrier);
  const BundleId id = send(*alice, *bob);
  EXPECT_EQ(carrier->node->stats().held, 1);
  mesh.unlink(*alice, *carrier);

  mesh.link(*carrier, *bob);
  const auto delivered = events_of<event::Delivered>(*bob);
  ASSERT_EQ(delivered.size(), 1);
  EXPECT_EQ(delivered[0].id, id);
  EXPECT_EQ(delivered[0].sender, alice->person.id());
  EXPECT_EQ(delivered[0].hops, 2) << "one for the carrier, one for Bob";
  EXPECT_EQ(carrier->node->stats().held, 0) << "the ack settles the carried copy";
  mesh.unlink(*carrier, *bob);

  // Alice sends nothing here. Joining the link is enough for the carrier to pass on the
  // acknowledgement.
  mesh.link(*alice, *carrier);
  EXPECT_THAT(events_of<event::Receipt>(*alice), testing::ElementsAre(testing::Field(&event::Receipt::id, id)));
  EXPECT_EQ(alice->node->stats().held, 0);

  mesh.link(*carrier, *bob);
  EXPECT_EQ(events_of<event::Delivered>(*bob).size(), 1);
}

TEST_F(MeshNodeTest, ASenderHandedBackItsOwnBundleNeitherReadsNorAcknowledgesIt) {
  mesh.link(*alice, *carrier);
  send(*alice, *bob);
  mesh.unlink(*alice, *carrier);
  // The new node no longer knows what it sent, but it holds the same pairwise key as Bob, so the
  // key alone would let it open the bundle. An ack from it would make the carrier drop the copy
  // before Bob had it.
  mesh.restart(*alice);
  mesh.link(*alice, *carrier);
  EXPECT_TRUE(alice->events.empty());
  EXPECT_EQ(carrier->node->stats().held, 1) << "no ack reached the carrier";

  mesh.unlink(*alice, *carrier);
  mesh.link(*carrier, *bob);
  EXPECT_EQ(events_of<event::Delivered>(*bob).size(), 1);
  EXPECT_EQ(carrier->node->stats().held, 0);
}

TEST_F(MeshNodeTest, APairwiseBundleMustComeFromTheContactWhoseKeyOpensIt) {
  // Mallory shares a key with Bob, and seals with it a bundle that claims to be Alice's.
  Person mallory{4};
  pair(mallory, bob->person, 11);
  auto& forger = mesh.add(mallory);
  // pair changed the person's list, which the running node was given earlier, so Bob's node has to
  // be handed the keys again.
  bob->node->set_keys(bob->person.keys, mesh.now);
  SeededRandom random{7};
  // The key is the one Mallory shares with Bob, so the bundle opens. The signature is Alice's, and
  // that mismatch is what Bob's node must notice.
  const auto forged = MeshBundle::seal(mallory.keys.back(), alice->person.signing, bytes_of("pay me"), mesh.now,
                                       {.lifetime_s = 3600, .hop_limit = 12, .copies = 8}, random);
  ASSERT_TRUE(forged);
  // An id that the mesh's table does not list, so Bob's replies stay in his queue for the test to
  // look at.
  const LinkId from_forger{100};
  bob->node->add_link(from_forger, mesh.now);
  bob->node->handle_frame(from_forger, frame::Summary{}, mesh.now);
  // Empties the queue, so that any frame found after the forged bundle would be an answer to it.
  while (bob->node->poll_frame()) {
  }
  bob->node->handle_frame(from_forger, frame::Bundle{forged->encode()}, mesh.now);
  EXPECT_FALSE(bob->node->poll_frame()) << "no ack";
  EXPECT_FALSE(bob->node->poll_event());
  EXPECT_EQ(bob->node->stats().delivered, 0);
  // Forgotten before the mesh takes over, which would drop what Bob sends on this link.
  bob->node->forget_link(from_forger);

  mesh.link(forger, *bob);
  // Through a link, too, and Mallory's own messages still arrive.
  ASSERT_TRUE(forger.node->send_bundle(bob->person.id(), mallory.signing, bytes_of("hi"), mesh.now, 1h));
  mesh.settle();
  const auto delivered = events_of<event::Delivered>(*bob);
  ASSERT_EQ(delivered.size(), 1);
  EXPECT_EQ(delivered[0].sender, mallory.id());
}

TEST_F(MeshNodeTest, ABacklogIsOfferedInStepsThatResumeWhereTheyStopped) {
  constexpr std::size_t count = 120;
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(alice->node->send_bundle(bob->person.id(), alice->person.signing,
                                         Bytes(MeshBundle::max_data_size, std::uint8_t{2}), mesh.now, 24h));
  }
  const LinkId at_alice{900};
  alice->node->add_link(at_alice, mesh.now);
  alice->node->handle_frame(at_alice, frame::Summary{.wanted = {}}, mesh.now);
  // Offered at once, this backlog would be more than a link takes.
  std::size_t bytes = 0;
  std::size_t frames = 0;
  // Nobody reports a written backlog here, so the node has to stop by itself, below the limits,
  // although most of the 120 bundles are still waiting.
  while (auto frame = alice->node->poll_frame()) {
    bytes += encode_mesh_frame(frame->frame).size();
    ++frames;
  }
  EXPECT_LT(bytes, max_backlog.bytes);
  EXPECT_LT(frames, max_backlog.frames);
  EXPECT_GT(frames, 1);
  alice->node->forget_link(at_alice);

  mesh.link(*alice, *bob);
  // link has already settled, so the backlog has crossed. Another exchange of summaries must not
  // make any bundle cross again.
  alice->node->broadcast_summary();
  bob->node->broadcast_summary();
  mesh.settle();
  EXPECT_EQ(events_of<event::Delivered>(*bob).size(), count);
  EXPECT_EQ(bob->node->stats().duplicates, 0) << "every bundle crossed once";
  EXPECT_EQ(events_of<event::Receipt>(*alice).size(), count);
}

TEST_F(MeshNodeTest, SilentLinksAreProbedThenGivenUp) {
  const LinkId id{1};
  alice->node->add_link(id, mesh.now);
  // Discards what adding the link queued, so that just the frames from the ticks are counted.
  while (alice->node->poll_frame()) {
  }
  std::size_t pings = 0;
  for (int second = 1; second <= 44; ++second) {
    // No frame is ever handed in, so the silence grows with each tick. One ping goes out within 44
    // seconds, the link still stands then, and the tick at 45 gives it up.
    alice->node->tick(mesh.now + std::chrono::seconds{second});
    while (auto frame = alice->node->poll_frame()) pings += std::holds_alternative<frame::Ping>(frame->frame);
  }
  EXPECT_EQ(pings, 1);
  EXPECT_FALSE(alice->node->poll_dead_link());
  alice->node->tick(mesh.now + 45s);
  EXPECT_EQ(alice->node->poll_dead_link(), id);
}

}  // namespace
}  // namespace tvq::mesh
