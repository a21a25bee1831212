/*
 * Drives an edge node, which does no networking of its own here: timer ticks, peer frames and
 * closed sessions go in, and after each of them `step` takes out what the node has queued. Frames
 * go to the client's sessions, news to the host, and links and stage to the meeting's media plane.
 * Work on the node is posted to the engine task, and each posted call looks at `node_` again,
 * since the node may have been closed while the call was waiting.
 */
#include "tvq-ffi/media/edge_task.hpp"

#include <asio/steady_timer.hpp>

#include "tvq-ffi/event_pump.hpp"
#include "tvq-ffi/media/media_clock.hpp"
#include "tvq-ffi/media/meet_media.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/hex.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/runtime/runtime.hpp"

namespace tvq::ffi {
namespace {

// Two hex digits make a byte, so a 32-byte id would need a name of exactly 64 digits. Any other
// name gives no id, and callers then skip that peer.
std::optional<IdentityKey> id_of(const call::PeerName& name) {
  IdentityKey id;
  if (name.size() != 2 * id.size() || !hex::decode_into(name, id)) return std::nullopt;
  return id;
}

Json render(const call::EdgeEvent& event) {
  return std::visit(
      [](const auto& e) -> Json {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, call::edge_event::Welcomed>) {
          return {{"type", "edge"},   {"event", "welcomed"}, {"parent", e.parent}, {"low", e.low},
                  {"depth", e.depth}, {"hops", e.hops},      {"bytes", e.bytes}};
        } else if constexpr (std::is_same_v<Event, call::edge_event::Failover>) {
          return {{"type", "edge"}, {"event", "failover"}, {"dead", e.dead}};
        } else if constexpr (std::is_same_v<Event, call::edge_event::Lost>) {
          return {{"type", "edge"}, {"event", "lost"}};
        } else {
          return {{"type", "edge"}, {"event", "invited"}};
        }
      },
      event);
}

}  // namespace

EdgeTask::EdgeTask(EngineHandle& engine) : engine_(engine) {
  engine.runtime().post([this] { engine_.pump().add_route(std::bind_front(&EdgeTask::route, this)); });
}

void EdgeTask::open(call::EdgeConfig config) {
  // The old node, if any, is destroyed here without `leave`. Raising the generation below ends its
  // timer chain, so that two chains never tick the new node.
  node_ = std::make_unique<call::EdgeNode>(std::move(config), media_now(), os_random());
  schedule(++generation_);
}

void EdgeTask::close(Client& client, Instant now) {
  if (!node_) return;
  // `leave` comes before `step`, and `step` before the reset: the farewell is among the node's
  // outputs and would be lost with it.
  node_->leave();
  step(client, now);
  node_.reset();
  ++generation_;
}

void EdgeTask::schedule(std::uint64_t generation) {
  auto timer = std::make_shared<asio::steady_timer>(engine_.runtime().io(), call::EdgeNode::tick_interval);
  // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled, when
  // this method returns.
  timer->async_wait([this, timer, generation](std::error_code error) {
    if (error || generation != generation_) return;
    engine_.post([this, generation](Client& client, Instant now) {
      // Checked a second time because the node may be closed or replaced between the timer's end
      // and this call. The next wait starts only after the tick, so ticks of one node cannot pile
      // up.
      if (generation != generation_ || !node_) return;
      tick(client, now);
      schedule(generation);
    });
  });
}

void EdgeTask::feed_plane(Client& client, Instant now) {
  if (!node_) return;
  node_->report_again();
  step(client, now);
}

void EdgeTask::tick(Client& client, Instant now) {
  const Instant at = media_now();
  const auto steady = std::chrono::steady_clock::now();
  // The plane stamps its times with the steady clock, the node counts in `media_now`. Only the age
  // carries over: media heard 300 ms ago on the steady clock becomes `at` minus 300 ms.
  const auto on_node_clock = [&](std::chrono::steady_clock::time_point then) {
    return at - std::chrono::duration_cast<Micros>(steady - then);
  };
  // The parent's media count as much as its control frames; the children hear from the node while none reach them.
  if (call::MeetPlane* plane = engine_.service<MeetMedia>().plane()) {
    if (const auto parent = node_->parent()) {
      const auto id = id_of(*parent);
      if (const auto heard = id ? plane->last_heard(*id) : std::nullopt) node_->on_parent_media(on_node_clock(*heard));
    }
    for (const call::PeerName& child : node_->children()) {
      const auto id = id_of(child);
      if (const auto sent = id ? plane->last_sent(*id) : std::nullopt)
        node_->on_media_sent(child, on_node_clock(*sent));
    }
    for (const auto& [epoch, opened] : plane->stage_epochs_opened()) node_->on_epoch_used(epoch, on_node_clock(opened));
  }
  // The tick follows the reports above, so the node judges its links with the latest media times
  // in hand.
  node_->tick(at);
  step(client, now);
}

void EdgeTask::step(Client& client, Instant now) {
  if (!node_) return;
  call::MeetPlane* plane = engine_.service<MeetMedia>().plane();
  for (call::EdgeOutput& output : node_->take_outgoing()) {
    if (auto* send = std::get_if<call::edge_output::Send>(&output)) {
      const auto id = id_of(send->peer);
      // When the packet cannot be sent, the peer's address is looked up instead. This frame is not
      // kept for a retry here.
      if (id && !client.sessions.send_app_packet(*id, send->frame, true)) {
        client.rendezvous.lookup_contact_rendezvous(now, *id);
      }
    } else if (const auto* warm = std::get_if<call::edge_output::Warm>(&output)) {
      const auto id = id_of(warm->peer);
      if (id && !client.sessions.has_connection(*id)) client.rendezvous.lookup_contact_rendezvous(now, *id);
    } else if (const auto* event = std::get_if<call::EdgeEvent>(&output)) {
      // An event is news only when it happens: without a sink it is dropped, not kept for later.
      if (engine_.events().has_sink()) engine_.events().send(json::dump(render(*event)));
    } else if (const auto* links = std::get_if<call::edge_output::Links>(&output)) {
      // Without a plane, links and stage are dropped; `feed_plane` has the node report them again.
      if (plane != nullptr) plane->set_tree_peers(call::tree_media_peers(*links));
    } else if (const auto* stage = std::get_if<call::edge_output::Stage>(&output)) {
      if (plane != nullptr) plane->set_stage(*stage);
    }
  }
}

bool EdgeTask::route(const EngineEvent& event) {
  if (!node_) return false;
  if (const auto* packet = std::get_if<event::Meet>(&event)) {
    if (packet->data.empty() || packet->data[0] != call::edge_frame_type) return false;
    // The call runs later, so it takes copies of the peer and the data rather than a reference to
    // the event.
    engine_.post([this, peer = packet->peer, data = packet->data](Client& client, Instant now) {
      if (!node_) return;
      node_->on_message(media_now(), peer.hex(), data);
      step(client, now);
    });
    return true;
  }
  if (const auto* gone = std::get_if<event::Disconnected>(&event)) {
    engine_.post([this, peer = gone->identity](Client& client, Instant now) {
      if (!node_) return;
      node_->on_link_closed(media_now(), peer.hex());
      step(client, now);
    });
  }
  // A disconnect is not consumed, so later routes and the host hear of it too.
  return false;
}

}  // namespace tvq::ffi
