/*
 * Gives each peer of a call its own loopback port. What the page sends is split into numbered
 * frames and posted to the engine; a peer's frames arrive through the event route, are put
 * together again and go to the page.
 */
#include "tvq-ffi/media/relays.hpp"

#include "tvq-ffi/event_pump.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {

MediaRelay::MediaRelay(EngineHandle& engine, const IdentityKey& peer, LoopbackPort port)
    : engine_(engine), peer_(peer), port_(std::move(port)) {
  port_.listen(std::bind_front(&MediaRelay::on_page_datagram, this));
}

void MediaRelay::deliver_inbound(ByteView frame) {
  if (const auto datagram = assembler_.reassemble(frame)) port_.send(*datagram);
}

void MediaRelay::on_page_datagram(const SocketAddress& from, ByteView datagram) {
  std::vector<Bytes> frames = call::split_datagram(next_seq_, datagram);
  // Nothing to send: no number is used up and no page address is learned.
  if (frames.empty()) return;
  // The media stack may send from any address of this machine. The first one keeps the relay.
  if (!port_.page() && is_local_address(engine_.runtime(), from.ip)) port_.set_page(from);
  // An unset page differs from every address, so this also drops what comes before one is
  // accepted.
  if (port_.page() != from) return;

  ++next_seq_;
  engine_.post([peer = peer_, frames = std::move(frames)](Client& client, Instant) {
    for (const Bytes& frame : frames) client.sessions.send_datagram(peer, channel::call_media, frame);
  });
}

MediaRelays::MediaRelays(EngineHandle& engine) : engine_(engine) {
  engine.runtime().post([this] { engine_.pump().add_route(std::bind_front(&MediaRelays::route, this)); });
}

Result<std::uint16_t> MediaRelays::open_relay(const IdentityKey& peer) {
  if (const auto relay = relays_.find(peer); relay != relays_.end()) return relay->second.port();
  TVQ_TRY(port, LoopbackPort::open(engine_.runtime()));
  // Built in its map node, where it stays: the port's receiver holds a pointer to the relay.
  return relays_.try_emplace(peer, engine_, peer, std::move(port)).first->second.port();
}

bool MediaRelays::route(const EngineEvent& event) {
  const auto* const packet = std::get_if<event::MediaPacket>(&event);
  // Push-to-talk packets are declined, while a packet from a peer without a relay is claimed and
  // dropped.
  if (packet == nullptr || starts_with(packet->data, std::array{push_to_talk_marker})) return false;
  if (const auto relay = relays_.find(packet->peer); relay != relays_.end())
    relay->second.deliver_inbound(packet->data);
  return true;
}

}  // namespace tvq::ffi
