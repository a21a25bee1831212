#pragma once

#include <unordered_map>

#include "tvq/foundation/ordered_index.hpp"
#include "tvq/transport/node/config.hpp"
#include "tvq/transport/node/output.hpp"

namespace tvq {

/// A node's connections. Each is either in the rotation of those that may have something to send, or asleep until
/// its deadline, so that neither a packet nor a timer costs a walk over them all.
class ConnectionTable {
 public:
  static constexpr std::uint64_t confirmation_channel = 0;

  ConnectionTable(NodeOutput& out, const NodeConfig& config) : out_(out), config_(config) {}

  /// `completion`, unless empty, is the last handshake packet: it is sent again until the peer is heard.
  Connection& add(Instant now, ConnectionId id, Connection connection, Bytes completion);

  [[nodiscard]] const Connection* find(ConnectionId id) const;
  /// Also puts the connection into the rotation, since the caller may give it something to send.
  [[nodiscard]] Connection* touch(ConnectionId id);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  void on_packet(Instant now, const PacketPath& path, ConnectionId id, ByteView packet);

  /// Runs the timers that are due. Returns the connections that have ended and are now gone.
  [[nodiscard]] std::vector<ConnectionId> maintain(Instant now);
  [[nodiscard]] Deadline next_timer() const;

  /// One packet of the connection whose turn it is.
  [[nodiscard]] std::optional<Transmit> poll_transmit(Instant now);

 private:
  struct Entry {
    Connection connection;
    Bytes completion;
    bool in_rotation = false;
  };

  void wake(ConnectionId id, Entry& entry);
  void schedule(Instant now, ConnectionId id, const Connection& connection);
  void drain_events(ConnectionId id, Connection& connection);
  void resend_completions(Instant now);

  NodeOutput& out_;
  const NodeConfig& config_;
  std::unordered_map<ConnectionId, Entry> entries_;
  std::deque<ConnectionId> rotation_;
  /// Out of date for those in the rotation.
  DeadlineQueue<ConnectionId> timeouts_;
  DeadlineQueue<ConnectionId> completion_resends_;
};

}  // namespace tvq
