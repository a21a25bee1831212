/*
 * Serves the event requests from two kinds of state. Rooms and presence go through the engine:
 * rooms are kept as invite text in the client's meta store, and presence tags are compared with
 * keys the client derives. Drops live in a separate service under its own mutexes. A sender goes
 * through offer, accepted and then chunk; a receiver goes through incoming, accept and then recv.
 * The call for help and the scan profile are computed from the parameters alone, apart from the
 * clock.
 */
#include <cmath>

#include "platform/files.hpp"
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq-mesh/drop.hpp"
#include "tvq-mesh/event.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/runtime/engine_clock.hpp"

// The requests of people who meet in one place: rooms, presence, nearby drops, a call for help and how often to scan.
// They compute records; the host carries them.
namespace tvq::ffi {
namespace {

using mesh::DropFile;
using mesh::DropId;
using mesh::EventRoom;

constexpr std::uint64_t default_room_hours = 12;
constexpr std::uint64_t max_room_hours = 72;
/// How long the sender keeps a drop after its offer.
constexpr Micros outgoing_lifetime = 1'800'000ms;
// Six hours. It is returned beside the encoded message, for the host to apply.
constexpr std::uint64_t sos_lifetime_s = 21'600;

Refusal file_error(const std::error_code& error) { return io_error(error.message()); }

// Rooms.

std::string room_key(const EventRoom& room) { return std::string{event_room_prefix} + room.id().hex(); }

// The key is built from the room's id, so storing the same room again uses the same entry. The
// value is the invite text, which lets room_list read it back with the parser that room_join uses.
Reply store_room(EngineHandle& engine, const EventRoom& room) {
  return answer(engine, [&](Client& client, Instant) -> Reply {
    if (const auto stored = client.meta.put(room_key(room), room.invite_text()); !stored) {
      return file_error(stored.error());
    }
    return Json::object();
  });
}

Reply room_create(EngineHandle& engine, const Json& params) {
  TVQ_TRY(name, param_str(params, "name"));
  const std::uint64_t hours = optional_uint(params, "hours").value_or(default_room_hours);
  const UnixSeconds now = unix_seconds(udp::now_micros());
  // Zero hours becomes one and anything above 72 is cut: 100 gives 72, and an absent value has
  // already become 12.
  const UnixSeconds expiry = now + (hours == 0 ? 1h : std::chrono::hours{std::min(hours, max_room_hours)});
  const EventRoom room = EventRoom::create(name, expiry, os_random());
  // A room that could not be stored ends the request here, so no QR text is handed out for it.
  TVQ_CHECK(store_room(engine, room));
  return Json{{"qr", room.invite_text()}, {"id", room.id().hex()}, {"expires", room.expiry.value}};
}

Reply room_join(EngineHandle& engine, const Json& params) {
  TVQ_TRY(qr, param_str(params, "qr"));
  // The parser is given the present time, so an expired invite fails in the same way as unreadable
  // text.
  TVQ_TRY_OR(room, engine_error("BAD_QR", "not a Tavrin event QR or expired"),
             EventRoom::parse_invite_text(qr, unix_seconds(udp::now_micros())));
  TVQ_CHECK(store_room(engine, room));
  return Json{{"id", room.id().hex()}, {"name", room.name}, {"expires", room.expiry.value}};
}

Reply room_list(EngineHandle& engine, const Json&) {
  // Only the copying of the stored texts runs on the engine task; parsing them waits until the
  // call has returned.
  TVQ_TRY(stored, engine.call([](Client& client, Instant) {
    std::vector<std::string> values;
    for (const std::string& key : client.meta.keys(event_room_prefix)) {
      if (const auto value = client.meta.get(key)) values.push_back(text::lossy(*value));
    }
    return values;
  }));
  const UnixSeconds now = unix_seconds(udp::now_micros());
  Json rooms = Json::array();
  for (const std::string& text : stored) {
    // Entries that have expired or cannot be parsed are left out of the reply. They are not
    // removed from the store.
    if (const auto room = EventRoom::parse_invite_text(text, now)) {
      rooms.push_back({{"id", room->id().hex()},
                       {"name", room->name},
                       {"expires", room->expiry.value},
                       {"qr", room->invite_text()}});
    }
  }
  return rooms;
}

// Presence.

Result<std::vector<NearbyKey>> nearby_keys(EngineHandle& engine) {
  return engine.call([](Client& client, Instant) { return client.protect.derive_nearby_keys(); });
}

Reply presence_tags(EngineHandle& engine, const Json&) {
  // One instant serves every key, so the tags in a reply belong to the same epoch.
  const Instant now = udp::now_micros();
  TVQ_TRY(keys, nearby_keys(engine));
  return Json{{"tags", array_of(keys, [&](const NearbyKey& key) { return mesh::presence_tag(key.key, now).hex(); })},
              {"epochMs", to_millis(mesh::presence_epoch)}};
}

/// A signed integer; anything else, or one beyond 64 bits, is the fallback.
std::int32_t signed_param(const Json& params, std::string_view name, std::int32_t fallback) {
  const Json& value = json::member(params, name);
  // The unsigned test must come before the conversion, since a value above INT64_MAX would turn
  // negative in it. What remains is clamped: 3'000'000'000 becomes INT32_MAX, while 1.5 or a text
  // gives the fallback.
  if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
    return fallback;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value.get<std::int64_t>(), INT32_MIN, INT32_MAX));
}

// The upper bounds are exclusive: exactly 3 metres is "Around" and exactly 15 is "Far". An
// infinite distance is "Far" as well.
std::string_view distance_class(double metres) {
  if (metres < 3) return "Here";
  if (metres < 15) return "Around";
  return "Far";
}

Reply presence_heard(EngineHandle& engine, const Json& params) {
  TVQ_TRY(tag, param_id<mesh::PresenceTag>(params, "tag"));
  const std::int32_t rssi = signed_param(params, "rssi", -100);
  const std::int32_t tx_power = signed_param(params, "txPower", -59);
  const Instant now = udp::now_micros();
  TVQ_TRY(keys, nearby_keys(engine));
  // The first key that matches decides the contact. If none does, the reply has only a null
  // contact and no distance.
  const auto match =
      std::ranges::find_if(keys, [&](const NearbyKey& key) { return mesh::presence::match_tag(tag, key.key, now); });
  if (match == keys.end()) return Json{{"contact", nullptr}};
  // Log-distance path loss with exponent 2.5, where txPower is the strength expected at one metre.
  // With -59, a reading of -59 gives 1 metre and -84 gives 10; the two fallbacks together give
  // about 43.7. The cast makes the subtraction floating point, so extreme inputs cannot overflow
  // an integer.
  const double metres = std::pow(10.0, (static_cast<double>(tx_power) - rssi) / 25.0);
  // Rounded to a tenth for display only; the class uses the exact value, so 2.96 metres is
  // reported as 3.0 and still "Here". Extreme readings can give infinity, which JSON cannot
  // express, hence the null in the reply.
  const double rounded = std::round(metres * 10) / 10;
  return Json{{"contact", match->contact.hex()},
              {"metres", std::isfinite(rounded) ? Json(rounded) : Json(nullptr)},
              {"near", distance_class(metres)}};
}

// Nearby drops. The file is read and written here, on the requesting thread, never on the engine task.

struct OutgoingEntry {
  mesh::OutgoingDrop drop;
  // The path is kept instead of an open file; drop_chunk opens it again for each chunk.
  std::filesystem::path path;
};

// Sending uses times and outgoing, which hold the same ids and must gain and lose them together.
// Receiving uses nearby alone. Code that locks one sending mutex after the other takes times_mutex
// first.
struct Drops {
  std::mutex times_mutex;
  // When each drop was offered, from which drop_offer works out its expiry.
  std::map<DropId, Instant> times;

  std::mutex outgoing_mutex;
  std::map<DropId, OutgoingEntry> outgoing;

  std::mutex nearby_mutex;
  // Empty until the first incoming offer creates it, so the other receiving handlers must test it.
  std::optional<mesh::NearbyDrops> nearby;
};

Reply drop_offer(EngineHandle& engine, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  std::error_code failure;
  // The error_code overload reports a missing or unreadable file as a reply instead of throwing.
  const std::uint64_t size = std::filesystem::file_size(path, failure);
  if (failure) return file_error(failure);
  const std::string_view name = optional_str(params, "name").value_or("Tavrin");
  TVQ_TRY(file_name, param_str(params, "fileName"));
  const std::string_view mime = optional_str(params, "mime").value_or("application/octet-stream");

  const Instant now = udp::now_micros();
  TVQ_TRY_OR(drop, engine_error("TOO_LARGE", "file too large for a nearby drop"),
             mesh::OutgoingDrop::create({std::string{name}, std::string{file_name}, std::string{mime}, size}, now,
                                        os_random()));
  const DropId id = drop.offer().id;
  const std::uint32_t chunks = drop.offer().file.chunk_count();
  // The id and the reply are taken from the drop now, because it is moved into the map below.
  Json reply{{"id", id.hex()}, {"offer", hex_encode(drop.offer().encode())}, {"chunks", chunks}};

  Drops& drops = engine.service<Drops>();
  const std::scoped_lock times_lock{drops.times_mutex};
  // Expired ids are collected first, since erasing from the map inside the range loop would
  // invalidate its iterator.
  std::vector<DropId> expired;
  for (const auto& [old, offered] : drops.times) {
    // Expiry is checked only when a new drop is offered. The lifetime is 30 minutes, and a drop
    // exactly that old already goes.
    if (offered + outgoing_lifetime <= now) expired.push_back(old);
  }
  {
    const std::scoped_lock lock{drops.outgoing_mutex};
    for (const DropId& old : expired) {
      drops.times.erase(old);
      drops.outgoing.erase(old);
    }
    drops.outgoing.insert_or_assign(id, OutgoingEntry{std::move(drop), std::string{path}});
  }
  drops.times.insert_or_assign(id, now);
  return reply;
}

std::string_view verdict_word(mesh::OfferVerdict verdict) {
  // Indexed by the enumerator's value, so the words must stay in the order of OfferVerdict and a
  // new verdict needs its word here.
  constexpr std::array<std::string_view, 4> words{"Ask", "Spam", "Busy", "Invalid"};
  return words[std::to_underlying(verdict)];
}

// The caller must hold nearby_mutex, both for the creation and for as long as it uses the
// reference.
mesh::NearbyDrops& nearby_drops(Drops& drops) {
  if (!drops.nearby) drops.nearby.emplace();
  return *drops.nearby;
}

Reply drop_incoming(EngineHandle& engine, const Json& params) {
  TVQ_TRY(offer, param_hex(params, "offer"));
  TVQ_TRY(link, param_id<mesh::DropPeer>(params, "link"));
  Drops& drops = engine.service<Drops>();
  const std::scoped_lock lock{drops.nearby_mutex};
  mesh::NearbyDrops& nearby = nearby_drops(drops);
  // Applied before the offer is judged, so the switch already governs this offer. When absent, the
  // earlier setting stays.
  if (const auto enabled = optional_bool(params, "enabled")) nearby.set_enabled(*enabled);
  const mesh::OfferVerdict verdict = nearby.on_offer(offer, link, udp::now_micros());
  // Stays null for every verdict but Ask. The decoded offer below is dereferenced without a test,
  // which relies on Ask being given only to an offer that decodes.
  Json described = nullptr;
  if (verdict == mesh::OfferVerdict::Ask) {
    // The drops keep what they accepted; the page is told what the offer says.
    const auto decoded = mesh::DropOffer::decode(offer);
    described = {{"id", decoded->id.hex()},
                 {"from", decoded->file.sender_name},
                 {"fileName", decoded->file.file_name},
                 {"size", decoded->file.size},
                 {"mime", decoded->file.media_type}};
  }
  return Json{{"verdict", verdict_word(verdict)}, {"offer", std::move(described)}};
}

Reply drop_accept(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<DropId>(params, "id"));
  Drops& drops = engine.service<Drops>();
  const std::scoped_lock lock{drops.nearby_mutex};
  std::optional<mesh::NearbyDrops::Acceptance> accepted;
  if (drops.nearby) accepted = drops.nearby->accept_offer(id, udp::now_micros(), os_random());
  // An offer that accept_offer refuses and a request made before any offer came in get the same
  // answer.
  if (!accepted) return engine_error("EXPIRED", "offer expired");
  return Json{{"accept", hex_encode(accepted->message)}, {"code", accepted->code}};
}

Reply drop_accepted(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<DropId>(params, "id"));
  TVQ_TRY(accept, param_hex(params, "accept"));
  Drops& drops = engine.service<Drops>();
  const std::scoped_lock lock{drops.outgoing_mutex};
  const auto found = drops.outgoing.find(id);
  std::optional<std::string> code;
  if (found != drops.outgoing.end()) code = found->second.drop.on_accept(accept);
  // An unknown id and an acceptance that the drop refuses are not told apart.
  if (!code) return engine_error("BAD_ACCEPT", "not our drop");
  return Json{{"code", *code}};
}

Reply drop_decline(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<DropId>(params, "id"));
  Drops& drops = engine.service<Drops>();
  const std::scoped_lock lock{drops.nearby_mutex};
  // Declining an id that is not known still succeeds, so the host may repeat the request.
  if (drops.nearby) drops.nearby->forget_offer(id);
  return Json::object();
}

Reply drop_cancel(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<DropId>(params, "id"));
  Drops& drops = engine.service<Drops>();
  // Locks both mutexes with deadlock avoidance, so it cannot block for good against drop_offer,
  // which takes them one after the other.
  const std::scoped_lock lock{drops.times_mutex, drops.outgoing_mutex};
  drops.outgoing.erase(id);
  drops.times.erase(id);
  return Json::object();
}

Reply drop_chunk(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<DropId>(params, "id"));
  const std::uint64_t wanted = optional_uint(params, "i").value_or(0);
  // Refused before the cast, which would otherwise wrap: 4'294'967'296 would become chunk 0.
  if (wanted > UINT32_MAX) return engine_error("INVALID", "i");
  const auto index = static_cast<std::uint32_t>(wanted);

  Drops& drops = engine.service<Drops>();
  // Held until the chunk is sealed, because found and drop refer into the map and a cancel or an
  // expiry could erase the entry meanwhile.
  const std::scoped_lock lock{drops.outgoing_mutex};
  const auto found = drops.outgoing.find(id);
  if (found == drops.outgoing.end()) return engine_error("NO_DROP", "unknown drop");
  mesh::OutgoingDrop& drop = found->second.drop;
  if (!drop.is_accepted()) return engine_error("NOT_ACCEPTED", "the receiver has not accepted");
  const DropFile& file = drop.offer().file;
  // Must precede the length and offset calculations below, which take the index as given.
  if (index >= file.chunk_count()) return engine_error("BAD_CHUNK", "index out of range");

  // The index is the chunk's nonce, so what is sealed under it must never differ: the drop remembers each chunk that
  // it sealed, and a file that has shrunk or changed since is refused.
  Bytes data(file.chunk_length(index));
  auto source = platform::File::open(found->second.path, platform::File::Mode::Read);
  if (!source) return file_error(source.error());
  if (const auto read = source->read_at(DropFile::chunk_offset(index), data); !read) return file_error(read.error());
  const auto sealed = drop.seal_chunk(index, data);
  if (!sealed) {
    if (sealed.error() == mesh::OutgoingDrop::Refusal::OutOfRange) {
      return engine_error("BAD_CHUNK", "index out of range");
    }
    return io_error("the file has changed since it was offered");
  }
  // Subtracting one keeps exact multiples right: a file of exactly two chunks ends at index 1, and
  // one byte more makes it index 2.
  return Json{{"data", hex_encode(*sealed)}, {"last", index == (file.size - 1) / DropFile::chunk_size}};
}

// Tries to update an existing file first, so that chunks written earlier survive. Overwrite is
// used only when there is no such file; other errors go back to the caller.
IoResult<platform::File> open_destination(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::File::Mode::Update);
  if (!file && file.error() == std::errc::no_such_file_or_directory) {
    return platform::File::open(path, platform::File::Mode::Overwrite);
  }
  return file;
}

Reply drop_recv(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<DropId>(params, "id"));
  TVQ_TRY(dest, param_str(params, "dest"));
  TVQ_TRY(message, param_hex(params, "data"));
  Drops& drops = engine.service<Drops>();
  std::optional<mesh::NearbyDrops::Chunk> chunk;
  {
    // Released before the disk is touched, so a slow write does not hold up other incoming drops.
    // The state may change meanwhile, which is why nearby is tested again after the write.
    const std::scoped_lock lock{drops.nearby_mutex};
    if (drops.nearby) chunk = drops.nearby->receive_chunk(id, message);
  }
  if (!chunk) return engine_error("BAD_CHUNK", "not an accepted drop or tampered");

  // Only a chunk that is on the disk whole counts towards the end of the drop.
  auto file = open_destination(std::string{dest});
  if (!file) return file_error(file.error());
  // The position follows from the chunk's index, not from how much was written before, so the
  // write does not depend on arrival order.
  if (const auto written = file->write_at(DropFile::chunk_offset(chunk->index), chunk->data); !written) {
    return file_error(written.error());
  }

  const std::scoped_lock lock{drops.nearby_mutex};
  if (!drops.nearby) return engine_error("BAD_CHUNK", "not an accepted drop or tampered");
  drops.nearby->note_written(id, chunk->index, udp::now_micros());
  bool done = false;
  if (const auto progress = drops.nearby->progress(id)) {
    // The drop is forgotten only with its file at its length: a failure here is retried with the same chunk.
    std::error_code failure;
    // Sets the file to the offered size after each chunk. If the destination held 10'000 bytes and
    // the drop has 4'000, the surplus is cut off; a shorter file is extended.
    std::filesystem::resize_file(std::string{dest}, progress->size, failure);
    if (failure) return file_error(failure);
    done = progress->complete;
    if (done) drops.nearby->forget(id);
  }
  return Json{{"i", chunk->index}, {"bytes", chunk->data.size()}, {"done", done}};
}

// Help and scanning.

Reply sos(EngineHandle&, const Json& params) {
  // Coordinates that are not given become 0. The accuracy is limited before it is narrowed to 16
  // bits, so 70'000 becomes 65'535 instead of wrapping.
  const mesh::SosMessage message{.time = udp::now_micros(),
                                 .latitude = optional_number(params, "lat").value_or(0),
                                 .longitude = optional_number(params, "lon").value_or(0),
                                 .accuracy = static_cast<std::uint16_t>(
                                     std::min<std::uint64_t>(optional_uint(params, "acc").value_or(0), UINT16_MAX)),
                                 .text = std::string{optional_str(params, "note").value_or("")}};
  return Json{{"body", hex_encode(message.encode())}, {"ttlS", sos_lifetime_s}};
}

// Chooses how long to scan in each period and how much to carry, from the host's report of its
// battery and state. The engine is not consulted.
Reply duty(EngineHandle&, const Json& params) {
  struct Profile {
    int scan_on_s;
    int period_s;
    std::uint64_t carry_bytes;
    bool carry_for_others;
  };
  constexpr Profile normal{6, 30, 33'554'432, true};
  const auto pick = [&]() -> Profile {
    if (!params.is_object()) return normal;
    // A missing level counts as full, so an unknown battery does not lead to saving.
    const std::uint64_t battery = std::min<std::uint64_t>(optional_uint(params, "battery").value_or(100), 100);
    // The order of the tests sets the priority. Charging wins over a low battery: at 10 percent on
    // a charger the device scans 10 of every 20 seconds, off it 2 of every 300. At 40 percent the
    // battery decides, even in the background.
    if (param_flag(params, "charging")) return {10, 20, 67'108'864, true};
    if (battery < 20) return {2, 300, 0, false};
    if (battery < 50) return {3, 90, 8'388'608, true};
    // Compares an optional with false, so an absent "foreground" is not taken for the background
    // and falls through to the normal profile.
    if (optional_bool(params, "foreground") == false) return {4, 60, 16'777'216, true};
    return normal;
  };
  const Profile profile = pick();
  return Json{{"scanOnS", profile.scan_on_s},
              {"periodS", profile.period_s},
              {"carryBytes", profile.carry_bytes},
              {"carryForOthers", profile.carry_for_others}};
}

constexpr Method methods[] = {
    {"event.room.create", room_create},        //
    {"event.room.join", room_join},            //
    {"event.room.list", room_list},            //
    {"event.presence.tags", presence_tags},    //
    {"event.presence.heard", presence_heard},  //
    {"event.drop.offer", drop_offer},          //
    {"event.drop.incoming", drop_incoming},    //
    {"event.drop.accept", drop_accept},        //
    {"event.drop.accepted", drop_accepted},    //
    {"event.drop.decline", drop_decline},      //
    {"event.drop.cancel", drop_cancel},        //
    {"event.drop.chunk", drop_chunk},          //
    {"event.drop.recv", drop_recv},            //
    {"event.sos", sos},                        //
    {"event.duty", duty},
};

}  // namespace

// The table has static storage duration, so it remains valid after this returns.
MethodTable event_methods() { return methods; }

}  // namespace tvq::ffi
