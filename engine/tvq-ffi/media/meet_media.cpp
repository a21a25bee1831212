/*
 * Joins a loopback port and a meeting plane: datagrams from the page go into the plane, whose
 * packets for peers are posted to the engine, and meeting packets from the event pump go the other
 * way. Port and plane are made and destroyed as one; only the next packet number outlives them.
 */
#include "tvq-ffi/media/meet_media.hpp"

#include "tvq-ffi/event_pump.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

/// What a page that only watches sends, so that the plane learns where to deliver.
constexpr std::size_t hello_size = 1;

}  // namespace

MeetMedia::MeetMedia(EngineHandle& engine) : engine_(engine) {
  engine.runtime().post([this] { engine_.pump().add_route(std::bind_front(&MeetMedia::route, this)); });
}

Result<std::uint16_t> MeetMedia::open(const IdentityKey& own) {
  if (open_) {
    open_->plane.restart_page();
    return open_->port.number();
  }
  TVQ_TRY(port, LoopbackPort::open(engine_.runtime()));
  // Captures the engine and not this object, so a batch already posted still goes out after
  // `close`.
  const auto to_peers = [&engine = engine_](std::vector<IdentityKey> peers, Bytes packet) {
    engine.post([peers = std::move(peers), packet = std::move(packet)](Client& client, Instant) {
      for (const IdentityKey& peer : peers) client.sessions.send_media_packet(peer, packet);
    });
  };
  open_ = std::make_unique<Open>(std::move(port), call::origin_of(own),
                                 call::MeetPlane::Output{.to_peers = to_peers, .to_page = nullptr});
  // The output needs the port's final address, which exists only once `Open` is on the heap.
  open_->plane.set_page_output([port = &open_->port](ByteView packet) { port->send(packet); });
  // Held back until the first accepted datagram shows where the page is.
  open_->plane.deliver_to_page(false);
  if (next_seq_) open_->plane.resume_seq(*next_seq_);
  open_->port.listen(std::bind_front(&MeetMedia::on_page_datagram, this));
  return open_->port.number();
}

void MeetMedia::close() {
  if (open_) next_seq_ = open_->plane.next_seq();
  open_.reset();
}

void MeetMedia::on_page_datagram(const SocketAddress& from, ByteView datagram) {
  if (!open_ || !from.ip.is_loopback()) return;
  const bool hello = datagram.size() == hello_size;
  // Tested before `set_page`, so a datagram of the wrong length cannot move the page's address.
  if (!hello && (datagram.size() < call::loopback_header_bytes || datagram.size() > call::max_loopback_datagram))
    return;
  open_->port.set_page(from);
  open_->plane.deliver_to_page(true);
  if (!hello) open_->plane.send_local(datagram);
}

bool MeetMedia::route(const EngineEvent& event) {
  const auto* const packet = std::get_if<event::MeetMedia>(&event);
  if (packet == nullptr) return false;
  if (open_) open_->plane.on_packet(packet->peer, packet->data, std::chrono::steady_clock::now());
  return true;
}

}  // namespace tvq::ffi
