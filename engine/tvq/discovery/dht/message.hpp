#pragma once

#include <variant>

#include "tvq/discovery/dht/record.hpp"
#include "tvq/foundation/address_cookies.hpp"

namespace tvq {

struct DhtNode {
  DhtId id;
  SocketAddress address;

  void write(WireWriter& out) const;
  [[nodiscard]] static Decoded<DhtNode> read(WireReader& in);

  friend bool operator==(const DhtNode&, const DhtNode&) = default;
};

namespace dht {

struct Ping {};

struct FindNode {
  DhtId target;
};

struct FindValue {
  DhtId target;
};

struct Store {
  DhtRecord record;
};

struct Pong {
  /// Where the request came from.
  SocketAddress observed;
  /// Whether the sender relays and keeps mailboxes for others.
  bool serving = false;
};

/// Answers both kinds of find.
struct Reply {
  static constexpr std::size_t max_nodes = 16;

  SocketAddress observed;
  std::vector<DhtNode> nodes;
  std::optional<DhtRecord> record;
  bool serving = false;
};

struct StoreAck {
  bool stored = false;
};

/// The node packet header in front of every message: version 1, kind 32.
constexpr std::array<std::uint8_t, 2> packet_header{1, 32};
/// Set in the kind byte of every answer.
constexpr std::uint8_t answer_bit = 0x80;

}  // namespace dht

struct DhtMessage {
  using Body = std::variant<dht::Ping, dht::FindNode, dht::FindValue, dht::Store, dht::Pong, dht::Reply, dht::StoreAck>;

  std::uint64_t txid = 0;
  DhtId sender;
  Body body;
  std::optional<Cookie> cookie;

  /// A whole datagram, with the node packet header.
  [[nodiscard]] Bytes to_packet() const;
  /// From what follows the node packet header.
  [[nodiscard]] static Decoded<DhtMessage> decode(ByteView bytes);

  [[nodiscard]] bool is_answer() const;
};

}  // namespace tvq
