#pragma once

#include <map>

#include "tvq-call/media/relay_frames.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq-ffi/media/loopback_port.hpp"
#include "tvq/client/events.hpp"

namespace tvq::ffi {

/// The first byte of a call datagram that belongs to push-to-talk, and not to a relay.
constexpr std::uint8_t push_to_talk_marker = 'P';

/// Stands in for one peer of a call: what the page's media stack sends to the port reaches that peer's page, inside
/// the session.
class MediaRelay {
 public:
  MediaRelay(EngineHandle& engine, const IdentityKey& peer, LoopbackPort port);
  MediaRelay(const MediaRelay&) = delete;
  MediaRelay& operator=(const MediaRelay&) = delete;

  void deliver_inbound(ByteView frame);
  [[nodiscard]] std::uint16_t port() const { return port_.number(); }

 private:
  void on_page_datagram(const SocketAddress& from, ByteView datagram);

  EngineHandle& engine_;
  IdentityKey peer_;
  LoopbackPort port_;
  std::uint16_t next_seq_ = 0;
  call::DatagramAssembler assembler_;
};

/// The service that keeps a relay for each peer in a call. Once made, it is for the runtime's thread alone.
class MediaRelays {
 public:
  explicit MediaRelays(EngineHandle& engine);

  /// The port of the peer's relay, which is opened if there is none.
  [[nodiscard]] Result<std::uint16_t> open_relay(const IdentityKey& peer);
  void close_relay(const IdentityKey& peer) { relays_.erase(peer); }

 private:
  bool route(const EngineEvent& event);

  EngineHandle& engine_;
  std::map<IdentityKey, MediaRelay> relays_;
};

}  // namespace tvq::ffi
