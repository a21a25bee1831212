#pragma once

#include <memory>

#include "tvq-call/media/meet_plane.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq-ffi/media/loopback_port.hpp"
#include "tvq/client/events.hpp"

namespace tvq::ffi {

/// A meeting's media between the page's loopback port and the peers. Once made, it is for the runtime's thread alone.
class MeetMedia {
 public:
  explicit MeetMedia(EngineHandle& engine);

  /// The port; the same one while the plane is open. The packets of a page that opens it again, or opens a plane
  /// after one was closed, are numbered on from where the last ones stopped: a reloaded page starts again at 0.
  [[nodiscard]] Result<std::uint16_t> open(const IdentityKey& own);
  void close();

  /// None while closed.
  [[nodiscard]] call::MeetPlane* plane() { return open_ ? &open_->plane : nullptr; }

 private:
  struct Open {
    Open(LoopbackPort bound, call::Origin own, call::MeetPlane::Output output)
        : port(std::move(bound)), plane(own, std::move(output)) {}

    LoopbackPort port;
    call::MeetPlane plane;
  };

  bool route(const EngineEvent& event);
  void on_page_datagram(const SocketAddress& from, ByteView datagram);

  EngineHandle& engine_;
  std::unique_ptr<Open> open_;
  /// Where the last plane's numbers stopped.
  std::optional<std::uint32_t> next_seq_;
};

}  // namespace tvq::ffi
