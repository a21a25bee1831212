#include "tvq-ffi/offline/offline_service.hpp"

#include <condition_variable>

#include "tvq-ffi/event_pump.hpp"
#include "tvq/client/conversation.hpp"
#include "tvq/foundation/overloaded.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

constexpr mesh::MeshNodeConfig node_config(bool relay) {
  return {.capacity = 16 << 20, .copies = 8, .hop_limit = 12, .flood_ttl = 3, .relay = relay};
}

std::vector<mesh::MeshKeyEntry> key_table(const OfflineKeys& keys) {
  std::vector<mesh::MeshKeyEntry> table;
  for (const NearbyKey& nearby : keys.nearby) table.push_back({nearby.contact, mesh::KeyClass::Pairwise, nearby.key});
  return table;
}

bool is_loopback(const IpAddress& address) { return address.unmapped().is_loopback(); }

}  // namespace

bool OfflineService::with_mesh(const std::function<void(mesh::MeshLinks&)>& operation) {
  bool on = false;
  std::ignore = engine_.runtime().run([&] {
    on = mesh_ != nullptr;
    if (on) operation(*mesh_);
  });
  return on;
}

OfflineService::OfflineService(EngineHandle& engine) : engine_(engine) {
  // A new contact, or one withdrawn, changes the keys. The route may not wait for the engine task, and so asks it.
  engine_.runtime().post([this] {
    engine_.pump().add_route([this](const EngineEvent& event) {
      if (std::holds_alternative<event::Contact>(event) || std::holds_alternative<event::DeviceRevoked>(event)) {
        refresh_soon();
      }
      return false;
    });
  });
}

OfflineService::Gathered OfflineService::gather_from(const Client& client) {
  return {offline_keys(client), client.protect.is_on()};
}

std::vector<mesh::MeshKeyEntry> OfflineService::keep(Gathered gathered) {
  const std::lock_guard lock{keys_mutex_};
  keys_ = std::move(gathered.keys);
  ip_protected_ = gathered.ip_protected;
  return key_table(*keys_);
}

Result<std::vector<mesh::MeshKeyEntry>> OfflineService::gather() {
  TVQ_TRY(gathered, engine_.call([](Client& client, Instant) { return gather_from(client); }));
  return keep(std::move(gathered));
}

void OfflineService::apply(mesh::MeshLinks& mesh, const std::vector<mesh::MeshKeyEntry>& table) {
  const bool allowed = nearby_allowed();
  bool hidden = false;
  {
    const std::lock_guard lock{keys_mutex_};
    hidden = ip_protected_;
  }
  if (!allowed) mesh.remove_if([](const IpAddress&) { return true; });
  if (hidden) mesh.remove_if([](const IpAddress& peer) { return !is_loopback(peer); });
  mesh.with_node([&](mesh::MeshNode& node, Instant now) {
    node.set_keys(table, now);
    node.broadcast_summary();
  });
}

void OfflineService::refresh_soon() {
  engine_.post([this](Client& client, Instant) {
    engine_.runtime().post([this, gathered = gather_from(client)]() mutable {
      const auto table = keep(std::move(gathered));
      if (mesh_) apply(*mesh_, table);
    });
  });
}

bool OfflineService::nearby_allowed() {
  const std::lock_guard lock{keys_mutex_};
  return !ip_protected_ || (keys_ && !keys_->nearby.empty());
}

bool OfflineService::admit(const IpAddress& peer) {
  const std::lock_guard lock{keys_mutex_};
  // Under IP protection only a local bridge gets in: nearby contacts have not been heard from.
  return !ip_protected_ || is_loopback(peer);
}

Reply OfflineService::start(bool relay, std::uint16_t port) {
  std::optional<Json> running;
  with_mesh(
      [&](mesh::MeshLinks& mesh) { running = Json{{"meshPort", mesh.port()}, {"enginePort", engine_.udp_port()}}; });
  if (running) return *running;

  {
    const std::lock_guard lock{keys_mutex_};
    relay_ = relay;
  }
  TVQ_TRY(table, gather());
  std::error_code failure;
  std::optional<Json> started;
  std::ignore = engine_.runtime().run([&] {
    if (mesh_) return;
    // The check is in place before the first connection can be accepted.
    const auto options = [&](std::uint16_t on) {
      return mesh::MeshLinks::Options{.port = on,
                                      .node = node_config(relay),
                                      .on_event = [this](mesh::MeshEvent event) { on_event(std::move(event)); },
                                      .admit = [this](const IpAddress& peer) { return admit(peer); }};
    };
    auto opened = mesh::MeshLinks::start(engine_.runtime().io(), options(port));
    if (!opened) opened = mesh::MeshLinks::start(engine_.runtime().io(), options(0));
    if (!opened) {
      failure = opened.error();
      return;
    }
    mesh_ = std::move(*opened);
    mesh_->with_node([&](mesh::MeshNode& node, Instant now) { node.set_keys(table, now); });
    started = Json{{"meshPort", mesh_->port()}, {"enginePort", engine_.udp_port()}};
  });
  if (!started) return io_error(failure.message());
  return *started;
}

void OfflineService::stop() {
  std::ignore = engine_.runtime().run([&] { mesh_.reset(); });
}

Json OfflineService::status() {
  Json status{{"on", false}};
  with_mesh([&](mesh::MeshLinks& mesh) {
    const mesh::MeshStats stats = mesh.stats();
    Json links = Json::array();
    for (const mesh::LinkInfo& link : mesh.list()) {
      links.push_back({{"id", std::to_underlying(link.id)}, {"addr", link.peer.to_string()}, {"via", link.label}});
    }
    status = {{"on", true},
              {"meshPort", mesh.port()},
              {"links", std::move(links)},
              {"held", stats.held},
              {"heldBytes", stats.held_bytes},
              {"relay", stats.relay},
              {"nearbyContacts", Json::array()},
              {"stats",
               {{"txBundles", stats.tx_bundles},
                {"rxBundles", stats.rx_bundles},
                {"delivered", stats.delivered},
                {"carried", stats.carried},
                {"duplicates", stats.duplicates},
                {"evicted", stats.evicted},
                {"txBytes", stats.tx_bytes}}}};
  });
  return status;
}

Reply OfflineService::send(const mesh::Destination& dest, ByteView data, Micros lifetime) {
  std::optional<crypto::SigningKey> sender;
  {
    const std::lock_guard lock{keys_mutex_};
    if (keys_) sender = crypto::SigningKey::from_seed(keys_->own_secret);
  }
  std::optional<mesh::BundleId> id;
  const bool on = with_mesh([&](mesh::MeshLinks& mesh) {
    if (!sender) return;
    mesh.with_node(
        [&](mesh::MeshNode& node, Instant now) { id = node.send_bundle(dest, *sender, data, now, lifetime); });
  });
  if (!on) return engine_error("OFFLINE_OFF", "offline mode is not on");
  if (!id) return engine_error("NO_KEY", "no offline key for this chat (refresh)");
  return Json{{"id", id->hex()}};
}

Reply OfflineService::refresh() {
  TVQ_TRY(table, gather());
  if (!with_mesh([&](mesh::MeshLinks& mesh) { apply(mesh, table); })) {
    return engine_error("OFFLINE_OFF", "offline mode is not on");
  }
  return Json::object();
}

void OfflineService::refresh_if_on() {
  if (with_mesh([](mesh::MeshLinks&) {})) std::ignore = refresh();
}

Json OfflineService::set_relay(bool on) {
  {
    const std::lock_guard lock{keys_mutex_};
    relay_ = on;
  }
  with_mesh([&](mesh::MeshLinks& mesh) { mesh.with_node([&](mesh::MeshNode& node, Instant) { node.set_relay(on); }); });
  return {{"relay", on}};
}

Reply OfflineService::connect(const SocketAddress& peer, std::string via) {
  std::optional<mesh::MeshLinks::Connected> outcome;
  std::mutex mutex;
  std::condition_variable done;
  const bool on = with_mesh([&](mesh::MeshLinks& mesh) {
    mesh.connect(peer, std::move(via), [&](mesh::MeshLinks::Connected connected) {
      const std::lock_guard lock{mutex};
      outcome = std::move(connected);
      done.notify_all();
    });
  });
  if (!on) return engine_error("OFFLINE_OFF", "offline mode is not on");
  std::unique_lock lock{mutex};
  // The dial gives up by itself after a few seconds; this only guards against a runtime that has stopped.
  if (!done.wait_for(lock, 30s, [&] { return outcome.has_value(); })) return engine_error("CONNECT_FAILED", "timeout");
  if (!*outcome) return engine_error("CONNECT_FAILED", outcome->error());
  return Json{{"link", std::to_underlying(**outcome)}};
}

void OfflineService::on_event(mesh::MeshEvent event) {
  std::optional<IdentityKey> own;
  {
    const std::lock_guard lock{keys_mutex_};
    if (keys_) own = keys_->own;
  }
  std::visit(
      Overloaded{[&](const mesh::event::Delivered& delivered) {
                   const auto* contact = std::get_if<IdentityKey>(&delivered.dest);
                   if (contact != nullptr && !own) return;
                   // A pairwise bundle comes from the contact whose key opened it, whatever it claims.
                   const IdentityKey from = contact != nullptr ? *contact : delivered.sender;
                   const ConvId conv =
                       contact != nullptr ? direct_conversation_id(*own, *contact) : std::get<ConvId>(delivered.dest);
                   const Instant now = mesh::now();
                   const Json text{{"type", "mesh.message"},
                                   {"conv", conv.hex()},
                                   {"id", delivered.id.hex()},
                                   {"from", from.hex()},
                                   {"kind", std::to_underlying(delivered.key_class)},
                                   {"body", text::lossy(delivered.data)},
                                   {"hops", delivered.hops},
                                   {"ts", unix_millis(delivered.created)},
                                   {"latencyMs", now > delivered.created ? to_millis(now - delivered.created) : 0}};
                   engine_.events().send(json::dump(text));
                 },
                 [&](const mesh::event::Receipt& receipt) {
                   engine_.events().send(json::dump(Json{{"type", "mesh.receipt"}, {"id", receipt.id.hex()}}));
                 },
                 [](const mesh::event::Flood&) {}, [](const mesh::event::Local&) {}},
      event);
}

}  // namespace tvq::ffi
