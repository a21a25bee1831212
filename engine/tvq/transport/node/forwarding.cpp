#include "tvq/transport/node/forwarding.hpp"

#include "tvq/discovery/bencode.hpp"

namespace tvq {
namespace {

using node::ServiceKind;

constexpr std::string_view cookie_label = "tvq/dht-fwd";
constexpr std::array<std::uint8_t, node::ServiceKey::extent> no_key{};

enum class Direction : std::uint8_t { Request, Reply };

/// What ties a reply to its request. Nothing for any message that is not forwarded in that direction.
std::optional<std::uint64_t> forwarding_id(ByteView message, Direction direction) {
  const bool wants_reply = direction == Direction::Reply;
  if (starts_with(message, "d")) return node::krpc_txid(message, wants_reply ? "re" : "q");

  // Both kinds of node packet go on with a type byte and eight bytes that serve as the id.
  TVQ_TRY(kind, node::packet_kind(message));
  WireReader in{message.subspan(node::header_size)};
  TVQ_TRY(type, in.u8());
  TVQ_TRY(id, in.u64());
  if (kind == node::PacketKind::ServicePacket && ServiceKind{type} == ServiceKind::MailboxRequest) return id;
  if (kind == node::PacketKind::DhtPacket && ((type & dht::answer_bit) != 0) == wants_reply) return id;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> node::krpc_txid(ByteView datagram, std::string_view letters) {
  TVQ_TRY(decoded, mainline::bencode_decode(datagram));
  const auto* type = decoded.value.find<Bytes>("y");
  const auto* txid = decoded.value.find<Bytes>("t");
  if (!type || type->size() != 1 || !letters.contains(text_of(*type))) return std::nullopt;
  if (!txid || txid->empty() || txid->size() > sizeof(std::uint64_t)) return std::nullopt;

  std::uint64_t id = 0;
  for (const std::uint8_t byte : *txid) id = id << 8 | byte;
  return id | std::uint64_t{txid->size()} << 60;
}

void Forwarder::on_request(Instant now, const SocketAddress& from, const node::Service& service) {
  WireReader in{service.body};
  const auto named = in.socket_address();
  if (!named) return;
  const SocketAddress target = udp::unmap_ipv4(*named);
  if (target == from || !node::forward_target_allowed(from, target)) return;

  if (!cookies_.check(now, from, cookie_label, service.key.first<Cookie::size()>())) {
    const Cookie fresh = cookies_.make(now, from, cookie_label);
    return out_.send(from, node::service_packet(ServiceKind::ForwardCookie, no_key, fresh));
  }

  const ByteView message = in.rest();
  if (message.empty() || !budget_.charge(now, message.size())) return;
  const auto id = forwarding_id(message, Direction::Request);
  if (!id || !remember(now, {target, *id}, from)) return;
  budget_.count_relayed(message.size());
  out_.send(target, to_bytes(message));
}

bool Forwarder::offer_reply(Instant now, const SocketAddress& from, ByteView datagram) {
  expire(now);
  if (requesters_.empty()) return false;
  const auto id = forwarding_id(datagram, Direction::Reply);
  const auto pending = id ? requesters_.find({from, *id}) : requesters_.end();
  if (pending == requesters_.end()) return false;

  out_.send(pending->second,
            node::service_header(ServiceKind::ForwardReply, no_key).socket_address(from).raw(datagram).take());
  remove({from, *id});
  return true;
}

bool Forwarder::remember(Instant now, const Key& key, const SocketAddress& requester) {
  expire(now);
  if (const auto taken = requesters_.find(key); taken != requesters_.end()) {
    if (taken->second != requester) return false;
  } else {
    if (requesters_.size() >= max_pending) return false;
    std::size_t& count = pending_by_requester_[requester];
    if (count >= max_pending_per_requester) return false;
    ++count;
    requesters_.emplace(key, requester);
  }
  expiries_.set(key, now + lifetime);
  return true;
}

void Forwarder::expire(Instant now) {
  while (const auto key = expiries_.pop_due(now)) remove(*key);
}

void Forwarder::remove(const Key& key) {
  const SocketAddress requester = requesters_.extract(key).mapped();
  if (--pending_by_requester_.at(requester) == 0) pending_by_requester_.erase(requester);
  expiries_.erase(key);
}

std::optional<Transmit> ForwardRoute::wrap(const SocketAddress& target, ByteView message) const {
  if (!relay) return std::nullopt;
  auto key = no_key;
  std::ranges::copy(cookie, key.begin());
  return Transmit{*relay,
                  node::service_header(ServiceKind::ForwardRequest, key).socket_address(target).raw(message).take()};
}

Transmit ForwardRoute::route(Transmit datagram) const {
  if (!relay || datagram.to == *relay) return datagram;
  return *wrap(datagram.to, datagram.bytes);
}

}  // namespace tvq
