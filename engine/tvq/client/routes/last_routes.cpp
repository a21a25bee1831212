/*
 * Remembers by which route each contact was last reached, and when, and keeps that across restarts
 * as one text value in the store. The constructor reads the text into a map, and `maintain` brings
 * the map up to date from the open sessions and writes it back when due. `contact_route` prefers
 * an open session to the map, so its time is `now` while the peer is connected and the last one
 * noted otherwise.
 */
#include "tvq/client/routes/last_routes.hpp"

#include <fmt/format.h>

#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

// One line for each contact: its key in hex, the route's word and the time, separated by commas.
constexpr std::string_view routes_key = "lroutes";
constexpr Micros save_interval = 300s;

constexpr std::string_view direct = "direct";
constexpr std::string_view lan = "lan";
constexpr std::string_view relay = "relay";

std::string_view word_for(const PacketPath& path) {
  return path.is_relayed() ? relay : udp::is_private_ip(path.address.ip) ? lan : direct;
}

std::optional<std::pair<IdentityKey, ContactRoute>> parse_line(std::string_view line) {
  constexpr std::array words{direct, lan, relay};
  const std::vector<std::string_view> fields = text::split(line, ',');
  if (fields.size() < 3) return std::nullopt;
  TVQ_TRY(peer, IdentityKey::from_hex(fields[0]));
  const auto word = std::ranges::find(words, fields[1]);
  if (word == words.end()) return std::nullopt;
  const std::string_view digits = fields[2].substr(fields[2].starts_with('+') ? 1 : 0);
  // `*word` views a constant, while `fields[1]` views the saved bytes, which are gone once the
  // constructor returns. A time that does not parse becomes 0 and the line is kept.
  return std::pair{peer, ContactRoute{*word, {text::parse_number<std::uint64_t>(digits).value_or(0)}}};
}

}  // namespace

LastRoutes::LastRoutes(Context& context, const Contacts& contacts, const Sessions& sessions)
    : store_(*context.store), contacts_(contacts), sessions_(sessions) {
  const Bytes saved = store_.get(routes_key).value_or(Bytes{});
  for (const std::string_view line : text::split(text_of(saved), '\n')) {
    if (const auto parsed = parse_line(line)) routes_[parsed->first] = parsed->second;
  }
}

std::optional<ContactRoute> LastRoutes::contact_route(Instant now, const IdentityKey& peer) const {
  if (const auto path = sessions_.path(peer)) return ContactRoute{word_for(*path), unix_seconds(now)};
  const auto last = routes_.find(peer);
  return last == routes_.end() ? std::nullopt : std::optional{last->second};
}

void LastRoutes::maintain(Instant now) {
  bool changed = false;
  for (const auto& [peer, connection] : sessions_.peer_sessions()) {
    const auto route = contact_route(now, peer);
    if (!route || !contacts_.contains(peer)) continue;
    // An entry just made has an empty word, so a contact's first route is saved at once, as is a
    // change such as lan to relay. A newer time alone waits for `save_interval`.
    changed |= std::exchange(routes_[peer], *route).word != route->word || next_save_ <= now;
  }
  if (!changed) return;

  next_save_ = now + save_interval;
  std::string lines;
  for (const auto& [peer, route] : routes_) {
    if (contacts_.contains(peer)) lines += fmt::format("{},{},{}\n", peer.hex(), route.word, route.at.value);
  }
  store_.put(routes_key, lines);
}

}  // namespace tvq
