#include "tvq/content/live.hpp"

#include <set>

#include "tvq-ffi/media/relay_choice.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/content/rich.hpp"

namespace tvq::ffi {
namespace {

/// Who is on the stage of each stream, in the order added, and which streams this engine started. Only the engine
/// task touches it.
struct Stages {
  std::map<LiveId, std::vector<std::string>> members;
  /// Not the keys of `members`: a stage is kept for any stream the page names, ours or not.
  std::set<LiveId> started;
};

Json describe_stream(const LiveInvite& invite, const Secret<32>& own_seed) {
  return {{"meetingId", invite.id.hex()},
          {"seed", hex_encode(own_seed)},
          {"callSigPub", invite.call_key.hex()},
          {"title", invite.title}};
}

/// A new stream; or, with "meetingId", a new invite under another title for a stream this engine started.
Reply start(EngineHandle& engine, const Json& params) {
  const std::string_view title = optional_str(params, "title").value_or("");
  if (params.contains("meetingId")) {
    TVQ_TRY(stream, param_id<LiveId>(params, "meetingId"));
    return answer(engine, [&, &stages = engine.service<Stages>()](Client& client, Instant now) -> Reply {
      if (!stages.started.contains(stream)) return engine_error("NOT_FOUND", "no such livestream of ours");
      const crypto::SigningKey& identity = client.context.identity;
      const LiveInvite invite = LiveInvite::reissue(identity, stream, title, unix_seconds(now));
      Json reply = describe_stream(invite, live::call_seed(identity, stream));
      reply["invite"] = invite.to_code();
      return reply;
    });
  }
  return answer(engine, [&, &stages = engine.service<Stages>()](Client& client, Instant now) {
    const auto [invite, seed] = LiveInvite::create(client.context.identity, title, unix_seconds(now), os_random());
    stages.members[invite.id].clear();
    stages.started.insert(invite.id);
    Json reply = describe_stream(invite, seed);
    reply["invite"] = invite.to_code();
    return reply;
  });
}

/// Opens a guest session with the host; a contact whose session with the host is up is refused, since it needs none.
Reply join_by_link(EngineHandle& engine, const Json& params) {
  TVQ_TRY(link, param_str(params, "link"));
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    const auto reached = [&](const IdentityKey& host) {
      return client.contacts.is_in_use(host) && client.sessions.has_connection(host);
    };
    const auto invite = client.redemptions.join_live_link(now, link, reached);
    if (!invite) return engine_error("INVITE_MALFORMED", std::string{to_string(invite.error())});
    return Json::object();
  });
}

/// Tells the page what it needs to enter the stream.
Reply join_by_invite(EngineHandle& engine, const Json& params) {
  TVQ_TRY(code, param_str(params, "invite"));
  TVQ_TRY_OR(invite, engine_error("BAD", "invalid or tampered live invite"), LiveInvite::parse(code));
  return answer(engine, [&](Client& client, Instant) {
    Json reply = describe_stream(invite, live::call_seed(client.context.identity, invite.id));
    reply.update({{"host", invite.host.hex()}, {"created", invite.created.value}});
    return reply;
  });
}

Reply join(EngineHandle& engine, const Json& params) {
  return params.contains("link") ? join_by_link(engine, params) : join_by_invite(engine, params);
}

Reply stage(EngineHandle& engine, const Json& params) {
  TVQ_TRY(stream, param_id<LiveId>(params, "meetingId"));
  TVQ_TRY(member, param_str(params, "member"));
  const bool on = param_switch(params, "on");
  return answer(engine, [&, &stages = engine.service<Stages>()](Client&, Instant) -> Json {
    std::vector<std::string>& members = stages.members[stream];
    const bool done = rich::set_list_item(members, member, on);
    return {{"ok", done}, {"stage", members}, {"max", rich::max_stage_size}};
  });
}

Reply relay(EngineHandle&, const Json& params) {
  const DeviceState device = DeviceState::from_params(params);
  const RelayChoice choice = choose_relay(device, optional_bool(params, "setting"));
  Json children = Json::object();
  for (const auto& [quality, viewers] : live::fanout_plan(choice.relay ? device.upload_kbps : 0)) {
    children[quality] = viewers;
  }
  return Json{{"relay", choice.relay},
              {"reason", choice.reason},
              {"default", choose_relay(device, std::nullopt).relay},
              {"maxChildren", children}};
}

/// Megabytes for an hour of watching.
Reply cost(EngineHandle&, const Json&) { return Json{{"audio", 28}, {"low", 96}, {"sd", 253}, {"hd", 703}}; }

constexpr Method methods[] = {
    {"live.start", start},  //
    {"live.join", join},    //
    {"live.stage", stage},  //
    {"live.relay", relay},  //
    {"live.cost", cost},
};

}  // namespace

MethodTable live_methods() { return methods; }

}  // namespace tvq::ffi
