#pragma once

#include <map>

#include "tvq/runtime/socket_table.hpp"

namespace tvq {

/// Carries the engine's datagrams over TCP, each behind a two-byte length, for networks that block UDP. They are
/// still datagrams: what finds no room is dropped.
class TcpForwarder {
 public:
  static constexpr std::size_t max_datagram = 65'535;
  /// Beyond this, the connection that has been silent longest makes room.
  static constexpr std::size_t max_connections = 256;
  static constexpr std::size_t max_pending_connects = 64;
  static constexpr std::size_t max_datagrams_before_connect = 64;
  static constexpr std::size_t max_unwritten_bytes = 512 << 10;

  /// Listens on `local` if it can; connecting to others works either way.
  TcpForwarder(asio::io_context& io, const SocketAddress& local, DatagramHandlers handlers);
  TcpForwarder(const TcpForwarder&) = delete;
  TcpForwarder& operator=(const TcpForwarder&) = delete;
  ~TcpForwarder();

  /// True when an open connection took the datagram. With `allow_connect` a missing one is dialled, and the datagram
  /// follows if that succeeds.
  bool send(const SocketAddress& to, ByteView datagram, bool allow_connect);

  [[nodiscard]] std::size_t connection_count() const { return links_.size(); }

 private:
  struct Link {
    tcp::Socket socket;
    SocketAddress peer;
    bool connected = false;
    bool writing = false;
    Bytes unwritten;
    std::size_t datagrams_before_connect = 0;
    std::uint64_t last_heard = 0;
  };
  using LinkPtr = std::shared_ptr<Link>;

  LinkPtr add(tcp::Socket socket, const SocketAddress& peer);
  LinkPtr dial(const SocketAddress& peer);
  void start(const LinkPtr& link);
  void forget(LinkPtr link);

  // A task touches the forwarder only while its socket is open: the forwarder closes them all when it goes.
  Task<> accept_loop(std::shared_ptr<tcp::Listener> listener);
  Task<> connect_task(LinkPtr link);
  Task<> reader_task(LinkPtr link);
  Task<> writer_task(LinkPtr link);
  std::size_t deliver_frames(const Link& link, ByteView received);

  asio::io_context& io_;
  DatagramHandlers handlers_;
  std::shared_ptr<tcp::Listener> listener_;
  std::map<SocketAddress, LinkPtr> links_;
  /// Counts reads, to tell which connection was heard last.
  std::uint64_t hearings_ = 0;
};

}  // namespace tvq
