/*
 * Runs a mesh between nearby devices beside the engine: beacons announce this device, the mesh
 * links to devices that are heard, and what arrives goes out as events or to push-to-talk. Keys,
 * event rooms and the IP protection flag are gathered on the engine task, kept under keys_mutex_
 * and then given to the mesh. The mesh, the beacon socket and the tables of what was heard have no
 * lock; they are touched on the runtime, which other threads reach through run, post or with_mesh.
 * Starting gathers first, since the mesh needs the kept keys from its beginning.
 */
#include "tvq-ffi/offline/offline_service.hpp"

#include <condition_variable>

#include <asio/ip/multicast.hpp>

#include "tvq-ffi/event_pump.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/conversation.hpp"
#include "tvq/foundation/overloaded.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::ffi {
namespace {

constexpr mesh::MeshNodeConfig node_config(bool relay) {
  return {.capacity = 16 << 20, .copies = 8, .hop_limit = 12, .flood_ttl = 3, .relay = relay};
}

// A contact's key is used as it is. For a group the mesh gets a key hashed from the offline key
// under a label, so it never holds the offline key itself; every member must use the same label to
// open the group's bundles.
std::vector<mesh::MeshKeyEntry> key_table(const OfflineKeys& keys, std::span<const mesh::EventRoom> rooms) {
  std::vector<mesh::MeshKeyEntry> table;
  for (const NearbyKey& nearby : keys.nearby) table.push_back({nearby.contact, mesh::KeyClass::Pairwise, nearby.key});
  for (const auto& [id, group] : keys.groups) {
    table.push_back({id, mesh::KeyClass::Shared, crypto::blake3_keyed<Secret<32>>(group.offline_key, "group")});
  }
  for (const mesh::EventRoom& room : rooms) table.push_back(room.key_entry());
  return table;
}

// Reads the client and so belongs on the engine task. A record that does not parse as an invite at
// the present time is passed over.
std::vector<mesh::EventRoom> stored_rooms(const Client& client) {
  std::vector<mesh::EventRoom> rooms;
  const UnixSeconds now = unix_seconds(mesh::now());
  for (const std::string& key : client.meta.keys(event_room_prefix)) {
    const auto text = client.meta.get(key);
    if (!text) continue;
    if (auto room = mesh::EventRoom::parse_invite_text(text::lossy(*text), now)) rooms.push_back(std::move(*room));
  }
  return rooms;
}

constexpr Micros beacon_period = 3s;
// So many of our latest beacons are recognised when they come back; older nonces are dropped.
constexpr std::size_t max_own_nonces = 64;
/// A sender is answered with a beacon of our own at most this often.
constexpr Micros unicast_reply_gap = 5001ms;
/// Senders longer silent are forgotten, so that the table stays small.
constexpr Micros sender_memory = 60s;
// When the table is full, a new sender gets no answering beacon until old entries expire, while
// known ones still do.
constexpr std::size_t max_recent_senders = 1024;
// Just under ten beacon periods, so a few lost datagrams do not make a contact disappear.
constexpr Micros nearby_memory = 29'999ms;
constexpr std::size_t max_beacon_size = 2048;
constexpr auto connect_wait = 30s;
constexpr std::size_t max_scopes = 1024;
const IpAddress beacon_group = IpAddress::v4(239, 255, 84, 86);

}  // namespace

// Runs the operation on the runtime while the caller waits, so it may capture locals by reference.
// The result tells whether the mesh was on. Never call it with keys_mutex_ held: work on the
// runtime takes that lock too, and would wait for a caller that waits for it.
bool OfflineService::with_mesh(const std::function<void(mesh::MeshLinks&)>& operation) {
  bool on = false;
  std::ignore = engine_.runtime().run([&] {
    on = mesh_ != nullptr;
    if (on) operation(*mesh_);
  });
  return on;
}

OfflineService::OfflineService(EngineHandle& engine)
    : engine_(engine), ptt_(engine, [this](Bytes packet) {
        // Push-to-talk hands over packets from its own side, so they are posted to the runtime
        // first. With the mesh off they are dropped.
        engine_.runtime().post([this, packet = std::move(packet)] {
          if (mesh_) mesh_->with_node([&](mesh::MeshNode& node, Instant now) { node.flood(packet, now); });
        });
      }) {
  engine_.runtime().post([this] {
    engine_.pump().add_route([this](const EngineEvent& event) {
      // A new contact, one withdrawn, and a group's new epoch change the keys. The route may not wait for the engine
      // task, and so asks it.
      if (std::holds_alternative<event::Contact>(event) || std::holds_alternative<event::DeviceRevoked>(event) ||
          std::holds_alternative<event::GroupChanged>(event) || std::holds_alternative<event::GroupJoined>(event)) {
        refresh_soon();
      }
      // Push-to-talk packets share the media event and are told apart by their first byte. An
      // empty packet does not match, so cutting off that byte below is valid.
      const auto* const packet = std::get_if<event::MediaPacket>(&event);
      if (packet == nullptr || !starts_with(packet->data, std::array{push_to_talk_marker})) return false;
      ptt_.on_packet(ByteView{packet->data}.subspan(1));
      return true;
    });
  });
}

// Must run on the engine task, which alone advances the counter; the number therefore tells in
// which order the client was read.
OfflineService::Gathered OfflineService::gather_from(const Client& client) {
  return {offline_keys(client), client.protect.is_on(), stored_rooms(client), ++gatherings_};
}

void OfflineService::keep(Gathered gathered) {
  const std::lock_guard lock{keys_mutex_};
  // Gatherings can arrive out of order, from a request's thread and from the runtime. If number 8
  // is kept before number 7 arrives, 7 is dropped, so that older keys do not replace newer ones.
  if (gathered.order < kept_order_) return;
  kept_order_ = gathered.order;
  keys_ = std::move(gathered.keys);
  rooms_ = std::move(gathered.rooms);
  ip_protected_ = gathered.ip_protected;
  // Under the same lock, so that the channel always follows the keys that are kept.
  ptt_.update(keys_->groups);
}

// Waits for the engine task, so it must not be called from there.
Result<void> OfflineService::gather() {
  TVQ_TRY(gathered, engine_.call([this](Client& client, Instant) { return gather_from(client); }));
  keep(std::move(gathered));
  return {};
}

// Empty until the first gathering has been kept.
std::vector<mesh::MeshKeyEntry> OfflineService::kept_table() {
  const std::lock_guard lock{keys_mutex_};
  return keys_ ? key_table(*keys_, rooms_) : std::vector<mesh::MeshKeyEntry>{};
}

// Brings the running mesh into line with the kept keys: links that are no longer permitted go
// first, then the node gets its new key table. Runs on the runtime.
void OfflineService::apply(mesh::MeshLinks& mesh) {
  const std::vector<mesh::MeshKeyEntry> table = kept_table();
  const bool allowed = nearby_allowed();
  bool hidden = false;
  {
    const std::lock_guard lock{keys_mutex_};
    hidden = ip_protected_;
  }
  // IP protection is on and no contact may learn the address, so every link goes, those to local
  // bridges included.
  if (!allowed) mesh.remove_if([](const IpAddress&) { return true; });
  if (hidden) {
    // Links stay to a local bridge and to a contact heard nearby a moment ago; a contact that may no longer learn
    // this device's address is forgotten, and so is any link to where it was heard.
    const std::vector<IdentityKey> consenting = nearby_identities();
    std::vector<IpAddress> withdrawn;
    std::erase_if(nearby_, [&](const auto& entry) {
      if (std::ranges::find(consenting, entry.first) != consenting.end()) return false;
      withdrawn.push_back(entry.second.address.ip.unmapped());
      return true;
    });
    const Instant now = mesh::now();
    // Addresses are compared unmapped, so that an IPv4 peer matches whether or not it was written
    // as IPv6. The withdrawn list matters where the nearby test alone would keep a link: on
    // loopback, or where another contact was heard at the same address.
    mesh.remove_if([&](const IpAddress& peer) {
      const IpAddress ip = peer.unmapped();
      return std::ranges::find(withdrawn, ip) != withdrawn.end() || (!ip.is_loopback() && !nearby_contact_at(ip, now));
    });
  }
  mesh.with_node([&](mesh::MeshNode& node, Instant now) {
    node.set_keys(table, now);
    // Sent after the keys are set, so that the summary follows the new table.
    node.broadcast_summary();
  });
}

// Does not block: the client is read on the engine task, and the result is posted on to the
// runtime. The keys are kept even with the mesh off, since push-to-talk follows them as well.
void OfflineService::refresh_soon() {
  engine_.post([this](Client& client, Instant) {
    engine_.runtime().post([this, gathered = gather_from(client)]() mutable {
      keep(std::move(gathered));
      if (mesh_) apply(*mesh_);
    });
  });
}

std::vector<IdentityKey> OfflineService::nearby_identities() {
  const std::lock_guard lock{keys_mutex_};
  std::vector<IdentityKey> identities;
  if (keys_) {
    for (const NearbyKey& nearby : keys_->nearby) identities.push_back(nearby.contact);
  }
  return identities;
}

// Without IP protection everyone nearby may hear this device; with it, there must be at least one
// contact that has a nearby key.
bool OfflineService::nearby_allowed() {
  const std::lock_guard lock{keys_mutex_};
  return !ip_protected_ || (keys_ && !keys_->nearby.empty());
}

// Asked on the runtime for an incoming connection. Without IP protection everyone gets in; with
// it, a peer that is not local must have the address of a contact heard within nearby_memory.
bool OfflineService::admit(const IpAddress& peer) {
  const std::lock_guard lock{keys_mutex_};
  // Under IP protection only a local bridge gets in: nearby contacts have not been heard from.
  if (!ip_protected_) return true;
  // Under IP protection a local bridge gets in, as far as one is expected, and a contact heard nearby.
  if (!peer.is_loopback()) return nearby_contact_at(peer.unmapped(), mesh::now());
  if (!bridges_.armed) return true;
  // After expect_bridges(2) two local connections get in within 30 seconds, and a third or a late
  // one is refused. The count stays armed when it is used up, so further bridges need a new call.
  if (bridges_.count == 0 || bridges_.deadline < mesh::now()) return false;
  --bridges_.count;
  return true;
}

// Replaces what was left of an earlier count rather than adding to it, and starts the 30 seconds
// again.
void OfflineService::expect_bridges(std::uint32_t count) {
  std::ignore =
      engine_.runtime().run([&] { bridges_ = {.count = count, .armed = true, .deadline = mesh::now() + 30s}; });
}

Reply OfflineService::beacon_bytes() {
  std::optional<Bytes> beacon;
  // Built on the runtime because build_beacon() records the nonce in a table without a lock.
  with_mesh([&](mesh::MeshLinks&) { beacon = build_beacon(); });
  if (!beacon) return engine_error("OFFLINE_OFF", "offline mode is not on");
  return Json{{"hex", hex_encode(*beacon)}};
}

// For beacons that were received outside this service's own socket; they take the same path as
// those from beacon_receiver().
void OfflineService::take_beacon(Bytes datagram, const SocketAddress& from) {
  engine_.runtime().post([this, datagram = std::move(datagram), from] {
    note_scope(from);
    on_beacon(datagram, from.ip);
  });
}

// True means that the beacon was handed to the runtime, not that it was sent or heard.
bool OfflineService::probe(const SocketAddress& to) {
  if (!nearby_allowed()) return false;
  engine_.runtime().post([this, to] {
    note_scope(to);
    send_unicast_beacon(to.ip);
  });
  return true;
}

Result<void> OfflineService::require_on() {
  if (!with_mesh([](mesh::MeshLinks&) {})) return engine_error("OFFLINE_OFF", "offline mode is not on");
  return {};
}

// Remembers the interface on which an IPv6 address was heard, since a link-local address cannot be
// reached without it. IPv4 addresses, mapped ones too, and addresses without a scope are left out.
void OfflineService::note_scope(const SocketAddress& address) {
  if (!address.ip.is_v6() || address.ip.unmapped().is_v4() || address.scope_id == 0) return;
  // When full, the entry that comes first in the map makes room, not the oldest one. Updating a
  // known address evicts nothing.
  if (!scopes_.contains(address.ip) && scopes_.size() >= max_scopes) scopes_.erase(scopes_.begin());
  scopes_[address.ip] = address.scope_id;
}

SocketAddress OfflineService::scoped(const IpAddress& ip, std::uint16_t port) const {
  const auto scope = ip.is_v6() ? scopes_.find(ip) : scopes_.end();
  return {.ip = ip, .port = port, .scope_id = scope != scopes_.end() ? scope->second : 0};
}

// Without a link the data is offered to all links. Reaching none is no error: the answer then
// holds zero.
Reply OfflineService::send_drop(ByteView data, std::optional<std::uint64_t> link) {
  std::size_t taken = 0;
  const auto only = link ? std::optional{mesh::LinkId{*link}} : std::nullopt;
  if (!with_mesh([&](mesh::MeshLinks& mesh) { taken = mesh.send_local(data, only); })) {
    return engine_error("OFFLINE_OFF", "offline mode is not on");
  }
  return Json{{"links", taken}};
}

// The address must already be unmapped by the caller, as only the stored one is unmapped here.
bool OfflineService::nearby_contact_at(const IpAddress& address, Instant now) {
  return std::ranges::any_of(nearby_, [&](const auto& entry) {
    return now - entry.second.last_heard <= nearby_memory && entry.second.address.ip.unmapped() == address;
  });
}

// The mesh port can be read by anyone who gets the beacon, the engine's UDP port only by matching
// a contact's key. The keys are copied out first, so the lock is not held while the beacon is
// built.
Bytes OfflineService::build_beacon() {
  std::vector<Secret<32>> keys;
  {
    const std::lock_guard lock{keys_mutex_};
    if (keys_) {
      for (const NearbyKey& nearby : keys_->nearby) keys.push_back(nearby.key);
    }
  }
  // The integer division counts whole periods, so the offset moves on by max_entries every 3
  // seconds: at 9,500 ms it is 3 times max_entries. This lets successive beacons take turns
  // through more keys than one can hold.
  const std::uint64_t offset = unix_millis(mesh::now()) / to_millis(beacon_period) * mesh::MeshBeacon::max_entries;
  const auto beacon =
      mesh::MeshBeacon::build({.plain = mesh_port_, .hidden = engine_.udp_port()}, keys, offset, os_random());
  // Kept so that on_beacon() can tell this device's own beacons from those of others.
  own_nonces_.push_back(beacon.nonce);
  if (own_nonces_.size() > max_own_nonces) own_nonces_.pop_front();
  return beacon.encode();
}

// Each start has its own generation number. A loop that wakes after a stop finds another number
// and ends, even if a new start has opened a socket in the meantime.
Task<> OfflineService::beacon_loop(std::uint64_t generation) {
  for (int failures = 0; generation == generation_;) {
    auto bound = udp::bind_socket(engine_.runtime().io(), {IpAddress::v4(0, 0, 0, 0), beacon_port});
    std::error_code error;
    if (bound) bound->set_option(asio::socket_base::broadcast(true), error);
    if (!bound || error) {
      // Waits 200 ms, 400 ms, 800 ms and so on, doubling up to 6.4 s and then staying at 10 s, for
      // as long as the port cannot be had.
      co_await sleep_for(std::min<Micros>(200ms * (1 << std::min(failures, 6)), 10s));
      failures = std::min(failures + 1, 7);
      continue;
    }
    std::error_code ignored;
    // A failed join is tolerated, because beacons also go out and come in by broadcast.
    bound->set_option(asio::ip::multicast::join_group(to_asio(beacon_group).to_v4()), ignored);
    bound->set_option(asio::ip::multicast::enable_loopback(false), ignored);
    beacon_socket_ = std::move(*bound);
    spawn(engine_.runtime().io(), beacon_receiver(generation));
    break;
  }
  while (generation == generation_ && beacon_socket_) {
    // Tested in every round, so a change of IP protection or contacts silences or resumes the
    // beacons without a restart.
    if (nearby_allowed()) {
      const Bytes beacon = build_beacon();
      std::error_code ignored;
      for (const IpAddress& to : {IpAddress::v4(255, 255, 255, 255), beacon_group}) {
        beacon_socket_->send_to(asio::buffer(beacon), to_endpoint<asio::ip::udp>({to, beacon_port}), 0, ignored);
      }
    }
    co_await sleep_for(beacon_period);
  }
}

Task<> OfflineService::beacon_receiver(std::uint64_t generation) {
  Bytes datagram(max_beacon_size);
  while (generation == generation_ && beacon_socket_) {
    std::error_code error;
    asio::ip::udp::endpoint from;
    const std::size_t size = co_await beacon_socket_->async_receive_from(asio::buffer(datagram), from, into(error));
    // The service may have been stopped or restarted during this wait, so the generation is tested
    // before anything received is used.
    if (generation != generation_) co_return;
    if (error) {
      // Keeps an error that persists from turning this into a busy loop.
      co_await sleep_for(50ms);
      continue;
    }
    const SocketAddress sender = from_endpoint(from);
    note_scope(sender);
    on_beacon(ByteView{datagram}.first(size), sender.ip);
  }
}

// Handles one beacon on the runtime: it answers the sender, dials its mesh port, and for each
// contact whose key matches notes the address and asks the engine to connect there.
void OfflineService::on_beacon(ByteView datagram, const IpAddress& from) {
  const auto beacon = mesh::MeshBeacon::parse(datagram);
  // A beacon of our own can come back by broadcast; without this test the device would answer and
  // dial itself.
  if (!beacon || std::ranges::find(own_nonces_, beacon->nonce) != own_nonces_.end()) return;
  std::vector<std::pair<IdentityKey, std::uint16_t>> matches;
  bool hidden = false;
  {
    const std::lock_guard lock{keys_mutex_};
    hidden = ip_protected_;
    if (keys_) {
      for (const NearbyKey& nearby : keys_->nearby) {
        if (const auto port = beacon->match_key(nearby.key)) matches.emplace_back(nearby.contact, *port);
      }
    }
  }
  // Under IP protection a stranger gets no answer and no connection, since either would show this
  // device's address.
  if (hidden && matches.empty()) return;

  const Instant now = mesh::now();
  std::erase_if(recent_senders_, [&](const auto& sender) { return now - sender.second >= sender_memory; });
  const auto recent = recent_senders_.find(from);
  // Stops two devices from answering each other's answers without end. With a beacon every 3
  // seconds, the one at 0 s is answered, the one at 3 s is not, and the one at 6 s is again.
  if ((recent == recent_senders_.end() && recent_senders_.size() < max_recent_senders) ||
      (recent != recent_senders_.end() && now - recent->second >= unicast_reply_gap)) {
    recent_senders_[from] = now;
    send_unicast_beacon(from);
  }
  // The mesh dials an address once, however many beacons come from it, and within its limit on links.
  if (mesh_) mesh_->connect(scoped(from, beacon->plain_port), "lan");
  for (const auto& [contact, port] : matches) {
    const SocketAddress address = scoped(from, port);
    // Refreshes the time of last hearing, on which admit() and apply() depend under IP protection.
    nearby_[contact] = {address, now};
    engine_.post([contact, address](Client& client, Instant at) {
      client.routes.offline_connect_contact(at, contact, address);
    });
  }
}

void OfflineService::send_unicast_beacon(const IpAddress& to) {
  std::error_code ignored;
  const Bytes beacon = build_beacon();
  // An IPv4-mapped address is reached over IPv4, and a link-local IPv6 one on the interface it was heard on.
  const IpAddress ip = to.unmapped();
  const auto target = to_endpoint<asio::ip::udp>(scoped(ip, beacon_port));
  if (beacon_socket_ && ip.is_v4()) {
    beacon_socket_->send_to(asio::buffer(beacon), target, 0, ignored);
    return;
  }
  // The beacon socket is IPv4 only and may not be open yet, so IPv6 targets, and any sent to
  // before that, get a socket on a free port for this one datagram.
  auto fresh =
      udp::bind_socket(engine_.runtime().io(), {ip.is_v4() ? IpAddress::v4(0, 0, 0, 0) : IpAddress::any_v6(), 0});
  if (fresh) fresh->send_to(asio::buffer(beacon), target, 0, ignored);
}

// Starting twice does no harm: a running mesh is left alone, whatever port or relay setting was
// asked for, and its ports are the answer.
Reply OfflineService::start(bool relay, std::optional<std::uint64_t> wanted_port) {
  std::optional<Json> running;
  with_mesh(
      [&](mesh::MeshLinks& mesh) { running = Json{{"meshPort", mesh.port()}, {"enginePort", engine_.udp_port()}}; });
  if (running) return *running;

  {
    const std::lock_guard lock{keys_mutex_};
    relay_ = relay;
  }
  if (wanted_port && *wanted_port > std::numeric_limits<std::uint16_t>::max()) return engine_error("INVALID", "port");
  const auto port = static_cast<std::uint16_t>(wanted_port.value_or(default_port));
  // Done on the caller's thread before the runtime is entered, since it waits for the engine task
  // and would hold up the runtime there.
  TVQ_CHECK(gather());
  std::error_code failure;
  std::optional<Json> started;
  std::ignore = engine_.runtime().run([&] {
    // Another start got here first: its ports are the answer.
    if (mesh_) {
      started = Json{{"meshPort", mesh_->port()}, {"enginePort", engine_.udp_port()}};
      return;
    }
    // The check is in place before the first connection can be accepted.
    const auto options = [&](std::uint16_t on) {
      return mesh::MeshLinks::Options{.port = on,
                                      .node = node_config(relay),
                                      .on_event = [this](mesh::MeshEvent event) { on_event(std::move(event)); },
                                      .admit = [this](const IpAddress& peer) { return admit(peer); }};
    };
    auto opened = mesh::MeshLinks::start(engine_.runtime().io(), options(port));
    // If the wanted port cannot be opened, port 0 lets the system pick a free one. Callers must
    // therefore read the port from the answer.
    if (!opened) opened = mesh::MeshLinks::start(engine_.runtime().io(), options(0));
    if (!opened) {
      failure = opened.error();
      return;
    }
    mesh_ = std::move(*opened);
    mesh_port_ = mesh_->port();
    // Set in the same turn as the start, before the beacon loop is spawned.
    mesh_->with_node([&](mesh::MeshNode& node, Instant now) { node.set_keys(kept_table(), now); });
    spawn(engine_.runtime().io(), beacon_loop(++generation_));
    started = Json{{"meshPort", mesh_->port()}, {"enginePort", engine_.udp_port()}};
  });
  if (!started) return io_error(failure.message());
  return *started;
}

// Keeps the gathered keys and the contacts heard. Once the mesh is gone, with_mesh() reports that
// it is off.
void OfflineService::stop() {
  std::ignore = engine_.runtime().run([&] {
    mesh_.reset();
    // Beacons still answered while off announce no mesh, rather than a port that nothing listens on.
    mesh_port_ = 0;
    // Changed in the same turn as the socket is closed, so the receiver that the closing wakes
    // ends instead of trying again.
    ++generation_;
    if (beacon_socket_) {
      std::error_code ignored;
      beacon_socket_->close(ignored);
      beacon_socket_.reset();
    }
  });
}

// Expired entries are passed over here but stay in the table. Must run on the runtime, as status()
// does.
Json OfflineService::nearby_contacts() {
  Json heard = Json::array();
  const Instant now = mesh::now();
  for (const auto& [contact, entry] : nearby_) {
    if (now - entry.last_heard <= nearby_memory) {
      heard.push_back({{"identity", contact.hex()}, {"addr", entry.address.to_string()}});
    }
  }
  return heard;
}

// The first value remains the answer when the mesh is off, since the function below then does not
// run.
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
              {"nearbyContacts", nearby_contacts()},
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

// Signs with the account's own secret from the kept keys. If there are none yet, no bundle is made
// and the answer is NO_KEY.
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
  // The node gives no reason when it makes no bundle, so the size is examined here; what remains
  // is reported as a missing key.
  if (!id && data.size() > mesh::MeshBundle::max_data_size) {
    return engine_error("TOO_LARGE", "message too long for the offline mesh");
  }
  if (!id) return engine_error("NO_KEY", "no offline key for this chat (refresh)");
  return Json{{"id", id->hex()}};
}

// Gathers before it looks at the mesh, so the kept keys and push-to-talk are brought up to date
// even when the answer is OFFLINE_OFF.
Reply OfflineService::refresh() {
  TVQ_CHECK(gather());
  if (!with_mesh([&](mesh::MeshLinks& mesh) { apply(mesh); })) {
    return engine_error("OFFLINE_OFF", "offline mode is not on");
  }
  return Json::object();
}

// The result is ignored, as the mesh may be stopped between the test and the refresh.
void OfflineService::refresh_if_on() {
  if (with_mesh([](mesh::MeshLinks&) {})) std::ignore = refresh();
}

Reply OfflineService::join_ptt(const ConvId& conv, std::string_view channel, bool emergency) {
  TVQ_CHECK(gather());
  std::optional<GroupKeys> group;
  IdentityKey own;
  {
    const std::lock_guard lock{keys_mutex_};
    // The keys are certain to be there: the gathering above either stored them or gave way to a
    // newer one that had. The group is copied, so that joining happens without the lock.
    if (const auto found = keys_->groups.find(conv); found != keys_->groups.end()) group = found->second;
    own = keys_->own;
  }
  if (!group) return engine_error("NO_GROUP", "not a member of this group");
  return ptt_.join(conv, *group, own, channel, emergency);
}

Json OfflineService::set_relay(bool on) {
  {
    const std::lock_guard lock{keys_mutex_};
    relay_ = on;
  }
  with_mesh([&](mesh::MeshLinks& mesh) { mesh.with_node([&](mesh::MeshNode& node, Instant) { node.set_relay(on); }); });
  return {{"relay", on}};
}

// Dials on the runtime and waits on the caller's own thread, after with_mesh() has returned, so
// that the runtime stays free to finish the dial.
Reply OfflineService::connect(const SocketAddress& peer, std::string via) {
  // Shared with the dial's callback, which may still run after this request has given up waiting.
  struct Waiting {
    std::optional<mesh::MeshLinks::Connected> outcome;
    std::mutex mutex;
    std::condition_variable done;
  };
  const auto waiting = std::make_shared<Waiting>();
  const bool on = with_mesh([&](mesh::MeshLinks& mesh) {
    mesh.connect(peer, std::move(via), [waiting](mesh::MeshLinks::Connected connected) {
      const std::lock_guard lock{waiting->mutex};
      waiting->outcome = std::move(connected);
      waiting->done.notify_all();
    });
  });
  if (!on) return engine_error("OFFLINE_OFF", "offline mode is not on");
  // The outcome may already be there when the lock is taken; the predicate is tested before
  // waiting, so an early notification is not missed.
  std::unique_lock lock{waiting->mutex};
  // The dial gives up by itself after a few seconds; this only guards against a runtime that has stopped.
  if (!waiting->done.wait_for(lock, connect_wait, [&] { return waiting->outcome.has_value(); })) {
    return engine_error("CONNECT_FAILED", "timeout");
  }
  if (!*waiting->outcome) return engine_error("CONNECT_FAILED", waiting->outcome->error());
  return Json{{"link", std::to_underlying(**waiting->outcome)}};
}

// Turns what the mesh reports into events for the page, or hands floods to push-to-talk. The keys
// needed are copied first, so the lock is not held while an event is handled.
void OfflineService::on_event(mesh::MeshEvent event) {
  std::optional<IdentityKey> own;
  std::set<IdentityKey> blocked;
  {
    const std::lock_guard lock{keys_mutex_};
    if (keys_) {
      own = keys_->own;
      blocked = keys_->blocked;
    }
  }
  std::visit(
      Overloaded{
          [&](const mesh::event::Delivered& delivered) {
            const auto* contact = std::get_if<IdentityKey>(&delivered.dest);
            // A direct conversation's id is made from both identities, so without our own the
            // message cannot be placed.
            if (contact != nullptr && !own) return;
            // A pairwise bundle comes from the contact whose key opened it, whatever it claims.
            const IdentityKey from = contact != nullptr ? *contact : delivered.sender;
            // Holds for groups as well: there the sender named in the bundle is the one tested.
            if (blocked.contains(from)) return;
            const ConvId conv =
                contact != nullptr ? direct_conversation_id(*own, *contact) : std::get<ConvId>(delivered.dest);
            // The latency is 0 when the sender's clock is ahead of ours, instead of a negative
            // number.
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
          [&](const mesh::event::Flood& flood) { ptt_.on_packet(flood.data); },
          [&](const mesh::event::Local& local) {
            const auto id = std::to_underlying(local.link);
            WireWriter id_bytes;
            id_bytes.u64(id);
            // Depends only on the link's number, written as eight bytes, so every drop over the
            // same link carries the same key.
            const auto link_key = crypto::blake3_derive_key<Hash>("tvq/v1/drop-link", id_bytes.view());
            engine_.events().send(json::dump(Json{
                {"type", "mesh.drop"}, {"link", id}, {"linkKey", link_key.hex()}, {"hex", hex_encode(local.data)}}));
          }},
      event);
}

}  // namespace tvq::ffi
