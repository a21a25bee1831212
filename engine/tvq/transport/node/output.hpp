#pragma once

#include <deque>

#include "tvq/foundation/queue.hpp"
#include "tvq/transport/node/event.hpp"

namespace tvq {

/// A datagram to be sent from one of the extra sockets that hole punching asks for.
struct ExtraTransmit {
  std::size_t socket = 0;
  Transmit transmit;
};

/// Where the members of a node leave what they produce. The owner empties it after every datagram and every timer.
struct NodeOutput {
  /// While the socket cannot send, what is received still gets answers: the oldest go first.
  static constexpr std::size_t max_packets = 4096;

  std::deque<Transmit> packets;
  std::deque<ExtraTransmit> extra_packets;
  std::deque<NodeEvent> events;

  void send(const SocketAddress& to, Bytes packet) { send(Transmit{to, std::move(packet)}); }
  void send_on_path(const PacketPath& path, Bytes packet) { send(node::on_path(path, std::move(packet))); }
  void send(Transmit transmit) { push_bounded(packets, std::move(transmit), max_packets); }
  void raise(NodeEvent event) { events.push_back(std::move(event)); }
};

}  // namespace tvq
