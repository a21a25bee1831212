#pragma once

#include <expected>
#include <memory>
#include <system_error>

#include "tvq-mesh/links/clock.hpp"
#include "tvq-mesh/node.hpp"
#include "tvq/foundation/address.hpp"

namespace asio {
class io_context;
}

namespace tvq::mesh {

struct LinkInfo {
  LinkId id{};
  SocketAddress peer;
  /// "ip" or "bridge" for an accepted link; what the caller chose for a dialled one.
  std::string label;
};

/// Runs a `MeshNode` over TCP, until it is destroyed. Only for the thread that runs `io`.
///
/// A link has no handshake and proves nothing about its peer. Whatever travels on it is protected end to end.
class MeshLinks {
 public:
  static constexpr std::size_t max_links = 32;
  /// Loopback is exempt: bridges to other media all come from there.
  static constexpr std::size_t max_links_per_address = 4;

  struct Options {
    /// 0 for any.
    std::uint16_t port = 0;
    MeshNodeConfig node;
    /// It may use the links, but not destroy them.
    std::function<void(MeshEvent)> on_event;
    /// Whether to accept a connection. It is asked from the very first one on.
    std::function<bool(const IpAddress&)> admit;
    Clock clock = now;
  };

  /// The link, or why there is none.
  using Connected = std::expected<LinkId, std::string>;
  using OnConnected = std::move_only_function<void(Connected)>;

  [[nodiscard]] static std::expected<std::unique_ptr<MeshLinks>, std::error_code> start(asio::io_context& io,
                                                                                        Options options);
  MeshLinks(const MeshLinks&) = delete;
  MeshLinks& operator=(const MeshLinks&) = delete;
  ~MeshLinks();

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::vector<LinkInfo> list() const;
  [[nodiscard]] MeshStats stats() const;

  /// Dials, unless there is a link or a dial to that very address already, or no room for another.
  void connect(const SocketAddress& peer, std::string label, OnConnected done = {});
  /// Closes the links, and gives up the dials, whose peer is `unwanted`.
  void remove_if(const std::function<bool(const IpAddress&)>& unwanted);

  /// Sends data to one neighbour, or to all, and returns how many links took it.
  std::size_t send_local(ByteView data, std::optional<LinkId> only);

  /// Runs `operation(node, now)`, then sends the frames and reports the events that it caused.
  void with_node(const std::function<void(MeshNode&, Instant)>& operation);

 private:
  class State;

  explicit MeshLinks(std::shared_ptr<State> state) : state_(std::move(state)) {}

  /// Shared with the tasks, which find their sockets closed and end.
  std::shared_ptr<State> state_;
};

}  // namespace tvq::mesh
