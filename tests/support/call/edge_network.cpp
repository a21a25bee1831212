/*
 * Runs edge nodes on a simulated clock, where messages, ticks and frames are all actions on one
 * timeline, so time passes only while run_for runs. A node's output stays queued in it until
 * carry_out drains it, which is why joining, leaving, feeding, ticking and message delivery all
 * end in carry_out. Frames take a separate path: on_frame passes them down the child links that
 * carry_out last stored for the member.
 */
#include "support/call/edge_network.hpp"

#include <fmt/format.h>

#include "support/call/signing.hpp"
#include "tvq/foundation/overloaded.hpp"

namespace tvq::test {

using namespace call;

EdgeNetwork::EdgeNetwork(std::size_t cores, double core_upload_kbps) {
  for (std::size_t i = 0; i < cores; ++i) {
    Member& core = add({.upload_kbps = core_upload_kbps, .super_relay = true, .core = true});
    cores_.push_back(core.name);
    timeline_.every(frame_interval, [this, &core] {
      if (core.alive && !muted_) on_frame(core, now());
      return core.alive;
    });
  }
  // The same identity's public key goes into each config in add, so this card is signed by the
  // host that the nodes were told of. Feeding waits until the loop is done because feed gives a
  // core the names of all the others.
  const CallIdentity host = call_identity(1);
  feed(signed_card(host, stage_of(host, 1)), {{1, {{0, base_key(1)}}}});
}

EdgeNetwork::Member& EdgeNetwork::add_viewer(EdgeConfig config) {
  Member& viewer = add(std::move(config));
  PeerNames entries = cores_;
  random_.shuffle(entries);
  viewer.node.join(now(), entries);
  carry_out(viewer);
  return viewer;
}

void EdgeNetwork::leave(Member& member) {
  member.node.leave();
  // The node's parting messages must be collected before the member counts as dead. They still
  // arrive, since delivery checks the receiver and not the sender.
  carry_out(member);
  member.alive = false;
}

void EdgeNetwork::feed(const StageCard& card, const KeySets& keys) {
  for (const PeerName& name : cores_) {
    PeerNames others = cores_;
    std::erase(others, name);
    member(name).node.set_source(card, {}, keys, others);
    carry_out(member(name));
  }
}

EdgeNetwork::Member& EdgeNetwork::add(EdgeConfig config) {
  // The id is the member's index padded to 64 digits, so the third member ends in 2 and member()
  // can turn the name back into the index. It must be taken before the member is added.
  config.id = fmt::format("{:064}", members_.size());
  config.meeting_id = meeting;
  config.invite_host_id = fmt::format("{:064}", 0);
  config.invite_host_sig_pub = call_identity(1).public_key();
  Member& added = members_.emplace_back(Member{.name = config.id,
                                               .node = EdgeNode(config, now(), random_),
                                               .latency = 5ms + from_millis(random_.below(30)),
                                               .joined = now(),
                                               .core = config.core});
  // The action holds a reference into members_, which stays valid because adding at the end of a
  // deque moves no element. The timer ends itself at the first tick after the member dies.
  timeline_.every(EdgeNode::tick_interval, [this, &added] {
    if (added.alive) tick(added);
    return added.alive;
  });
  return added;
}

void EdgeNetwork::tick(Member& member) {
  if (member.first_frame) member.node.on_parent_media(member.last_frame);
  member.node.tick(now());
  carry_out(member);
}

void EdgeNetwork::carry_out(Member& from) {
  const auto send = [&](edge_output::Send& output) {
    Member& to = member(output.peer);
    timeline_.after(from.latency + to.latency, [this, &from, &to, frame = std::move(output.frame)] {
      // Checked on arrival, so a message under way is lost if its receiver dies meanwhile. With
      // latencies of 7 ms and 20 ms it arrives after 27 ms.
      if (!to.alive) return;
      to.node.on_message(now(), from.name, frame);
      carry_out(to);
    });
  };
  for (EdgeOutput& output : from.node.take_outgoing()) {
    std::visit(Overloaded{send, [&](edge_output::Links& links) { from.links = links; },
                          [&](edge_output::Stage& stage) { from.stage = stage; }, [](const auto&) {}},
               output);
  }
}

void EdgeNetwork::on_frame(Member& at, Instant sent) {
  // A frame is known by the time it left the core. One that is no newer than the last, such as a
  // second copy through another parent, is neither counted nor passed on.
  if (sent <= at.last_frame_sent) return;
  if (!at.first_frame) {
    at.first_frame = now();
  } else if (now() - at.last_frame > 4 * frame_interval) {
    at.stalls.push_back(now() - at.last_frame);
  }
  at.last_frame = now();
  at.last_frame_sent = sent;
  if (at.withholds) return;

  for (const auto& [name, slot] : at.links.children) {
    at.node.on_media_sent(name, now());
    Member& child = member(name);
    timeline_.after(at.latency + child.latency, [this, &at, &child, sent] {
      // A frame still under way from a former parent is dropped once the child has changed its
      // link.
      if (child.alive && child.links.parent == at.name) on_frame(child, sent);
    });
  }
}

}  // namespace tvq::test
