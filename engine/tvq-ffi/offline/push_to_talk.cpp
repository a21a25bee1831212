/*
 * Carries one push-to-talk channel at a time between a page on a loopback port and the members of
 * a group. What the page sends is sealed while we hold the floor and goes out through deliver,
 * both by the flood and over sessions; what members send comes in through on_packet, which
 * consults the floor and passes the holder's audio to the page. The channel is guarded by mutex_,
 * and packets are sealed under that lock but delivered after it is released. Joins and leaves run
 * on the runtime's thread, and each join starts a watchdog that ends with its channel.
 */
#include "tvq-ffi/offline/push_to_talk.hpp"

#include "tvq-ffi/event_pump.hpp"
#include "tvq-mesh/links/clock.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

using Kind = mesh::PttRecord::Kind;

// A floor that times out without any packet arriving is noticed up to this much late.
constexpr Micros watchdog_period = 250ms;
/// A "ptt.tx" every this many frames sent, beginning with the first.
constexpr std::uint64_t tx_report_interval = 50;
/// Longer than the longest turn of 20 ms frames: a member who talks on past it is not measured further.
constexpr std::size_t max_delays = 10'000;

Refusal not_joined() { return engine_error("PTT_OFF", "join a channel first"); }

// The two times may come from different devices, so a sender's clock can run ahead of ours. That
// gives 0 instead of wrapping: 1250 against 1200 is 50, 1000 against 1200 is 0.
std::uint64_t elapsed_ms(Instant now, std::uint64_t then_ms) {
  const std::uint64_t at = unix_millis(now);
  return at > then_ms ? at - then_ms : 0;
}

}  // namespace

// Ranges from 1 to 3: an ordinary member has 1, an admin on an emergency channel 1 + 1 + 1 = 3.
std::uint8_t PushToTalk::Channel::own_priority() const {
  return static_cast<std::uint8_t>(1 + (emergency ? 1 : 0) + (is_admin(own) ? 1 : 0));
}

// The same sum as own_priority, for another member, so a claim made by that rule passes uncut
// while both sides agree on who is admin.
std::uint8_t PushToTalk::Channel::priority_cap(const IdentityKey& member) const {
  return static_cast<std::uint8_t>(1 + (is_admin(member) ? 1 : 0) + (emergency ? 1 : 0));
}

// Call with mutex_ held: claims, audio and releases share the one rising seq.
Bytes PushToTalk::Channel::seal(Kind kind, std::uint64_t time_ms, std::uint8_t priority, ByteView audio) {
  return keys.seal(
      {.sender = own, .kind = kind, .seq = ++seq, .time_ms = time_ms, .priority = priority, .audio = to_bytes(audio)},
      os_random());
}

// Ends a measurement: the delays are emptied in any case, but the frame count returns to 0 only
// when a report is made.
std::optional<Json> PushToTalk::Channel::take_stats() {
  std::vector<std::uint64_t> taken = std::exchange(delays_ms, {});
  const auto stats = mesh::ptt_net_stats(taken);
  if (!stats) return std::nullopt;
  return Json{{"type", "ptt.stats"},
              {"conv", conv.hex()},
              {"frames", std::exchange(frames, 0)},
              {"netMedianMs", stats->median_ms},
              {"netP95Ms", stats->p95_ms}};
}

PushToTalk::PushToTalk(EngineHandle& engine, Flood flood) : engine_(engine), flood_(std::move(flood)) {}

// Names whoever holds the floor at the moment of the call, so call it after the floor has changed.
Json PushToTalk::floor_event(const Channel& channel, std::string_view state) {
  Json event{{"type", "ptt.floor"}, {"conv", channel.conv.hex()}, {"state", state}};
  if (state != "free" && channel.floor.holder()) event["holder"] = channel.floor.holder()->id.hex();
  return event;
}

// Needs a holder, because the priority is read from it without a check.
Json PushToTalk::taken_event(const Channel& channel) {
  Json event = floor_event(channel, "taken");
  event["mine"] = channel.floor.is_mine();
  event["prio"] = channel.floor.holder()->priority;
  return event;
}

// Shares its state with a real preemption; the reason tells them apart, and no holder is named.
Json PushToTalk::turn_limit_event(const Channel& channel) {
  return {{"type", "ptt.floor"}, {"conv", channel.conv.hex()}, {"state", "preempted"}, {"reason", "turn_limit"}};
}

Reply PushToTalk::join(const ConvId& conv, const GroupKeys& group, const IdentityKey& own, std::string_view channel,
                       bool emergency) {
  // The emergency channel "ops" becomes "!ops", a different name from the ordinary "ops", and the
  // name goes into PttChannel beside the group key.
  const std::string name = emergency ? "!" + std::string{channel} : std::string{channel};
  std::optional<Refusal> failure;
  std::uint16_t port = 0;
  std::ignore = engine_.runtime().run([&] {
    // Opened before anything is replaced, so a join that fails here leaves the channel before it
    // running.
    auto opened = LoopbackPort::open(engine_.runtime());
    if (!opened) {
      failure = Refusal{std::move(opened.error())};
      return;
    }
    opened->listen(std::bind_front(&PushToTalk::on_page_datagram, this));
    port = opened->number();
    std::uint64_t join = 0;
    {
      const std::lock_guard lock{mutex_};
      join = ++joins_;
      // Replaces the former channel whole, with its floor, counters and delays.
      channel_.emplace(Channel{.join = join,
                               .conv = conv,
                               .name = name,
                               .group_key = group.offline_key,
                               .keys = mesh::PttChannel{group.offline_key, name},
                               .floor = mesh::PttFloor{own},
                               .own = own,
                               .members = group.members,
                               .admin = group.admin,
                               .emergency = emergency});
    }
    // The port of the channel before is closed here, on the thread that reads it.
    port_ = std::move(*opened);
    spawn(engine_.runtime().io(), floor_watchdog(join));
  });
  if (failure) return *failure;
  // Neither a port nor a failure means that the runtime never ran the lambda.
  if (port == 0) return engine_stopped();
  return Json{{"port", port}, {"admin", group.admin == own}};
}

void PushToTalk::leave() {
  // On the runtime's thread, like a join, so that the two cannot interleave.
  std::ignore = engine_.runtime().run([&] {
    {
      const std::lock_guard lock{mutex_};
      // The watchdog finds no channel when it next wakes, and ends.
      channel_.reset();
    }
    port_.reset();
  });
}

// "prio" is what our own claim would carry, not the holder's priority.
Json PushToTalk::state() {
  const std::lock_guard lock{mutex_};
  if (!channel_) return {{"joined", false}};
  const auto& holder = channel_->floor.holder();
  return {{"joined", true},
          {"conv", channel_->conv.hex()},
          {"emergency", channel_->emergency},
          {"holder", holder ? Json(holder->id.hex()) : Json(nullptr)},
          {"mine", channel_->floor.is_mine()},
          {"prio", channel_->own_priority()},
          {"admin", channel_->is_admin(channel_->own)}};
}

Reply PushToTalk::press() {
  const Instant now = mesh::now();
  Outbox outbox;
  std::uint8_t priority = 0;
  {
    const std::lock_guard lock{mutex_};
    if (!channel_) return not_joined();
    priority = channel_->own_priority();
    // Being refused the floor is an ordinary answer, not a Refusal. It names the holder, so
    // request may fail only while there is one.
    if (!channel_->floor.request(priority, now)) {
      return Json{{"ok", false}, {"holder", channel_->floor.holder()->id.hex()}};
    }
    outbox = {.packet = channel_->seal(Kind::Claim, unix_millis(now), priority, {}),
              .members = channel_->members,
              .own = channel_->own,
              .events = {taken_event(*channel_)}};
  }
  deliver(std::move(outbox));
  return Json{{"ok", true}, {"prio", priority}};
}

// Without the floor the outbox stays empty: nothing is sent, and the reply is the same.
Reply PushToTalk::release() {
  const Instant now = mesh::now();
  Outbox outbox;
  {
    const std::lock_guard lock{mutex_};
    if (!channel_) return not_joined();
    if (channel_->floor.release()) {
      outbox = {.packet = channel_->seal(Kind::Release, unix_millis(now), 0, {}),
                .members = channel_->members,
                .own = channel_->own,
                .events = {floor_event(*channel_, "free")}};
    }
  }
  deliver(std::move(outbox));
  return Json::object();
}

void PushToTalk::update(const std::map<ConvId, GroupKeys>& groups) {
  const std::lock_guard lock{mutex_};
  if (!channel_) return;
  const auto group = groups.find(channel_->conv);
  // A group that is not in the map leaves the channel as it was.
  if (group == groups.end()) return;
  channel_->members = group->second.members;
  channel_->admin = group->second.admin;
  // A new epoch's key: whoever has left the group hears no more.
  if (!(group->second.offline_key == channel_->group_key)) {
    channel_->group_key = group->second.offline_key;
    // Only the keys are built anew; the floor, seq and the counters carry on.
    channel_->keys = mesh::PttChannel{channel_->group_key, channel_->name};
  }
}

void PushToTalk::on_page_datagram(const SocketAddress& from, ByteView datagram) {
  if (!from.ip.unmapped().is_loopback()) return;
  const auto frame = mesh::PttOutFrame::parse(datagram);
  if (!frame) return;
  const Instant now = mesh::now();
  Outbox outbox;
  {
    const std::lock_guard lock{mutex_};
    if (!channel_ || !port_) return;
    // Done before the floor is checked, so a page that only listens is known as well, and one that
    // comes back on another port is followed from its first valid frame.
    port_->set_page(from);
    Channel& channel = *channel_;
    if (!channel.floor.is_mine()) {
      // Nine bytes only tell where the page listens.
      if (frame->audio.size() > 0) ++channel.dropped;
      return;
    }
    // Tested before the count rises, so the reports come with frames 1, 51, 101 and so on.
    if (channel.sent % tx_report_interval == 0) {
      engine_.events().send(json::dump(Json{{"type", "ptt.tx"},
                                            {"conv", channel.conv.hex()},
                                            {"sent", channel.sent + 1},
                                            {"dropped", channel.dropped},
                                            {"members", channel.members.size()}}));
    }
    ++channel.sent;
    // Sealed before the turn limit is checked, so the frame that meets the limit still goes out.
    // It carries the page's capture time, from which receivers measure the delay.
    outbox = {.packet = channel.seal(Kind::Audio, frame->captured_ms, channel.own_priority(), frame->audio),
              .members = channel.members,
              .own = channel.own,
              .events = {}};
    // The others free the floor once they stop hearing us.
    if (channel.floor.check_timeout(now) == mesh::FloorOutcome::TurnLimit) {
      outbox.events.push_back(turn_limit_event(channel));
    }
  }
  deliver(std::move(outbox));
}

void PushToTalk::on_packet(ByteView packet) {
  const Instant now = mesh::now();
  std::vector<Json> events;
  {
    const std::lock_guard lock{mutex_};
    if (!channel_) return;
    Channel& channel = *channel_;
    auto record = channel.keys.open_fresh(packet, now);
    if (!record) return;
    // Our own identity passes even if the list lacks it, and an empty list admits every sender
    // whose packet opens.
    if (record->sender != channel.own && !channel.members.empty() &&
        std::ranges::find(channel.members, record->sender) == channel.members.end()) {
      return;
    }
    // Must precede on_remote, which would otherwise weigh the priority that the sender chose: a 3
    // from a plain member of an ordinary channel is cut to 1.
    record->priority = std::min(record->priority, channel.priority_cap(record->sender));
    switch (channel.floor.on_remote(*record, now)) {
      case mesh::FloorOutcome::Taken:
        events.push_back(taken_event(channel));
        break;
      case mesh::FloorOutcome::Preempted:
        events.push_back(floor_event(channel, "preempted"));
        break;
      case mesh::FloorOutcome::Freed:
        events.push_back(floor_event(channel, "free"));
        break;
      case mesh::FloorOutcome::TurnLimit:
      case mesh::FloorOutcome::Nothing:
        break;
    }
    // Asked after on_remote, so a record that has just won the floor is heard, while audio from
    // anyone but the holder is discarded.
    if (record->kind == Kind::Audio && channel.floor.is_held_by(record->sender)) {
      ++channel.frames;
      // Past max_delays frames are still counted and played: a turn of 10,050 reports them all but
      // measures 10,000.
      if (channel.delays_ms.size() < max_delays) channel.delays_ms.push_back(elapsed_ms(now, record->time_ms));
      if (port_) port_->send(mesh::ptt_in_frame(*record));
    }
    // A turn whose Release never arrives gets its report from the watchdog instead.
    if (record->kind == Kind::Release) {
      if (auto stats = channel.take_stats()) events.push_back(std::move(*stats));
    }
  }
  for (const Json& event : events) engine_.events().send(json::dump(event));
}

Task<> PushToTalk::floor_watchdog(std::uint64_t join) {
  for (;;) {
    co_await sleep_for(watchdog_period);
    std::vector<Json> events;
    {
      const std::lock_guard lock{mutex_};
      // A leave and a new join may both fit into one sleep; the number then differs, and only the
      // newer watchdog goes on.
      if (!channel_ || channel_->join != join) co_return;
      switch (channel_->floor.check_timeout(mesh::now())) {
        case mesh::FloorOutcome::Freed: {
          auto stats = channel_->take_stats();
          events.push_back(floor_event(*channel_, "free"));
          if (stats) events.push_back(std::move(*stats));
          break;
        }
        case mesh::FloorOutcome::TurnLimit:
          events.push_back(turn_limit_event(*channel_));
          break;
        default:
          break;
      }
    }
    for (const Json& event : events) engine_.events().send(json::dump(event));
  }
}

// Call without mutex_. The outbox holds copies, so a later change of members does not touch it.
void PushToTalk::deliver(Outbox outbox) {
  if (outbox.packet) {
    flood_(*outbox.packet);
    std::erase(outbox.members, outbox.own);
    Bytes datagram = concat(std::array{push_to_talk_marker}, *outbox.packet);
    // Sessions are reached on the engine task, after this call may have returned, so the lambda
    // owns its members and datagram.
    engine_.post([members = std::move(outbox.members), datagram = std::move(datagram)](Client& client, Instant) {
      for (const IdentityKey& member : members) client.sessions.send_datagram(member, channel::call_media, datagram);
    });
  }
  for (const Json& event : outbox.events) engine_.events().send(json::dump(event));
}

}  // namespace tvq::ffi
