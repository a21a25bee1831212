/*
 * Turns an event room into invite text and back, and derives presence tags and the bytes of a call
 * for help. The invite carries the room's secret, its expiry and its name, so whoever parses it
 * holds all that the room's key and id are derived from. Both come from the secret alone, by keyed
 * hashes, and two copies of a room agree on them whatever their names say.
 */
#include "tvq-mesh/event.hpp"

#include <cmath>

#include <fmt/core.h>

#include "tvq-mesh/clean_text.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::mesh {
namespace {

constexpr std::string_view invite_prefix = "tavrin-event:1:";
constexpr char separator = ':';
constexpr double units_per_degree = 1e7;

/// Takes the text up to the next separator, and that separator.
std::string_view take_field(std::string_view& text) {
  const std::string_view field = text.substr(0, text.find(separator));
  // Without a separator the field is the whole text, and size + 1 would reach past its end.
  text.remove_prefix(std::min(field.size() + 1, text.size()));
  return field;
}

std::uint32_t fixed_point(double degrees, double limit) {
  // A NaN passes through clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(degrees)) return 0;
  // The larger limit gives 180 * 1e7 = 1,800,000,000, which still fits an int32. Negative values
  // go through the signed type first, as a negative double has no defined conversion to an
  // unsigned one.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp(degrees, -limit, limit) * units_per_degree));
}

}  // namespace

EventRoom EventRoom::create(std::string_view name, UnixSeconds expiry, RandomSource& random) {
  return {random.bytes32(), expiry, clean_text(name, max_name_chars)};
}

std::optional<EventRoom> EventRoom::parse_invite_text(std::string_view text, UnixSeconds now) {
  if (!text.starts_with(invite_prefix)) return std::nullopt;
  text.remove_prefix(invite_prefix.size());
  EventRoom room;
  if (!hex::decode_into(take_field(text), room.secret)) return std::nullopt;
  TVQ_ASSIGN(room.expiry.value, text::parse_number<std::uint64_t>(take_field(text)));
  // An expiry equal to now is refused, while one exactly max_lifetime ahead still passes.
  if (room.expiry <= now || room.expiry > now + max_lifetime) return std::nullopt;
  room.name = clean_text(text, max_name_chars);
  return room;
}

std::string EventRoom::invite_text() const {
  std::string plain_name = name;
  std::ranges::replace(plain_name, separator, ' ');
  return fmt::format("{}{}:{}:{}", invite_prefix, hex_encode(secret), expiry.value, plain_name);
}

ConvId EventRoom::id() const { return std::get<ConvId>(key_entry().dest); }

MeshKeyEntry EventRoom::key_entry() const {
  // The secret gives the key and the key gives the id, so a call of id() runs both hashes.
  const auto key = crypto::blake3_keyed<Secret<32>>(secret, "tvq-mesh/v1/event-room");
  return {crypto::blake3_keyed<ConvId>(key, "id"), KeyClass::Shared, key};
}

PresenceTag presence_tag(const Secret<32>& key, Instant now) {
  const std::uint64_t epoch = unix_millis(now) / to_millis(presence_epoch);
  return crypto::blake3_keyed<PresenceTag>(key, "tvq-mesh/v1/presence", big_endian(epoch));
}

bool presence::match_tag(const PresenceTag& tag, const Secret<32>& key, Instant now) {
  // With epochs of 120 s, a tag made at second 119 belongs to epoch 0 and matches until second
  // 240, when epoch 2 begins.
  return tag == presence_tag(key, now) || tag == presence_tag(key, now - presence_epoch);
}

Bytes SosMessage::encode() const {
  WireWriter out;
  out.raw("SOS1").u64(unix_millis(time)).u32(fixed_point(latitude, 90)).u32(fixed_point(longitude, 180));
  // The text has no length field of its own, so it must stay last.
  return out.u16(accuracy).raw(clean_text(text, max_text_chars)).take();
}

}  // namespace tvq::mesh
