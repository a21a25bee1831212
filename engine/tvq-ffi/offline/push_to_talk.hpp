#pragma once

#include <mutex>

#include "tvq-ffi/media/relays.hpp"
#include "tvq-ffi/methods/method.hpp"
#include "tvq-mesh/ptt.hpp"
#include "tvq/client/offline_keys.hpp"
#include "tvq/runtime/tasks.hpp"

namespace tvq::ffi {

/// A group's walkie-talkie channel: one member talks at a time, the others hear at once. The page sends encoded audio
/// frames to a loopback port and plays what comes back from it; the packets go to the other members over the local
/// mesh and over live sessions both, and each is played once, whichever way came first.
///
/// Requests come on threads of their own; the page's frames and the members' packets on the runtime's thread. They
/// meet under one lock, which nothing holds while it waits.
class PushToTalk {
 public:
  /// Hands a packet to the local mesh, when it runs. It must not wait.
  using Flood = std::function<void(Bytes packet)>;

  static constexpr std::string_view default_channel = "umum";

  PushToTalk(EngineHandle& engine, Flood flood);

  /// Replaces any channel joined before. The answer holds the loopback port.
  Reply join(const ConvId& conv, const GroupKeys& group, const IdentityKey& own, std::string_view channel,
             bool emergency);
  void leave();
  Reply press();
  Reply release();
  [[nodiscard]] Json state();

  /// Follows the group of the joined channel to its new members and keys.
  void update(const std::map<ConvId, GroupKeys>& groups);

  /// A packet from a neighbour on the mesh, or from a member's session. For the runtime's thread.
  void on_packet(ByteView packet);

 private:
  struct Channel {
    std::uint64_t join = 0;
    ConvId conv;
    /// What the keys are derived under.
    std::string name;
    Secret<32> group_key;
    mesh::PttChannel keys;
    mesh::PttFloor floor;
    IdentityKey own;
    std::vector<IdentityKey> members;
    std::optional<IdentityKey> admin;
    bool emergency = false;
    std::uint32_t seq = 0;
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    /// Heard from the current talker since the last statistics, with their delays.
    std::uint64_t frames = 0;
    std::vector<std::uint64_t> delays_ms;

    [[nodiscard]] std::uint8_t own_priority() const;
    [[nodiscard]] std::uint8_t priority_cap(const IdentityKey& member) const;
    [[nodiscard]] bool is_admin(const IdentityKey& member) const { return admin == member; }
    /// Seals the next of our own records.
    [[nodiscard]] Bytes seal(mesh::PttRecord::Kind kind, std::uint64_t time_ms, std::uint8_t priority, ByteView audio);
    [[nodiscard]] std::optional<Json> take_stats();
  };

  /// What a turn of the lock leaves to do once it is released.
  struct Outbox {
    std::optional<Bytes> packet;
    std::vector<IdentityKey> members;
    IdentityKey own;
    std::vector<Json> events;
  };

  void on_page_datagram(const SocketAddress& from, ByteView datagram);
  Task<> floor_watchdog(std::uint64_t join);
  /// Sends the packet both ways, and then the events.
  void deliver(Outbox outbox);
  [[nodiscard]] static Json floor_event(const Channel& channel, std::string_view state);
  [[nodiscard]] static Json turn_limit_event(const Channel& channel);
  [[nodiscard]] static Json taken_event(const Channel& channel);

  EngineHandle& engine_;
  Flood flood_;

  std::mutex mutex_;
  std::optional<Channel> channel_;
  std::uint64_t joins_ = 0;

  /// The joined channel's; only for the runtime's thread. It knows where the page plays from.
  std::optional<LoopbackPort> port_;
};

}  // namespace tvq::ffi
