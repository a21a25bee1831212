#pragma once

#include <deque>
#include <unordered_map>

#include "tvq/runtime/tasks.hpp"
#include "tvq/runtime/udp_batch.hpp"

namespace tvq {

/// Where a carrier of datagrams hands them in.
struct DatagramHandlers {
  /// The bytes are lent for the call, which must leave the carrier alone.
  std::function<void(const SocketAddress& from, ByteView bytes)> received;
  /// After each batch received, and when there is room to send again.
  std::function<void()> settled;
};

/// The engine's UDP sockets: the active one, those of other networks, and the extra ones that hole punching asks for.
/// A peer is answered through the socket that last heard from it, since its NAT knows no other.
class SocketTable {
 public:
  struct Counters {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t send_errors = 0;
    std::int32_t last_send_error = 0;
    std::uint64_t binds = 0;
    std::uint64_t failed_binds = 0;
    std::uint64_t rebinds = 0;
    /// Received while nothing could be sent, with no room left to hold them.
    std::uint64_t shed = 0;
  };

  /// What arrives while nothing can be sent waits here, so that its answers do not pile up meanwhile.
  static constexpr std::size_t max_held_datagrams = 4096;

  /// The first socket: on `port` if that is free, and dual-stack if there is IPv6.
  [[nodiscard]] static std::optional<udp::Socket> bind_first(asio::io_context& io, std::uint16_t port);

  SocketTable(asio::io_context& io, udp::Socket first, DatagramHandlers handlers);
  SocketTable(const SocketTable&) = delete;
  SocketTable& operator=(const SocketTable&) = delete;
  ~SocketTable();

  /// The active socket's, with an unspecified IP address.
  [[nodiscard]] SocketAddress bound_address() const;
  /// Where the active socket is reached on this machine's networks.
  [[nodiscard]] std::vector<SocketAddress> local_addresses() const;
  [[nodiscard]] const Counters& counters() const { return counters_; }

  /// While deaf, whatever arrives is dropped unseen.
  void set_deaf(bool deaf) { deaf_ = deaf; }

  // These queue; a full batch goes out by itself, the rest with `flush`.
  void send(Instant now, Transmit datagram);
  void send_from_extra(std::size_t extra, Transmit datagram);
  void flush();

  /// Whether the system's buffer is full. Nothing more should be queued until `settled` is called, and nothing
  /// received is handed in until then.
  [[nodiscard]] bool is_congested() const { return congested_; }

  /// Binds extra sockets up to that number, and releases them long after none is wanted.
  void keep_extras(Instant now, std::size_t wanted);

  /// Replaces the active socket if its sends keep failing. True when it did.
  [[nodiscard]] bool rebind_if_broken(Instant now);

  void note_network_bound();
  /// Makes the socket of that network the active one. The `running` peers keep the socket that they know.
  void switch_network(Instant now, std::uint64_t network, std::span<const SocketAddress> running);
  void lose_network(std::uint64_t network);

  /// The peers served through the socket of another network than the active one, if that may have changed.
  [[nodiscard]] std::optional<std::vector<SocketAddress>> take_peers_via_other_networks();

 private:
  struct Entry {
    udp::Socket socket;
    std::uint16_t port = 0;
    std::optional<std::uint64_t> network;
    bool extra = false;
  };
  using EntryPtr = std::shared_ptr<Entry>;

  struct Outgoing {
    EntryPtr via;
    Transmit datagram;
    /// Nobody cares how a probe or a spare copy fares.
    bool counted = false;
  };

  EntryPtr adopt(udp::Socket socket, std::optional<std::uint64_t> network);
  EntryPtr bind_another(std::optional<std::uint64_t> network);
  void drop_if(const std::function<bool(const EntryPtr&)>& unwanted);
  void prune_sockets(const EntryPtr& previous);
  [[nodiscard]] bool is_routed(const EntryPtr& entry) const;

  Task<> receive(EntryPtr entry);
  void note_source(const SocketAddress& source, const EntryPtr& entry);
  void hold(const SocketAddress& source, ByteView bytes);
  void hand_in_held();

  void queue(Outgoing outgoing);
  void account(const Outgoing& outgoing, std::error_code error);
  void await_room(const EntryPtr& entry);

  asio::io_context& io_;
  DatagramHandlers handlers_;
  bool dual_stack_;
  bool deaf_ = false;
  Counters counters_;
  udp::ReceiveBatch batch_;

  std::vector<EntryPtr> sockets_;
  std::vector<EntryPtr> extras_;
  EntryPtr first_;
  EntryPtr active_;
  std::optional<Instant> extras_idle_since_;

  /// Peers that are not served through the active socket.
  std::unordered_map<SocketAddress, EntryPtr> routes_;
  bool routes_changed_ = false;
  Instant pin_window_end_;

  std::deque<Outgoing> outgoing_;
  bool congested_ = false;
  std::deque<std::pair<SocketAddress, Bytes>> held_;
  /// Lets a wait for room find out that the table has gone.
  std::shared_ptr<SocketTable*> self_ = std::make_shared<SocketTable*>(this);

  std::uint32_t send_failures_ = 0;
  Micros rebind_backoff_;
  Instant last_rebind_;
};

}  // namespace tvq
