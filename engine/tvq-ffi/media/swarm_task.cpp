/*
 * Runs a swarm member for each meeting and feeds it from three sides: datagrams from the page,
 * messages from peers, and a timer that is set again after each tick. All three post their work to
 * the engine and end in `flush`, which passes on what the member has queued for peers and page. A
 * generation number ties the page's reader and the timer to the swarm they were made for, so those
 * of a closed or replaced swarm find no match and stop.
 */
#include "tvq-ffi/media/swarm_task.hpp"

#include <asio/steady_timer.hpp>

#include "tvq-call/swarm/wire.hpp"
#include "tvq-ffi/event_pump.hpp"
#include "tvq-ffi/media/media_clock.hpp"
#include "tvq/client/client.hpp"
#include "tvq/runtime/runtime.hpp"

namespace tvq::ffi {
namespace {

/// Adds the time until it goes to the counter.
class BusyTimer {
 public:
  explicit BusyTimer(std::uint64_t& counter) : counter_(counter) {}
  // A copy would add the same span twice.
  BusyTimer(const BusyTimer&) = delete;
  BusyTimer& operator=(const BusyTimer&) = delete;
  ~BusyTimer() {
    const auto spent = std::chrono::steady_clock::now() - start_;
    counter_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  }

 private:
  // Lies inside the `Running` being timed, so that swarm must not be erased while the timer lives.
  std::uint64_t& counter_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

SwarmTasks::SwarmTasks(EngineHandle& engine) : engine_(engine) {
  engine.runtime().post([this] { engine_.pump().add_route(std::bind_front(&SwarmTasks::route, this)); });
}

Result<std::uint16_t> SwarmTasks::open(call::SwarmOptions options) {
  TVQ_TRY(port, LoopbackPort::open(engine_.runtime()));
  const std::string meeting = options.meeting_id;
  auto running = std::make_unique<Running>(call::SwarmMember(options, media_now()), std::move(port));
  // Numbers are shared by all meetings and not used again. If a meeting with generation 1 is
  // closed and opened as 2, a timer still holding 1 returns without setting another.
  running->generation = ++generations_;
  running->port.listen([this, meeting, generation = running->generation](const SocketAddress& from, ByteView datagram) {
    if (!from.ip.is_loopback()) return;
    // The bytes are copied because the work runs later, when the view may no longer hold.
    engine_.post(
        [this, meeting, generation, from, data = Bytes(datagram.begin(), datagram.end())](Client& client, Instant) {
          const auto found = swarms_.find(meeting);
          if (found == swarms_.end() || found->second->generation != generation) return;
          Running& swarm = *found->second;
          const BusyTimer busy{swarm.busy_ns};
          // The view bridge's one-byte hello is enough to say where the page is.
          swarm.port.set_page(from);
          if (data.size() > 1) swarm.member.on_page_datagram(media_now(), data);
          flush(client, swarm);
        });
  });
  // Read before the move below, which leaves `running` null.
  const std::uint16_t number = running->port.number();
  swarms_.insert_or_assign(meeting, std::move(running));
  schedule(meeting, generations_);
  return number;
}

call::SwarmMember* SwarmTasks::member(const std::string& meeting) {
  const auto found = swarms_.find(meeting);
  return found == swarms_.end() ? nullptr : &found->second->member;
}

void SwarmTasks::schedule(std::string meeting, std::uint64_t generation) {
  // The handler holds the timer, which would otherwise be destroyed, and so cancelled, when this
  // function returns.
  auto timer = std::make_shared<asio::steady_timer>(engine_.runtime().io(), call::SwarmMember::tick_interval);
  timer->async_wait([this, timer, meeting = std::move(meeting), generation](std::error_code error) {
    if (error) return;
    engine_.post([this, meeting, generation](Client& client, Instant) {
      const auto found = swarms_.find(meeting);
      if (found == swarms_.end() || found->second->generation != generation) return;
      const BusyTimer busy{found->second->busy_ns};
      found->second->member.tick(media_now());
      flush(client, *found->second);
      // Set only after the tick's work is done, so ticks do not pile up when the engine is slow.
      schedule(meeting, generation);
    });
  });
}

std::uint64_t SwarmTasks::busy_ns(const std::string& meeting) const {
  const auto found = swarms_.find(meeting);
  return found == swarms_.end() ? 0 : found->second->busy_ns;
}

void SwarmTasks::flush(Client& client, const std::string& meeting) {
  if (const auto found = swarms_.find(meeting); found != swarms_.end()) flush(client, *found->second);
}

void SwarmTasks::flush(Client& client, Running& running) {
  const auto send = [&](const std::vector<call::SwarmSend>& sends) {
    for (const call::SwarmSend& item : sends) client.sessions.send_app_packet(item.peer, item.message, item.reliable);
  };
  send(running.member.take_sends());
  if (running.member.has_pieces()) {
    // The callback gives the bytes a peer has yet to acknowledge. A peer without a connection
    // gives none and not 0, which would look like an idle link.
    send(running.member.release_pieces(media_now(), [&](const IdentityKey& peer) -> std::optional<std::size_t> {
      const Connection* connection = client.sessions.peer_connection(peer);
      if (connection == nullptr) return std::nullopt;
      return static_cast<std::size_t>(connection->unacked(stream::app_packets));
    }));
  }
  for (const Bytes& chunk : running.member.take_view_chunks()) running.port.send(chunk);
}

bool SwarmTasks::route(const EngineEvent& event) {
  const auto* packet = std::get_if<event::Meet>(&event);
  // The emptiness test must come before the look at the first byte, which tells swarm packets from
  // other meeting packets.
  if (packet == nullptr || packet->data.empty() || packet->data[0] != call::swarm_version) return false;
  engine_.post([this, peer = packet->peer, data = packet->data](Client& client, Instant) {
    if (swarms_.empty()) return;
    // The swarm is found by the sender, not by a meeting name: the first one that knows the peer,
    // or else the first in the map.
    auto found = std::ranges::find_if(swarms_, [&](const auto& entry) { return entry.second->member.knows(peer); });
    if (found == swarms_.end()) found = swarms_.begin();
    const BusyTimer busy{found->second->busy_ns};
    found->second->member.on_message(media_now(), peer, data);
    flush(client, *found->second);
  });
  return true;
}

}  // namespace tvq::ffi
