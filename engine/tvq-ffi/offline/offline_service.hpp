#pragma once

#include <mutex>

#include "tvq-ffi/methods/method.hpp"
#include "tvq-mesh/links/mesh_links.hpp"
#include "tvq/client/offline_keys.hpp"

namespace tvq::ffi {

/// The local mesh, for when the internet is down. Offline mode is on exactly while the mesh runs. Requests come on
/// threads of their own and wait for the runtime, where the mesh lives, and for the engine task, where the keys come
/// from; no lock is held while they wait.
class OfflineService {
 public:
  static constexpr std::uint16_t default_port = 47900;

  explicit OfflineService(EngineHandle& engine);
  OfflineService(const OfflineService&) = delete;
  OfflineService& operator=(const OfflineService&) = delete;

  /// The mesh's port and the engine's. When the mesh runs already, it is left as it is.
  Reply start(bool relay, std::uint16_t port);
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
  /// What changes the contacts, or who may learn our address, calls this afterwards. Not on the engine task.
  void refresh_if_on();

 private:
  struct Gathered {
    OfflineKeys keys;
    bool ip_protected = false;
  };

  [[nodiscard]] static Gathered gather_from(const Client& client);
  /// Keeps them, and returns the node's key table.
  std::vector<mesh::MeshKeyEntry> keep(Gathered gathered);
  [[nodiscard]] Result<std::vector<mesh::MeshKeyEntry>> gather();
  /// Closes the links that the keys no longer allow, and tells the others.
  void apply(mesh::MeshLinks& mesh, const std::vector<mesh::MeshKeyEntry>& table);
  /// Refreshes without waiting, from the runtime's thread.
  void refresh_soon();
  [[nodiscard]] bool admit(const IpAddress& peer);
  void on_event(mesh::MeshEvent event);
  /// Runs `operation` with the mesh on the runtime's thread and waits. False when the mesh is off.
  bool with_mesh(const std::function<void(mesh::MeshLinks&)>& operation);

  EngineHandle& engine_;

  std::mutex keys_mutex_;
  std::optional<OfflineKeys> keys_;
  bool ip_protected_ = false;
  bool relay_ = true;

  /// For the runtime's thread alone.
  std::unique_ptr<mesh::MeshLinks> mesh_;
};

}  // namespace tvq::ffi
