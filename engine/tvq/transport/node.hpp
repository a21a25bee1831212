#pragma once

#include "tvq/discovery/dht.hpp"
#include "tvq/transport/mailbox/service.hpp"
#include "tvq/transport/node/bindings.hpp"
#include "tvq/transport/node/forwarding.hpp"
#include "tvq/transport/node/handshakes.hpp"
#include "tvq/transport/node/punching.hpp"
#include "tvq/transport/node/registrations.hpp"

namespace tvq {

/// A Mainline reply that came back through the forward relay.
struct ForwardedReply {
  SocketAddress from;
  Bytes bytes;
};

/// Everything that one engine says to another, without any I/O: sessions, relays, hole punching, mailboxes and the
/// DHT. The owner feeds it datagrams, calls `maintain` at `next_timer`, and after either, or any other call, takes
/// its events and packets until none is left.
class Node {
 public:
  Node(NodeConfig config, const crypto::SigningKey& identity, RandomSource& random);
  // The members refer to each other.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Driving the node.

  /// Whatever is malformed or not allowed is dropped in silence.
  void handle_packet(Instant now, const SocketAddress& from, ByteView packet);

  /// The first look at a bencoded datagram. True when it answers a query forwarded for somebody else.
  [[nodiscard]] bool offer_krpc(Instant now, const SocketAddress& from, ByteView datagram);

  void maintain(Instant now);
  [[nodiscard]] Deadline next_timer() const;

  [[nodiscard]] std::optional<NodeEvent> pop_event();
  /// The next datagram of any kind: control packets first, then the DHT's, then the connections' in turn.
  [[nodiscard]] std::optional<Transmit> pop_service_packet(Instant now);
  [[nodiscard]] std::optional<ExtraTransmit> pop_extra_packet();
  [[nodiscard]] std::optional<ForwardedReply> pop_forwarded_reply();

  // Sessions.

  /// Ends in `SessionUp` or `HandshakeFailed` with the returned id.
  ConnectionId start_handshake(Instant now, const PacketPath& path, const PskId& psk_id, const Secret<32>& psk,
                               const std::optional<IdentityKey>& expected_peer);

  /// Gives up, without an event, every handshake that was started with this key.
  void cancel_handshakes(const PskId& psk_id) { initiations_.cancel(psk_id); }

  /// Whether a handshake over this path with this key is under way.
  [[nodiscard]] bool knows_address(const PacketPath& path, const PskId& psk_id) const;

  /// Null once it has ended. Ask anew for each use: asking is how the node learns that there may be work.
  [[nodiscard]] Connection* connection(ConnectionId id) { return connections_.touch(id); }
  [[nodiscard]] const Connection* connection(ConnectionId id) const { return connections_.find(id); }
  [[nodiscard]] std::optional<PacketPath> connection_peer(ConnectionId id) const;
  [[nodiscard]] std::size_t connection_count() const { return connections_.size(); }

  /// Removing a key also stops the handshakes that others have half finished with it.
  [[nodiscard]] PskTable& psks() { return psks_; }
  [[nodiscard]] const PskTable& psks() const { return psks_; }

  [[nodiscard]] std::size_t pending_responses() const { return responses_.pending_count(); }
  [[nodiscard]] const HandshakeStats& handshake_stats() const { return responses_.stats(); }

  // Being reachable through relays.

  /// Binds the key at the relay, now and from then on.
  void register_peer(Instant now, const SocketAddress& relay, const BindingKey& key);
  /// As `register_peer`, and at no other relay any more.
  void add_known_peer(Instant now, const SocketAddress& relay, const BindingKey& key);
  /// As `register_peer`, unless that would make a third relay for the key.
  void prune_peers(Instant now, const SocketAddress& relay, const BindingKey& key);
  /// As `add_known_peer`, with the binding carried on through up to three more relays. The peer binds at the last.
  void update_peer_keys(Instant now, const SocketAddress& relay, const BindingKey& key,
                        std::span<const SocketAddress> chain);
  void forget_peer(const BindingKey& key);
  /// Since when the relay has left one of our registrations unanswered, if it has.
  [[nodiscard]] std::optional<Instant> unanswered_since(const SocketAddress& relay) const {
    return registrations_.unanswered_since(relay);
  }

  /// Sends bytes, as they are, to the other party of a binding.
  void send_service_data(const SocketAddress& relay, const BindingKey& key, ByteView payload);

  // Hole punching.

  /// Ends in `ProbeAnswered` or `ProbeExpired`.
  void start_punch(Instant now, const BindingKey& key, std::vector<SocketAddress> targets,
                   const SpraySettings& spray = {});
  [[nodiscard]] std::uint16_t extra_sockets_wanted() const { return puncher_.extra_sockets_wanted(); }

  // Asking others, from behind a forward relay when one is set.

  [[nodiscard]] Dht& dht() { return dht_; }
  [[nodiscard]] const Dht& dht() const { return dht_; }

  /// Sends any mailbox request; its answer comes as a `MailboxAnswer` with the same id.
  void send_mailbox_fetch(const SocketAddress& relay, const MailboxRequestId& request, const MailboxMessage& message);

  void set_forward_relay(const std::optional<SocketAddress>& relay) { forward_.relay = relay; }
  [[nodiscard]] const std::optional<SocketAddress>& forward_relay() const { return forward_.relay; }

  /// A Mainline query wrapped for the forward relay; nothing when there is none.
  [[nodiscard]] std::optional<Transmit> wrap_dht_forward(const SocketAddress& target, ByteView message) const;

  // Serving others.

  /// The owner's verdict on power and network cost. True at first.
  void set_may_serve(bool may_serve) { may_serve_ = may_serve; }
  [[nodiscard]] bool may_serve() const { return may_serve_; }
  [[nodiscard]] bool is_serving() const { return config_.help_others && may_serve_; }

  /// The bindings that this node, as a relay, has heard from in the last minute.
  [[nodiscard]] std::size_t count_recent_peers(Instant now) const { return bindings_.count_recent(now); }

  [[nodiscard]] RelayBudget& relay_budget() { return budget_; }
  [[nodiscard]] const RelayBudget& relay_budget() const { return budget_; }
  [[nodiscard]] MailboxStore& mailboxes() { return mailboxes_.store(); }

  [[nodiscard]] const NodeConfig& config() const { return config_; }
  [[nodiscard]] const crypto::SigningKey& identity() const { return identity_; }

 private:
  void handle_session_packet(Instant now, const PacketPath& path, ByteView packet);
  void handle_service(Instant now, const SocketAddress& from, ByteView packet);
  void handle_relayed(Instant now, const SocketAddress& from, const node::Service& service);
  void handle_mailbox(Instant now, const SocketAddress& from, const node::Service& service);
  void handle_forward_reply(Instant now, ByteView body);
  void raise_mailbox_answer(const SocketAddress& relay, const node::Service& service);
  void drain_dht_results();

  NodeConfig config_;
  crypto::SigningKey identity_;
  bool may_serve_ = true;
  NodeOutput out_;
  AddressCookies cookies_;
  PskTable psks_;
  Dht dht_;

  ConnectionTable connections_{out_, config_};
  Initiations initiations_;
  Responses responses_;
  RelayRegistrations registrations_{out_, config_};
  HolePuncher puncher_;
  ForwardRoute forward_;
  std::deque<ForwardedReply> forwarded_replies_;

  RelayBudget budget_{config_.relay};
  RelayBindings bindings_{out_, cookies_, budget_, config_.relay};
  Forwarder forwarder_{out_, cookies_, budget_};
  MailboxService mailboxes_{out_, cookies_, budget_};
};

}  // namespace tvq
