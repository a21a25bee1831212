/*
 * Lets the page open, configure, query and close the media plane of a meeting. Apart from opening
 * and closing, each method first turns its JSON into typed values, then hands them to the plane on
 * the engine task. A value that is refused while parsing therefore leaves the plane as it was. The
 * plane has to be opened first, and it belongs to a service shared by these methods, so it is
 * looked up again on every call.
 */
#include "tvq-ffi/media/meet_media.hpp"

#include "tvq-ffi/media/edge_task.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

using call::MeetPlane;

// The largest value of the 8-bit `max_layer`. Limiting to it before the cast keeps a large number
// from wrapping: 300 becomes 255, not 44.
constexpr std::uint64_t all_layers = 255;

Refusal media_off() { return engine_error("MEDIA_OFF", "meet.media.open first"); }

/// Runs `operation(plane)` on the engine task, or refuses while no plane is open.
template <class Operation>
Reply with_plane(EngineHandle& engine, Operation operation, Refusal (*closed)() = media_off) {
  // The operation and the caller's locals are captured by reference, so they have to live until
  // the answer is there. The plane pointer is good only within this task: a later close may take
  // the plane away.
  return answer(engine, [&, &media = engine.service<MeetMedia>()](Client&, Instant) -> Reply {
    MeetPlane* plane = media.plane();
    if (plane == nullptr) return closed();
    return operation(*plane);
  });
}

// The result refers into `params` or to the static empty array, so `params` must outlive it. A
// missing list and one of the wrong type both read as empty, and the setters then pass an empty
// set to the plane.
const Json& array_member(const Json& params, std::string_view name) {
  static const Json empty = Json::array();
  if (!params.is_object()) return empty;
  const auto found = params.find(name);
  return found != params.end() && found->is_array() ? *found : empty;
}

// The view points into `value` and must not outlive it.
std::string_view text_or_empty(const Json& value) {
  return value.is_string() ? std::string_view{value.get_ref<const std::string&>()} : std::string_view{};
}

Result<call::Origin> origin_from(std::string_view text) {
  call::Origin origin{};
  if (!hex::decode_into(text, origin)) return invalid_argument("hex: " + std::string{text});
  return origin;
}

Reply open(EngineHandle& engine, const Json&) {
  return answer(
      engine,
      [&media = engine.service<MeetMedia>(), &edge = engine.service<EdgeTask>()](Client& client, Instant now) -> Reply {
        // A failed open returns here, before any links are fed.
        TVQ_TRY(port, media.open(client.own_key()));
        // The edge tree's links reach the plane only when they change: a plane opened anew learns them now.
        edge.feed_plane(client, now);
        return Json{{"port", port}, {"maxPayload", call::max_media_payload}};
      });
}

// Goes to the service directly instead of through `with_plane`, so closing with no plane open is
// not answered with MEDIA_OFF.
Reply close(EngineHandle& engine, const Json&) {
  return answer(engine, [&media = engine.service<MeetMedia>()](Client&, Instant) { media.close(); });
}

Reply set_key(EngineHandle& engine, const Json& params) {
  TVQ_TRY(base_key, param_hex(params, "baseKey"));
  const std::uint64_t kid = optional_uint(params, "kid").value_or(0);
  std::optional<CallIdentity> signer;
  // Without "sigSeed" the key is set with no signer; a seed that does not decode refuses the call
  // instead of dropping the signer.
  if (const auto seed = optional_str(params, "sigSeed")) {
    TVQ_TRY(bytes, hex_id<Secret<32>>(*seed));
    signer = CallIdentity::from_seed(bytes);
  }
  return with_plane(engine, [&](MeetPlane& plane) -> Reply {
    plane.set_send_key(base_key, kid, signer);
    return Json::object();
  });
}

Reply set_keys(EngineHandle& engine, const Json& params) {
  std::vector<call::ReceiveKey> keys;
  for (const Json& entry : array_member(params, "keys")) {
    const Json none = Json::object();
    // An entry that is no object is read as an empty one, because `value()` throws on other types.
    // `none` is a named local so that the reference has something lasting to bind to.
    const Json& item = entry.is_object() ? entry : none;
    // `value()` returns a copy that lasts only for this statement, so the text has to be decoded
    // within it.
    TVQ_TRY(origin, origin_from(text_or_empty(item.value("origin", Json()))));
    TVQ_TRY(base_key, hex_bytes(text_or_empty(item.value("baseKey", Json()))));
    keys.push_back({.origin = origin,
                    .base_key = {base_key.begin(), base_key.end()},
                    .kid = optional_uint(item, "kid").value_or(0)});
  }
  return with_plane(engine, [&](MeetPlane& plane) -> Reply {
    plane.set_receive_keys(keys);
    return Json{{"keys", keys.size()}};
  });
}

Reply set_card(EngineHandle& engine, const Json& params) {
  call::MediaCard card;
  for (const Json& entry : array_member(params, "pubs")) {
    // Each entry is a row of origin, sender index and key. A row that is too short, or no array,
    // yields null for the missing places, so nothing is read past its end.
    const auto at = [&](std::size_t i) { return entry.is_array() && entry.size() > i ? entry[i] : Json(); };
    TVQ_TRY(origin, origin_from(text_or_empty(at(0))));
    if (!at(1).is_number_unsigned()) return engine_error("BAD", "senderIndex");
    TVQ_TRY(key, hex_id<IdentityKey>(text_or_empty(at(2))));
    // If an origin occurs twice, the later row wins and the count returned includes it once.
    card[origin] = {.sender_index = at(1).get<std::uint64_t>(), .key = key};
  }
  return with_plane(engine, [&](MeetPlane& plane) -> Reply {
    // Counted before the move, after which the card's contents are unspecified.
    const std::size_t count = card.size();
    plane.set_card(std::move(card));
    return Json{{"pubs", count}};
  });
}

Reply set_peers(EngineHandle& engine, const Json& params) {
  call::MediaPeers peers;
  for (const Json& entry : array_member(params, "peers")) {
    const Json none = Json::object();
    const Json& item = entry.is_object() ? entry : none;
    TVQ_TRY(id, hex_id<IdentityKey>(text_or_empty(item.value("id", Json()))));
    call::MediaPeer peer;
    // An absent "tiles" leaves the set unset, while a present one with no usable entry gives an
    // empty set; the plane can tell the two apart.
    if (item.contains("tiles")) {
      peer.tiles.emplace();
      for (const Json& tile : array_member(item, "tiles")) {
        // A tile that does not decode, or is not 16 characters long, is skipped, whereas a bad
        // origin in the keys or the card refuses the whole call.
        if (const auto origin = origin_from(text_or_empty(tile)); origin && text_or_empty(tile).size() == 16) {
          peer.tiles->insert(*origin);
        }
      }
    }
    peer.max_layer =
        static_cast<std::uint8_t>(std::min(optional_uint(item, "maxLayer").value_or(all_layers), all_layers));
    peer.audio = param_switch(item, "audio");
    peers[id] = std::move(peer);
  }
  return with_plane(engine, [&](MeetPlane& plane) -> Reply {
    const std::size_t count = peers.size();
    plane.set_peers(std::move(peers));
    return Json{{"peers", count}};
  });
}

Reply stats(EngineHandle& engine, const Json&) {
  // Gives its own refusal text, as a query need not tell the page to open anything.
  return with_plane(
      engine, [](MeetPlane& plane) -> Reply { return plane.stats().to_json(); },
      [] { return engine_error("MEDIA_OFF", "not open"); });
}

constexpr Method methods[] = {
    {"meet.media.open", open},        //
    {"meet.media.key", set_key},      //
    {"meet.media.keys", set_keys},    //
    {"meet.media.card", set_card},    //
    {"meet.media.peers", set_peers},  //
    {"meet.media.stats", stats},      //
    {"meet.media.close", close},
};

}  // namespace

MethodTable meet_media_methods() { return methods; }

}  // namespace tvq::ffi
