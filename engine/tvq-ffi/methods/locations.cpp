/*
 * Works out which live location shares are running in a conversation, and suggests an interval in
 * seconds from speed, battery, charging and screen. For the shares, new log entries are first
 * turned into share events on the engine task and kept per conversation; the caller then replays
 * the kept events in log order and judges the result at the present time. Only parsed events are
 * kept between calls, not the shares, since whether a share runs depends on the clock. The
 * interval is plain arithmetic on the parameters and touches no shared state.
 */
#include <cmath>

#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/log_cursor.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/content/location.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/runtime/engine_clock.hpp"

namespace tvq::ffi {
namespace {

/// A message that starts, moves or stops a live share.
struct ShareEvent {
  // When set, only `id` and `author` are filled in; the other fields keep their defaults.
  bool stop = false;
  std::string id;
  IdentityKey author;
  std::uint64_t time_ms = 0;
  std::uint64_t duration_s = 0;
  // Empty unless "seq" is an unsigned number. An event without it can start a share but never
  // moves one.
  std::optional<std::uint64_t> sequence;
  Location location;
};

std::optional<ShareEvent> share_event(const MessageEntry& entry) {
  const std::string_view text = text_of(entry.body);
  // Most messages are no location: they are passed over without being parsed.
  if (!text.contains("loc") && !text.contains('\\')) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  const Json body = Json::parse(text, nullptr, false);
  const auto kind = json::as_text(json::member(body, "t"));
  if (kind == "locstop") {
    const auto id = json::as_text(json::member(body, "id"));
    if (!id) return std::nullopt;
    return ShareEvent{.stop = true, .id = std::string{*id}, .author = entry.author};
  }
  if (kind != "loc") return std::nullopt;
  const Json& live = json::member(body, "live");
  const auto id = json::as_text(json::member(live, "id"));
  if (!live.is_object() || !id) return std::nullopt;
  const Json& sequence = json::member(live, "seq");
  const Json& duration = json::member(live, "dur");
  // Coordinates that cannot be read become NaN, an unreadable accuracy 50, and a duration that is
  // no unsigned number 0.
  return ShareEvent{
      .id = std::string{*id},
      .author = entry.author,
      .time_ms = entry.time_ms,
      .duration_s = duration.is_number_unsigned() ? duration.get<std::uint64_t>() : 0,
      .sequence = sequence.is_number_unsigned() ? std::optional{sequence.get<std::uint64_t>()} : std::nullopt,
      .location = {optional_number(body, "lat").value_or(NAN), optional_number(body, "lon").value_or(NAN),
                   optional_number(body, "acc").value_or(50)}};
}

/// The location messages of each conversation asked about, in log order.
struct ShareIndex {
  struct Scanned {
    LogCursor cursor;
    std::vector<ShareEvent> events;
  };

  // A caller holds this while it waits for the engine task, so code running on that task must not
  // take it.
  std::mutex mutex;
  std::map<ConvId, Scanned> conversations;
};

void catch_up(ShareIndex::Scanned& scanned, const Conversation& conversation) {
  // Clears the events along with the cursor: the log is then read from its start, and old events
  // left in place would be doubled.
  if (!scanned.cursor.continues(conversation)) scanned = {};
  for (const MessageEntry& entry : scanned.cursor.unread(conversation)) {
    if (auto event = share_event(entry)) scanned.events.push_back(std::move(*event));
  }
  // Moved only after the loop, which needs the old cursor to find the unread part.
  scanned.cursor = LogCursor::at_end(conversation);
}

// JSON has no number for NaN or infinity.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Reply live(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  const std::uint64_t now_ms = unix_millis(udp::now_micros());
  ShareIndex& index = engine.service<ShareIndex>();
  const std::scoped_lock lock{index.mutex};
  TVQ_TRY(known, engine.call([&](Client& client, Instant) {
    const Conversation* conversation = client.conversations.find(conv);
    if (conversation) catch_up(index.conversations[conv], *conversation);
    return conversation != nullptr;
  }));
  if (!known) {
    // Frees the events kept for a conversation that is gone.
    index.conversations.erase(conv);
    return Json::array();
  }

  // Share ids are the sender's choice: two authors may use the same one for shares of their own.
  std::map<std::pair<std::string, IdentityKey>, LocationShare, std::less<>> shares;
  for (const ShareEvent& event : index.conversations[conv].events) {
    const auto found = shares.find(std::pair{event.id, event.author});
    if (event.stop) {
      // A stop whose id and author match no share changes nothing, so one author cannot end
      // another's share.
      if (found != shares.end()) found->second.stopped = true;
    } else if (found == shares.end()) {
      // When no share comes of it, the key stays free and the next event under it is tried as a
      // start.
      if (auto share = LocationShare::start(event.author, event.time_ms, event.duration_s, now_ms, event.location)) {
        shares.emplace(std::pair{event.id, event.author}, *share);
      }
    } else if (event.sequence) {
      // A time ahead of our clock counts as now.
      found->second.update(event.author, *event.sequence, std::min(event.time_ms, now_ms), event.location);
    }
  }
  Json running = Json::array();
  for (const auto& [key, share] : shares) {
    const std::string& id = key.first;
    if (!share.runs_at(now_ms)) continue;
    running.push_back({{"id", id},
                       {"owner", share.owner.hex()},
                       {"lat", finite_or_null(share.location.latitude)},
                       {"lon", finite_or_null(share.location.longitude)},
                       {"acc", finite_or_null(share.location.accuracy_m)},
                       {"until", share.until_ms},
                       {"seq", share.sequence}});
  }
  return running;
}

Reply interval(EngineHandle&, const Json& params) {
  if (!params.is_object()) return Json{{"secs", 120}};
  const std::uint64_t battery = std::min<std::uint64_t>(optional_uint(params, "battery").value_or(100), 100);
  const double speed = optional_number(params, "speedMps").value_or(0);
  // Standing still with battery 20, not charging and the screen off: 120 doubles to 240, and half
  // again makes 360.
  std::uint64_t secs = speed > 8 ? 15 : speed > 1 ? 30 : 120;
  if (!param_flag(params, "charging")) {
    if (battery < 15) {
      secs *= 4;
    } else if (battery < 30) {
      secs *= 2;
    }
    // Only an explicit false lengthens the interval; a missing "screenOn" does not.
    if (optional_bool(params, "screenOn") == false) secs += secs / 2;
  }
  // The cap matters only when slow, below 15 percent and with the screen off: 120 * 4 * 1.5 = 720
  // becomes 600.
  return Json{{"secs", std::min<std::uint64_t>(secs, 600)}};
}

constexpr Method methods[] = {
    {"location.live", live},
    {"location.interval", interval},
};

}  // namespace

MethodTable location_methods() { return methods; }

}  // namespace tvq::ffi
