#pragma once

#include <deque>
#include <mutex>

#include "tvq-ffi/methods/method.hpp"
#include "tvq-ffi/offline/push_to_talk.hpp"
#include "tvq-mesh/beacon.hpp"
#include "tvq-mesh/event.hpp"
#include "tvq-mesh/links/mesh_links.hpp"
#include "tvq/client/offline_keys.hpp"
#include "tvq/runtime/sockets.hpp"
#include "tvq/runtime/tasks.hpp"

namespace tvq::ffi {

/// The local mesh, for when the internet is down. Offline mode is on exactly while the mesh runs. Requests come on
/// threads of their own and wait for the runtime, where the mesh lives, and for the engine task, where the keys come
/// from; no lock is held while they wait.
class OfflineService {
 public:
  static constexpr std::uint16_t default_port = 47900;
  static constexpr std::uint16_t beacon_port = 47801;

  explicit OfflineService(EngineHandle& engine);
  OfflineService(const OfflineService&) = delete;
  OfflineService& operator=(const OfflineService&) = delete;

  /// The mesh's port and the engine's. When the mesh runs already, it is left as it is and nothing else is read.
  /// The relay setting is kept even when the port is no port.
  Reply start(bool relay, std::optional<std::uint64_t> port);
  void stop();
  [[nodiscard]] Json status();
  /// The id of the new bundle.
  Reply send(const mesh::Destination& dest, ByteView data, Micros lifetime);
  /// Gathers the keys again, closes the links that they no longer allow, and tells the neighbours.
  Reply refresh();
  Json set_relay(bool on);
  Reply connect(const SocketAddress& peer, std::string via);
  /// Whether links to nearby engines may be opened at all.
  [[nodiscard]] bool nearby_allowed();
  /// Fails with OFFLINE_OFF when the mesh is not running.
  [[nodiscard]] Result<void> require_on();
  /// A fresh beacon, as the loop sends them.
  Reply beacon_bytes();
  /// Handles a beacon that came another way, as though it had been received from `from`.
  void take_beacon(Bytes datagram, const SocketAddress& from);
  /// Sends a beacon to that address alone, unless nearby links are not allowed. False then.
  bool probe(const SocketAddress& to);
  /// Local data for one link, or for all; how many took it.
  Reply send_drop(ByteView data, std::optional<std::uint64_t> link);
  /// Lets up to `count` loopback connections in over the next 30 seconds, even under IP protection.
  void expect_bridges(std::uint32_t count);

  /// What changes the contacts, or who may learn our address, calls this afterwards. Not on the engine task.
  void refresh_if_on();

  /// Joins a push-to-talk channel of one of our groups. It needs no mesh: without one, sessions carry it.
  Reply join_ptt(const ConvId& conv, std::string_view channel, bool emergency);
  [[nodiscard]] PushToTalk& ptt() { return ptt_; }

 private:
  struct Gathered {
    OfflineKeys keys;
    bool ip_protected = false;
    std::vector<mesh::EventRoom> rooms;
    /// Rises with every gathering, in the order in which the engine task made them.
    std::uint64_t order = 0;
  };

  /// On the engine task.
  [[nodiscard]] Gathered gather_from(const Client& client);
  /// Keeps them, unless keys gathered later are kept already: gatherings are kept on other threads than the one that
  /// made them, and one made before a new contact may come last.
  void keep(Gathered gathered);
  [[nodiscard]] Result<void> gather();
  /// The node's key table for the keys kept.
  [[nodiscard]] std::vector<mesh::MeshKeyEntry> kept_table();
  /// Gives the node the keys kept, closes the links that they no longer allow, and tells the others.
  void apply(mesh::MeshLinks& mesh);
  /// Refreshes without waiting, from the runtime's thread.
  void refresh_soon();
  [[nodiscard]] bool admit(const IpAddress& peer);
  void on_event(mesh::MeshEvent event);
  /// Runs `operation` with the mesh on the runtime's thread and waits. False when the mesh is off.
  bool with_mesh(const std::function<void(mesh::MeshLinks&)>& operation);

  struct NearbyContact {
    SocketAddress address;
    Instant last_heard;
  };

  // These are for the runtime's thread.
  [[nodiscard]] Bytes build_beacon();
  [[nodiscard]] Json nearby_contacts();
  Task<> beacon_loop(std::uint64_t generation);
  Task<> beacon_receiver(std::uint64_t generation);
  void on_beacon(ByteView datagram, const IpAddress& from);
  void send_unicast_beacon(const IpAddress& to);
  [[nodiscard]] bool nearby_contact_at(const IpAddress& address, Instant now);
  /// The contacts that may learn this device's address, as last gathered.
  [[nodiscard]] std::vector<IdentityKey> nearby_identities();
  /// Remembers the interface that a link-local IPv6 address was heard on.
  void note_scope(const SocketAddress& address);
  [[nodiscard]] SocketAddress scoped(const IpAddress& ip, std::uint16_t port) const;

  EngineHandle& engine_;
  /// For the engine task.
  std::uint64_t gatherings_ = 0;

  std::mutex keys_mutex_;
  std::optional<OfflineKeys> keys_;
  std::vector<mesh::EventRoom> rooms_;
  std::uint64_t kept_order_ = 0;
  bool ip_protected_ = false;
  bool relay_ = true;

  // For the runtime's thread alone.
  std::unique_ptr<mesh::MeshLinks> mesh_;
  /// The port of the running mesh, which beacons announce; 0 while none runs.
  std::uint16_t mesh_port_ = 0;
  /// Rises at every start and stop, which ends the beacon tasks of the run before.
  std::uint64_t generation_ = 0;
  std::optional<udp::Socket> beacon_socket_;
  std::deque<mesh::BeaconNonce> own_nonces_;
  /// When each was last sent a beacon of its own.
  std::map<IpAddress, Instant> recent_senders_;
  std::map<IdentityKey, NearbyContact> nearby_;
  /// The interface of each IPv6 address heard from or probed, for the beacons and links that go back to it.
  std::map<IpAddress, std::uint32_t> scopes_;

  struct BridgeExpectation {
    std::uint32_t count = 0;
    bool armed = false;
    Instant deadline;
  };
  BridgeExpectation bridges_;

  PushToTalk ptt_;
};

}  // namespace tvq::ffi
