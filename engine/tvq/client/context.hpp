#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tvq/client/config.hpp"
#include "tvq/client/events.hpp"
#include "tvq/client/power.hpp"
#include "tvq/storage/kv_store.hpp"
#include "tvq/transport/node.hpp"

namespace tvq {

/// What the client and the run loop, which owns the sockets, tell each other.
struct NetworkState {
  std::vector<SocketAddress> local_addresses;
  /// Peers that are heard on a socket other than the active one.
  std::vector<SocketAddress> via_other_networks;

  /// While set, the run loop neither delivers nor sends datagrams.
  bool offline = false;
  bool tcp_fallback = false;
  /// Raised by the client when the STUN and port-mapping tasks should ask again; cleared by the run loop.
  bool wake_helpers = false;

  // Counted by the run loop.
  std::uint64_t datagrams_sent = 0;
  std::uint64_t send_errors = 0;
  std::int32_t last_send_error = 0;
  std::uint64_t binds = 0;
  std::uint64_t failed_binds = 0;
  std::uint64_t rebinds = 0;
  std::uint64_t received_over_tcp = 0;

  // Counted by the client.
  std::uint64_t datagrams_received = 0;
  std::uint64_t network_changes = 0;
};

/// A step of getting going, with how long after the start it came.
struct Milestone {
  std::string label;
  std::uint64_t millis = 0;
};

/// What every member of the client works with.
struct Context {
  /// The log keeps the first ones: they are what tells how the start went.
  static constexpr std::size_t max_milestones = 16;

  /// How long periodic work runs at its fastest after the start and after a network change.
  static constexpr Micros burst_length = 30s;

  Context(std::unique_ptr<KvStore> opened, ClientConfig settings, const crypto::SigningKey& key, RandomSource& source)
      : store(std::move(opened)),
        config(std::move(settings)),
        random(source),
        identity(key),
        node(config.node, identity, random) {}

  [[nodiscard]] const IdentityKey& own_key() const { return identity.public_key(); }

  void push_event(EngineEvent event) { events.push_back(std::move(event)); }

  void note_milestone(Instant now, std::string label) {
    if (milestones.size() < max_milestones) milestones.push_back({std::move(label), to_millis(now - started_at)});
  }

  /// What offloaded work leaves to be done on the engine task.
  using Continuation = std::move_only_function<void()>;
  using Offload = std::function<void(std::move_only_function<Continuation()>)>;

  /// Makes the next tick run the maintenance.
  void hurry_maintenance(Instant now) { maintenance_due = std::min(maintenance_due, now); }

  const std::unique_ptr<KvStore> store;
  ClientConfig config;
  RandomSource& random;
  const crypto::SigningKey identity;
  Node node;

  /// For the host, oldest first. Whoever drives the client empties it after every turn.
  std::deque<EngineEvent> events;
  /// The client's own datagrams, which go out ahead of the node's.
  std::deque<Transmit> outgoing;

  NetworkState network;
  /// Runs blocking work away from the engine task, then what it gives back on the engine task. Empty where all runs
  /// on one thread, as in the simulator: the work is then done in place.
  Offload offload;
  PowerState power;

  Instant maintenance_due;
  Instant started_at;
  std::vector<Milestone> milestones;
  Instant burst_until;
  /// Until then the network change is recent, and peers may not know our new address.
  Instant moved_until;
};

}  // namespace tvq
