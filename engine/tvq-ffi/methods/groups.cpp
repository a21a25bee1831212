/*
 * Serves the page's group calls, from listing and creating groups to membership, exported keys and
 * the admin policy. Handlers check their parameters, then do their work on client.groups inside
 * answer. A group is described the same way whether the device is still in it or has left it. The
 * policy is read and written by separate calls, and a write fills whatever the page left out from
 * the policy held at that moment.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/hex.hpp"

namespace tvq::ffi {
namespace {

constexpr std::uint64_t default_page = 50;
constexpr std::uint64_t max_page = 200;

// The left key is present just for groups that were left, so a reader must take its absence as
// false. A group without a name gets an empty string.
Json describe(const Client& client, const ConvId& group, bool left) {
  Json entry{{"id", group.hex()},
             {"name", client.groups.group_name(group).value_or("")},
             {"members", hex_array(client.groups.member_keys(group))}};
  if (left) entry["left"] = true;
  return entry;
}

Reply list(EngineHandle& engine, const Json&) {
  return answer(engine, [](Client& client, Instant) {
    Json groups = Json::array();
    const std::set<ConvId> left = client.groups.left_groups();
    for (const auto& [id, conversation] : client.conversations.all()) {
      if (client.groups.is_group(id)) groups.push_back(describe(client, id, false));
    }
    for (const ConvId& id : left) {
      // A group that stands in the left set but counts as a group again was already listed by the
      // first loop. Skipping it here keeps it from appearing twice, once as left.
      if (!client.groups.is_group(id)) groups.push_back(describe(client, id, true));
    }
    return groups;
  });
}

Reply create(EngineHandle& engine, const Json& params) {
  TVQ_TRY(name, param_str(params, "name"));
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    const auto id = client.groups.create_group(name);
    if (!id) return io_error("the group could not be stored");
    // Needs the id of a stored group, so a failed creation returns before any of the own devices
    // is invited.
    client.groups.invite_own_devices(now, *id);
    return Json{{"id", id->hex()}};
  });
}

Reply leave(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  return answer(engine, [&](Client& client, Instant now) {
    client.groups.leave(now, conv);
    return ok();
  });
}

Reply update(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  return answer(engine, [&](Client& client, Instant now) { return ok(client.groups.refresh(now, conv)); });
}

Reply remove(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(member, param_id<IdentityKey>(params, "member"));
  return answer(engine,
                [&](Client& client, Instant now) { return ok(client.groups.remove_member(now, conv, member)); });
}

Reply members(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  const std::uint64_t offset = optional_uint(params, "offset").value_or(0);
  // A limit of 0 becomes 1 and 1,000 becomes 200; a missing one means 50.
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(optional_uint(params, "limit").value_or(default_page), 1, max_page);
  return answer(engine, [&](Client& client, Instant) {
    const std::vector<IdentityKey> all = client.groups.member_keys(conv);
    // Both bounds are cut to the list, since subspan past the end is undefined. With 120 members,
    // offset 100 and limit 50 give start 100 and 20 keys; offset 500 gives start 120 and an empty
    // page, with total still 120.
    const std::size_t start = std::min<std::uint64_t>(offset, all.size());
    // The span points into the local vector, so it has to be turned into JSON before the lambda
    // returns.
    const std::span page = std::span{all}.subspan(start, std::min<std::uint64_t>(limit, all.size() - start));
    return Json{{"total", all.size()}, {"members", hex_array(page)}};
  });
}

Reply exporter(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(label, param_str(params, "label"));
  return answer(engine, [&](Client& client, Instant) -> Reply {
    const auto exported = client.groups.exporter(conv, bytes_of(label));
    if (!exported) return engine_error("NO_GROUP", "not a member of this group");
    // The first 32 bytes of the secret go out as hex, along with the epoch they belong to, so that
    // two sides can tell whether they exported from the same one.
    return Json{{"key", hex_encode(ByteView{exported->secret.data(), 32})}, {"epoch", exported->epoch}};
  });
}

Reply policy(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  return answer(engine, [&](Client& client, Instant) {
    const GroupPolicy held = client.groups.policy(conv);
    std::vector<IdentityKey> admins;
    // Admins who fail is_policy_member are left out of the reply but stay in the held policy. A
    // set_policy call without admins carries them on, whereas one that sends this filtered list
    // back drops them.
    std::ranges::copy_if(held.admins, std::back_inserter(admins),
                         [&](const IdentityKey& key) { return client.groups.is_policy_member(conv, key); });
    const auto creator = client.groups.creator(conv);
    return Json{{"version", held.version},
                {"creator", creator ? Json(creator->hex()) : Json(nullptr)},
                {"admins", hex_array(admins)},
                {"sendAdmins", held.admin_only.send},
                {"infoAdmins", held.admin_only.info},
                {"annAdmins", held.admin_only.announce}};
  });
}

Reply set_policy(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  // Tells an absent or null list from an empty one: absent keeps the held admins, while an empty
  // array replaces them with nobody.
  const bool admins_given = !json::member(params, "admins").is_null();
  TVQ_TRY(admins, param_key32_list(params, "admins"));
  const std::optional<bool> send = optional_bool(params, "sendAdmins");
  const std::optional<bool> info = optional_bool(params, "infoAdmins");
  const std::optional<bool> announce = optional_bool(params, "annAdmins");
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    // An unknown creator compares unequal to the own key, so a group without one is refused here
    // too.
    if (client.groups.creator(conv) != client.own_key()) {
      return engine_error("NOT_CREATOR", "only the group creator can change admins and settings");
    }
    // What is not given stays as it is.
    const GroupPolicy held = client.groups.policy(conv);
    // Each switch falls back by itself. If sendAdmins is false and the other two are missing, send
    // is turned off and info and announce keep their held values.
    const AdminOnly admin_only{.send = send.value_or(held.admin_only.send),
                               .info = info.value_or(held.admin_only.info),
                               .announce = announce.value_or(held.admin_only.announce)};
    if (!client.groups.set_policy(now, conv, admins_given ? admins : held.admins, admin_only)) {
      return io_error("the policy could not be stored or sent");
    }
    return ok();
  });
}

constexpr Method methods[] = {
    {"groups", list},
    {"group.create", create},
    {"group.leave", leave},
    {"group.update", update},
    {"group.remove", remove},
    {"group.members", members},
    {"group.exporter", exporter},
    {"group.policy", policy},
    {"group.setPolicy", set_policy},
};

}  // namespace

MethodTable group_methods() { return methods; }

}  // namespace tvq::ffi
