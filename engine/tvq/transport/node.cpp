#include "tvq/transport/node.hpp"

#include "tvq/foundation/queue.hpp"

namespace tvq {
namespace {

using node::PacketKind;
using node::ServiceKind;

constexpr std::size_t max_forwarded_replies = 1024;

static_assert(dht::packet_header == std::array{node::protocol_version, std::to_underlying(PacketKind::DhtPacket)});

}  // namespace

Node::Node(NodeConfig config, const crypto::SigningKey& identity, RandomSource& random)
    : config_(std::move(config)),
      identity_(identity),
      cookies_(random),
      dht_(random.draw<DhtId>(), random),
      initiations_({out_, connections_, random, config_, identity_}),
      responses_({out_, connections_, random, config_, identity_}, cookies_, psks_),
      puncher_(out_, random, config_) {}

void Node::handle_packet(Instant now, const SocketAddress& from, ByteView packet) {
  const auto kind = node::packet_kind(packet);
  if (kind == PacketKind::DhtPacket) {
    if (forwarder_.offer_reply(now, from, packet)) return;
    dht_.handle_message(now, from, packet.subspan(node::header_size));
  } else if (kind == PacketKind::ServicePacket) {
    handle_service(now, from, packet);
  } else if (kind == PacketKind::ProbePacket) {
    puncher_.on_probe(from, packet.subspan(node::header_size));
  } else {
    handle_session_packet(now, PacketPath::direct(from), packet);
  }
}

bool Node::offer_krpc(Instant now, const SocketAddress& from, ByteView datagram) {
  return forwarder_.offer_reply(now, from, datagram);
}

void Node::handle_session_packet(Instant now, const PacketPath& path, ByteView packet) {
  constexpr std::size_t body_offset = node::header_size + sizeof(ConnectionId);
  const auto kind = node::packet_kind(packet);
  if (!kind || packet.size() < body_offset) return;
  const ConnectionId id{load_big_endian<std::uint64_t>(packet.subspan(node::header_size))};
  const ByteView body = packet.subspan(body_offset);

  switch (*kind) {
    case PacketKind::Initiation:
    case PacketKind::CookieInitiation:
      return responses_.on_initiation(now, path, id, body, kind == PacketKind::CookieInitiation);
    case PacketKind::Response:
      return initiations_.on_response(now, id, body);
    case PacketKind::Completion:
      return responses_.on_completion(now, id, body);
    case PacketKind::CookieChallenge:
      return initiations_.on_cookie_challenge(now, id, body);
    case PacketKind::Refusal:
      return initiations_.on_refusal(path, id, body);
    case PacketKind::SessionData:
      return connections_.on_packet(now, path, id, packet);
    case PacketKind::DhtPacket:
    case PacketKind::ServicePacket:
    case PacketKind::ProbePacket:
      return;  // These do not travel inside a relayed packet.
  }
}

void Node::handle_service(Instant now, const SocketAddress& from, ByteView packet) {
  const auto service = node::Service::parse(packet);
  if (!service) return;

  switch (service->kind) {
    case ServiceKind::BindRequest:
      if (is_serving()) bindings_.on_bind_request(now, from, *service);
      break;
    case ServiceKind::ChainBind:
      if (is_serving()) bindings_.on_chain_bind(now, from, *service);
      break;
    case ServiceKind::BindReply:
      registrations_.on_bind_reply(now, from, *service);
      break;
    case ServiceKind::RelayData:
    case ServiceKind::RelayedPacket:
      if (!is_serving() || !bindings_.relay(now, from, *service)) handle_relayed(now, from, *service);
      break;
    case ServiceKind::MailboxRequest:
      if (!forwarder_.offer_reply(now, from, packet)) handle_mailbox(now, from, *service);
      break;
    case ServiceKind::ForwardRequest:
      if (is_serving()) forwarder_.on_request(now, from, *service);
      break;
    case ServiceKind::ForwardReply:
      if (from == forward_.relay) handle_forward_reply(now, service->body);
      break;
    case ServiceKind::ForwardCookie:
      if (from == forward_.relay) forward_.cookie = WireReader{service->body}.fixed<Cookie>().value_or(forward_.cookie);
      break;
  }
}

void Node::handle_relayed(Instant now, const SocketAddress& from, const node::Service& service) {
  const BindingKey key = service.binding_key();
  if (!registrations_.contains(from, key)) return;
  if (service.kind == ServiceKind::RelayData) return out_.raise(node::ServiceData{from, key, to_bytes(service.body)});
  handle_session_packet(now, PacketPath::relayed(from, key), service.body);
}

// Answers are to our own requests: they are no service to others, and so no business of the relay budget.
void Node::handle_mailbox(Instant now, const SocketAddress& from, const node::Service& service) {
  if (is_serving() && config_.mailbox_service && !MailboxMessage::is_answer(service.body)) {
    mailboxes_.on_request(now, from, service);
  } else {
    raise_mailbox_answer(from, service);
  }
}

void Node::raise_mailbox_answer(const SocketAddress& relay, const node::Service& service) {
  if (auto message = MailboxMessage::decode(service.body)) {
    out_.raise(node::MailboxAnswer{relay, MailboxRequestId::from_prefix(service.key), std::move(*message)});
  }
}

void Node::handle_forward_reply(Instant now, ByteView body) {
  WireReader in{body};
  const auto target = in.socket_address();
  if (!target) return;
  const ByteView reply = in.rest();

  if (starts_with(reply, "d")) {
    if (forwarded_replies_.size() < max_forwarded_replies) forwarded_replies_.push_back({*target, to_bytes(reply)});
  } else if (node::packet_kind(reply) == PacketKind::DhtPacket) {
    drain_dht_results();
    dht_.handle_message(now, *target, reply.subspan(node::header_size));
    while (auto result = dht_.pop_event()) {
      // What the target saw is the relay's address, not ours.
      if (!std::holds_alternative<dht::Observed>(*result)) out_.raise(node::DhtResult{std::move(*result)});
    }
  } else if (const auto service = node::Service::parse(reply);
             service && service->kind == ServiceKind::MailboxRequest) {
    // Never served as a request: the answer would go straight to the target, and show it our address.
    raise_mailbox_answer(*target, *service);
  }
}

void Node::drain_dht_results() {
  while (auto result = dht_.pop_event()) out_.raise(node::DhtResult{std::move(*result)});
}

void Node::maintain(Instant now) {
  initiations_.maintain(now);
  responses_.maintain(now);
  for (const ConnectionId ended : connections_.maintain(now)) responses_.forget(ended);
  dht_.tick(now);
  puncher_.step_probes(now);
  registrations_.maintain(now);
}

Deadline Node::next_timer() const {
  return earliest(initiations_.next_timer(), responses_.next_timer(), connections_.next_timer(), dht_.next_deadline(),
                  puncher_.next_timer(), registrations_.next_timer());
}

std::optional<NodeEvent> Node::pop_event() {
  drain_dht_results();
  return take_front(out_.events);
}

std::optional<Transmit> Node::pop_service_packet(Instant now) {
  if (auto queued = take_front(out_.packets)) return queued;
  if (auto queued = dht_.poll_transmit()) return forward_.route(std::move(*queued));
  return connections_.poll_transmit(now);
}

std::optional<ExtraTransmit> Node::pop_extra_packet() { return take_front(out_.extra_packets); }

std::optional<ForwardedReply> Node::pop_forwarded_reply() { return take_front(forwarded_replies_); }

ConnectionId Node::start_handshake(Instant now, const PacketPath& path, const PskId& psk_id, const Secret<32>& psk,
                                   const std::optional<IdentityKey>& expected_peer) {
  return initiations_.start(now, path, psk_id, psk, expected_peer);
}

bool Node::knows_address(const PacketPath& path, const PskId& psk_id) const {
  return initiations_.is_pending(path, psk_id);
}

std::optional<PacketPath> Node::connection_peer(ConnectionId id) const {
  if (const Connection* found = connection(id)) return found->remote();
  return std::nullopt;
}

void Node::register_peer(Instant now, const SocketAddress& relay, const BindingKey& key) {
  registrations_.send(now, relay, key);
}

void Node::add_known_peer(Instant now, const SocketAddress& relay, const BindingKey& key) {
  registrations_.withdraw(key, relay);
  register_peer(now, relay, key);
}

void Node::prune_peers(Instant now, const SocketAddress& relay, const BindingKey& key) {
  if (registrations_.relay_count(key) < 2 || registrations_.contains(relay, key)) register_peer(now, relay, key);
}

void Node::update_peer_keys(Instant now, const SocketAddress& relay, const BindingKey& key,
                            std::span<const SocketAddress> chain) {
  registrations_.set_chain(key, chain);
  add_known_peer(now, relay, key);
}

void Node::forget_peer(const BindingKey& key) {
  registrations_.set_chain(key, {});
  registrations_.withdraw(key, std::nullopt);
}

void Node::send_service_data(const SocketAddress& relay, const BindingKey& key, ByteView payload) {
  out_.send(relay, node::service_packet(ServiceKind::RelayData, key, payload));
}

void Node::start_punch(Instant now, const BindingKey& key, std::vector<SocketAddress> targets,
                       const SpraySettings& spray) {
  puncher_.start(now, key, std::move(targets), spray);
}

void Node::send_mailbox_fetch(const SocketAddress& relay, const MailboxRequestId& request,
                              const MailboxMessage& message) {
  out_.send(forward_.route({relay, node::service_packet(ServiceKind::MailboxRequest, request, message.encode())}));
}

std::optional<Transmit> Node::wrap_dht_forward(const SocketAddress& target, ByteView message) const {
  return forward_.wrap(target, message);
}

}  // namespace tvq
