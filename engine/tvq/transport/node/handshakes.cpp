#include "tvq/transport/node/handshakes.hpp"

namespace tvq {
namespace {

using node::PacketKind;

constexpr unsigned max_backoff_doublings = 5;
/// A cookie is tied to this much of the first handshake message, and so to its ephemeral key.
constexpr std::size_t cookie_label_size = 32;

WireWriter handshake_header(PacketKind kind, ConnectionId id) {
  WireWriter out = node::packet_header(kind);
  out.u64(std::to_underlying(id));
  return out;
}

/// What follows the connection id in both kinds of initiation.
struct InitiationBody {
  node::PskNonce nonce;
  node::PskTag tag;
  ByteView cookie;
  ByteView message1;

  static Decoded<InitiationBody> read(ByteView body, bool has_cookie) {
    WireReader in{body};
    TVQ_TRY(nonce, in.fixed<node::PskNonce>());
    TVQ_TRY(tag, in.fixed<node::PskTag>());
    TVQ_TRY(cookie, in.raw(has_cookie ? Cookie::size() : 0));
    return InitiationBody{nonce, tag, cookie, in.rest()};
  }
};

/// Each end files the connection under its own id, and addresses its packets to the other's.
struct Ends {
  ConnectionId own;
  ConnectionId peer;
  bool initiator;
};

Connection& establish(const HandshakeContext& context, Instant now, const Ends& ends, const PacketPath& path,
                      const PskId& psk_id, HandshakeOutcome outcome, Bytes completion) {
  if (!ends.initiator) std::swap(outcome.first_key, outcome.second_key);
  Session session{outcome.suite, outcome.first_key, outcome.second_key, std::to_underlying(ends.peer)};
  context.out.raise(node::SessionUp{ends.own, path, outcome.peer_identity, psk_id, ends.initiator, outcome.transcript,
                                    outcome.exporter, std::move(outcome.peer_payload)});
  Connection connection{std::move(session), path, now, context.config.connection, context.random};
  return context.connections.add(now, ends.own, std::move(connection), std::move(completion));
}

}  // namespace

ConnectionId Initiations::start(Instant now, const PacketPath& path, const PskId& psk_id, const Secret<32>& psk,
                                const std::optional<IdentityKey>& expected_peer) {
  const ConnectionId id{node_.random.next_u64()};
  auto state = HandshakeState::new_initiator(node_.identity, node_.config.suites, node::handshake_prologue(psk_id), psk,
                                             node_.random);
  Bytes message1 = state.write_message1();
  const auto nonce = node_.random.draw<node::PskNonce>();

  Pending pending{std::move(state), std::move(message1), nonce, node::psk_tag(psk, nonce), path, psk_id, expected_peer};
  send(id, pending, now + node_.config.resend_interval);
  pending_.insert_or_assign(id, std::move(pending));
  return id;
}

void Initiations::send(ConnectionId id, const Pending& pending, Instant next_resend) {
  WireWriter out = handshake_header(pending.cookie ? PacketKind::CookieInitiation : PacketKind::Initiation, id);
  out.raw(pending.nonce).raw(pending.tag);
  if (pending.cookie) out.raw(*pending.cookie);
  node_.out.send_on_path(pending.path, out.raw(pending.message1).take());
  resends_.set(id, next_resend);
}

void Initiations::cancel(const PskId& psk_id) {
  for (const auto& [id, pending] : pending_) {
    if (pending.psk_id == psk_id) resends_.erase(id);
  }
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.psk_id == psk_id; });
}

bool Initiations::is_pending(const PacketPath& path, const PskId& psk_id) const {
  return std::ranges::any_of(
      pending_, [&](const auto& entry) { return entry.second.path == path && entry.second.psk_id == psk_id; });
}

void Initiations::on_response(Instant now, ConnectionId id, ByteView body) {
  const auto found = pending_.find(id);
  WireReader in{body};
  const auto responder_id = in.u64();
  if (found == pending_.end() || !responder_id) return;
  auto outcome = found->second.state.complete_initiator(in.rest());
  if (!outcome) return;

  const Pending pending = std::move(pending_.extract(found).mapped());
  resends_.erase(id);
  if (pending.expected_peer && !crypto::ct_eq(*pending.expected_peer, outcome->peer_identity)) {
    return node_.out.raise(node::HandshakeFailed{id});
  }

  const Ends ends{.own = id, .peer = ConnectionId{*responder_id}, .initiator = true};
  Bytes completion = handshake_header(PacketKind::Completion, ends.peer).raw(outcome->message3).take();
  node_.out.send_on_path(pending.path, completion);
  establish(node_, now, ends, pending.path, pending.psk_id, std::move(*outcome), std::move(completion));
}

void Initiations::on_cookie_challenge(Instant now, ConnectionId id, ByteView body) {
  const auto found = pending_.find(id);
  if (found == pending_.end() || body.size() < Cookie::size()) return;
  found->second.cookie = Cookie::from_prefix(body);
  send(id, found->second, now + node_.config.resend_interval);
}

void Initiations::on_refusal(const PacketPath& path, ConnectionId id, ByteView body) {
  const auto found = pending_.find(id);
  if (found == pending_.end() || found->second.path != path || body.empty()) return;
  const RefusalCode code{body.front()};
  if (code == RefusalCode::Unknown || code > RefusalCode::Rate) return;
  node_.out.raise(node::RefusalReceived{id, code, found->second.psk_id, found->second.expected_peer});
}

void Initiations::maintain(Instant now) {
  while (const auto id = resends_.pop_due(now)) {
    Pending& pending = pending_.at(*id);
    if (pending.attempts < max_attempts) {
      const unsigned doublings = std::min(++pending.attempts, max_backoff_doublings);
      send(*id, pending, now + node_.config.resend_interval * (1 << doublings));
    } else {
      pending_.erase(*id);
      node_.out.raise(node::HandshakeFailed{*id});
    }
  }
}

void Responses::on_initiation(Instant now, const PacketPath& path, ConnectionId initiator, ByteView body,
                              bool has_cookie) {
  const auto initiation = InitiationBody::read(body, has_cookie);
  if (!initiation) return;
  const Origin origin{path, initiator};
  if (const auto answer = answers_.find(origin); answer != answers_.end()) {
    return node_.out.send_on_path(path, answer->second);
  }
  if (!passes_cookie_check(now, origin, initiation->cookie, initiation->message1)) return;

  const auto match = std::ranges::find_if(psks_, [&](const auto& entry) {
    return crypto::ct_eq(node::psk_tag(entry.second.psk, initiation->nonce), initiation->tag);
  });
  // To somebody who holds no key, there is nobody here.
  if (match == psks_.end()) return node_.out.raise(node::HandshakeRefused{PskId{}, RefusalCode::Unknown});

  auto& [psk_id, entry] = *match;
  if (const auto refusal = admit_initiation(entry, now)) return refuse(origin, psk_id, *refusal);
  respond(now, origin, psk_id, entry.psk, initiation->message1);
}

bool Responses::passes_cookie_check(Instant now, const Origin& origin, ByteView cookie, ByteView message1) {
  if (pending_.size() < node_.config.pending_limit) return true;
  const ByteView label = message1.first(message1.size() < cookie_label_size ? 0 : cookie_label_size);
  if (cookies_.check(now, origin.path.address, label, cookie)) {
    ++stats_.cookies_passed;
    return true;
  }
  ++stats_.cookie_challenges;
  const Cookie fresh = cookies_.make(now, origin.path.address, label);
  node_.out.send_on_path(origin.path,
                         handshake_header(PacketKind::CookieChallenge, origin.initiator).raw(fresh).take());
  return false;
}

void Responses::respond(Instant now, const Origin& origin, const PskId& psk_id, const Secret<32>& psk,
                        ByteView message1) {
  auto response = HandshakeState::respond(node_.identity, node_.config.suites, node::handshake_prologue(psk_id), psk,
                                          message1, {}, node_.random);
  if (!response) return;
  if (pending_.size() >= max_pending) forget(expiries_.entries().begin()->second);

  const ConnectionId id{node_.random.next_u64()};
  WireWriter out = handshake_header(PacketKind::Response, origin.initiator);
  const Bytes& packet = answers_[origin] = out.u64(std::to_underlying(id)).raw(response->message2).take();
  node_.out.send_on_path(origin.path, packet);
  answered_.emplace(id, origin);
  pending_.emplace(id, Pending{std::move(response->state), origin, psk_id});
  expiries_.set(id, now + lifetime);
}

void Responses::refuse(const Origin& origin, const PskId& psk_id, RefusalCode code) {
  node_.out.raise(node::HandshakeRefused{psk_id, code});
  node_.out.send_on_path(origin.path,
                         handshake_header(PacketKind::Refusal, origin.initiator).u8(std::to_underlying(code)).take());
}

void Responses::on_completion(Instant now, ConnectionId id, ByteView body) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  auto outcome = HandshakeState::complete_responder(found->second.state, body);
  if (!outcome) return;

  const auto [state, origin, psk_id] = std::move(pending_.extract(found).mapped());
  expiries_.erase(id);
  const auto key = psks_.find(psk_id);
  if (key == psks_.end()) return forget(id);
  if (key->second.status == PskStatus::SingleUse && std::exchange(key->second.used, true)) {
    forget(id);
    return refuse(origin, psk_id, RefusalCode::Used);
  }

  const Ends ends{.own = id, .peer = origin.initiator, .initiator = false};
  establish(node_, now, ends, origin.path, psk_id, std::move(*outcome), {})
      .send_datagram(ConnectionTable::confirmation_channel, {});
}

void Responses::forget(ConnectionId id) {
  pending_.erase(id);
  expiries_.erase(id);
  if (const auto origin = answered_.extract(id)) answers_.erase(origin.mapped());
}

void Responses::maintain(Instant now) {
  while (const auto id = expiries_.pop_due(now)) forget(*id);
}

}  // namespace tvq
