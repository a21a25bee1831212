/*
 * Lets the page open, feed, watch and close its membership in the segment swarm of a live stream.
 * The members live in the SwarmTasks service under their meeting id and are touched on the engine
 * task. Opening comes first: key, want, peers and stats go through with_swarm, which finds the
 * member, runs one operation on it and then flushes what it has to send. Without a member they
 * answer NO_SWARM, whereas closing goes straight to the service.
 */
#include <algorithm>

#include "tvq-ffi/media/swarm_task.hpp"
#include "tvq-ffi/methods/call_params.hpp"
#include "tvq-ffi/methods/call_state.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/json.hpp"

// The segment swarm of a live stream.
namespace tvq::ffi {
namespace {

constexpr double max_kbps = 10'000'000;
constexpr std::uint64_t max_rtt_ms = 65'535;
// Stands for no limit: want() passes it on when the page names no tier from 0 to 2.
constexpr call::Tier every_tier = 3;

Refusal no_swarm() { return engine_error("NO_SWARM", "not open"); }

using json::member;

// Takes exactly 64 hex digits, which are 32 bytes. The type is tested first, because get_ref may
// only ask a string for its text.
std::optional<IdentityKey> hex32(const Json& value) {
  IdentityKey id;
  if (!value.is_string() || value.get_ref<const std::string&>().size() != 64 ||
      !hex::decode_into(value.get_ref<const std::string&>(), id)) {
    return std::nullopt;
  }
  return id;
}

// Bounds a rate to 0 up to max_kbps: -5 becomes 0 and 20,000,000 becomes 10,000,000. The fallback
// passes through the same bounds.
double clamped(const Json& params, std::string_view name, double otherwise) {
  return std::clamp(optional_number(params, name).value_or(otherwise), 0.0, max_kbps);
}

/// Runs `operation(member)` on the engine task, then sends what the member asks.
template <class Operation>
Reply with_swarm(EngineHandle& engine, const std::string& meeting, Operation operation) {
  // The service is looked up on the requesting thread, when the capture is made; the member itself
  // is looked up on the engine task, where it cannot be closed between the lookup and its use.
  return answer(engine, [&, &tasks = engine.service<SwarmTasks>()](Client& client, Instant) -> Reply {
    call::SwarmMember* swarm = tasks.member(meeting);
    if (swarm == nullptr) return no_swarm();
    Json reply = operation(*swarm);
    // Flushed in the same turn, so that frames caused by the operation do not wait for the next
    // event of the swarm.
    tasks.flush(client, meeting);
    return reply;
  });
}

// All parameters are checked before the engine task is asked, so a bad one leaves no half-open
// member behind.
Reply open(EngineHandle& engine, const Json& params) {
  call::SwarmOptions options;
  TVQ_ASSIGN(options.meeting_id, required_text(params, "meetingId"));
  // Only "seed" makes this device the host, which needs the secret call seed. Any other role, or
  // none, joins as a viewer and must name the host's public key.
  if (optional_str(params, "role") == "seed") {
    Secret<32> seed;
    const auto text = optional_str(params, "callSeed");
    if (!text || !hex::decode_into(*text, seed)) return bad_param("callSeed");
    options.host = CallIdentity::from_seed(seed);
    // Derived from the seed rather than taken from the page, so that the two cannot disagree.
    options.host_key = options.host->public_key();
  } else {
    const auto text = optional_str(params, "hostSigPub");
    if (!text || !hex::decode_into(*text, options.host_key)) return bad_param("hostSigPub");
  }
  // The base key may be missing, but one that is given and malformed is refused rather than
  // ignored.
  if (!member(params, "baseKey").is_null()) {
    auto key = required_key32(params, "baseKey");
    if (!key) return bad_param("baseKey");
    options.base_key = std::move(*key);
  }
  options.config.metered = param_flag(params, "metered");
  options.config.desktop = param_flag(params, "desktop");
  // The page says whether relaying is wanted, the config whether it is off, hence the negation.
  // Without the setting the config keeps its default.
  if (const auto relay = optional_bool(params, "relaySetting")) options.config.relay_off = !*relay;
  options.config.upload_kbps = clamped(params, "uploadKbps", 0);
  options.config.down_kbps = clamped(params, "downKbps", 2000);
  // At least 2, and at most 1e18, which fits into 64 bits; converting a larger double than the
  // type can hold would be undefined.
  options.config.audience =
      static_cast<std::uint64_t>(std::clamp(optional_number(params, "audience").value_or(2.0), 2.0, 1e18));
  options.kid = optional_uint(params, "kid").value_or(0);
  options.epoch = static_cast<std::uint32_t>(optional_uint(params, "epoch").value_or(0));
  return answer(engine, [&, &tasks = engine.service<SwarmTasks>()](Client& client, Instant) -> Reply {
    // Filled in here because the client may only be read on the engine task.
    options.self = client.own_key();
    TVQ_TRY(port, tasks.open(options));
    // The member can be used without a null test because open() has just succeeded for this
    // meeting.
    const call::SwarmStats stats = tasks.member(options.meeting_id)->stats();
    return Json{{"port", port},
                {"relays", stats.relays},
                {"tier", stats.tier},
                {"neighbours", options.config.neighbours_wanted()}};
  });
}

Reply key(EngineHandle& engine, const Json& params) {
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  TVQ_TRY(base_key, required_key32(params, "baseKey"));
  const auto epoch = static_cast<std::uint32_t>(optional_uint(params, "epoch").value_or(0));
  const std::uint64_t kid = optional_uint(params, "kid").value_or(0);
  return with_swarm(engine, meeting,
                    [&](call::SwarmMember& swarm) { return ok(swarm.publish_swarm_key(epoch, base_key, kid)); });
}

Reply want(EngineHandle& engine, const Json& params) {
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  const auto requested = optional_uint(params, "maxTier");
  // Compared before the cast, so that a large number is not cut down to a low tier. Tiers 0, 1 and
  // 2 pass as they are; 5 or a missing value becomes 3.
  const auto tier = static_cast<call::Tier>(requested && *requested <= 2 ? *requested : every_tier);
  return with_swarm(engine, meeting,
                    [&](call::SwarmMember& swarm) { return Json{{"tier", swarm.set_max_tier(tier)}}; });
}

// Lenient towards single entries: one whose id is not valid is skipped and the rest still count. A
// list that is missing or no array is taken as empty.
Reply peers(EngineHandle& engine, const Json& params) {
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  std::vector<call::SwarmPeer> add;
  if (const Json& entries = member(params, "add"); entries.is_array()) {
    for (const Json& entry : entries) {
      const auto id = hex32(member(entry, "id"));
      if (!id) continue;
      const auto rtt = optional_uint(entry, "rttMs");
      // An unknown round trip counts as 100 ms, and a long one is capped: 70,000 becomes 65,535.
      add.push_back({*id,
                     {.rtt = call::Millis{rtt ? std::min(*rtt, max_rtt_ms) : 100},
                      .relays = param_flag(entry, "relays"),
                      .seed = param_flag(entry, "seed")}});
    }
  }
  std::vector<IdentityKey> drop;
  if (const Json& entries = member(params, "drop"); entries.is_array()) {
    for (const Json& entry : entries) {
      if (const auto id = hex32(entry)) drop.push_back(*id);
    }
  }
  return with_swarm(engine, meeting,
                    [&](call::SwarmMember& swarm) { return Json{{"neighbours", swarm.set_swarm_peers(add, drop)}}; });
}

// The counters come from one copy of the member's statistics. The last two values do not: busyNs
// is kept by the service for this meeting, and bridgeCalls is the request counter of the engine's
// call state.
Reply stats(EngineHandle& engine, const Json& params) {
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  return with_swarm(engine, meeting, [&, &tasks = engine.service<SwarmTasks>()](call::SwarmMember& swarm) {
    const call::SwarmStats s = swarm.stats();
    return Json{{"served", s.served},
                {"servedBytes", s.served_bytes},
                {"choked", s.choked},
                {"refusedMetered", s.refused_metered},
                {"verified", s.verified},
                {"rejected", s.rejected},
                {"played", s.played},
                {"fallback", s.fallback},
                {"stalls", s.stalls},
                {"tier", s.tier},
                {"relays", s.relays},
                {"neighbours", s.neighbours},
                {"neighbourBytes", s.neighbour_bytes},
                {"heldBytes", s.held_bytes},
                {"framesIn", s.frames_in},
                {"framesOut", s.frames_out},
                {"bytesIn", s.bytes_in},
                {"bytesOut", s.bytes_out},
                {"piecesIn", s.pieces_in},
                {"piecesOut", s.pieces_out},
                {"published", s.published},
                {"deliveredLayers", s.delivered_layers},
                {"deliveredBytes", s.delivered_bytes},
                {"badFrames", s.bad_frames},
                {"queuedBytes", s.queued_bytes},
                {"busyNs", tasks.busy_ns(meeting)},
                {"bridgeCalls", engine.service<CallState>().requests.load()}};
  });
}

Reply close(EngineHandle& engine, const Json& params) {
  TVQ_TRY(meeting, required_text(params, "meetingId"));
  return answer(engine, [&, &tasks = engine.service<SwarmTasks>()](Client&, Instant) { tasks.close(meeting); });
}

constexpr Method methods[] = {
    {"live.swarm.open", open},    //
    {"live.swarm.key", key},      //
    {"live.swarm.want", want},    //
    {"live.swarm.peers", peers},  //
    {"live.swarm.stats", stats},  //
    {"live.swarm.close", close},
};

}  // namespace

MethodTable swarm_methods() { return methods; }

}  // namespace tvq::ffi
