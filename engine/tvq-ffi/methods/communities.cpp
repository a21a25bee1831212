/*
 * Makes community records and vouchers with the engine's own identity, and checks ones that come
 * back from elsewhere. Nothing is stored here: create and edit return the encoded community as
 * hex, and the caller passes that hex in again to edit or check it. Parameters are parsed before
 * the engine is asked for anything, and the lambdas given to answer do the part that needs the
 * Client. The two checks need no Client and leave the engine unused.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/groups/community.hpp"
#include "tvq/groups/voucher.hpp"
#include "tvq/runtime/engine_clock.hpp"

namespace tvq::ffi {
namespace {

/// The strings of an array, each of which must be a group id. Other items are skipped, and no array is no groups.
Result<std::vector<ConvId>> param_groups(const Json& params) {
  std::vector<ConvId> groups;
  for (const Json& item : json::elements(json::member(params, "groups"))) {
    if (const auto text = json::as_text(item)) {
      // A string that is not a valid id fails the whole request, unlike an item of another type.
      // Order and duplicates are kept as given.
      TVQ_TRY(group, hex_id<ConvId>(*text));
      groups.push_back(group);
    }
  }
  return groups;
}

Json describe(const Community& community) {
  return {{"id", community.id.hex()},
          {"name", community.name},
          {"version", community.version},
          {"owner", community.owner.hex()},
          {"groups", hex_array(community.groups)},
          {"announce", community.announce.hex()}};
}

Reply create(EngineHandle& engine, const Json& params) {
  TVQ_TRY(name, param_str(params, "name"));
  TVQ_TRY(groups, param_groups(params));
  TVQ_TRY(announce, param_id<ConvId>(params, "announce"));
  // The limit has to be enforced before the lambda runs, because the result of create is
  // dereferenced there without a test.
  if (groups.size() > Community::max_groups) return invalid_argument("groups");
  return answer(engine, [&](Client& client, Instant) {
    const Community community = *Community::create(client.context.identity, name, groups, announce, os_random());
    return Json{{"id", community.id.hex()}, {"community", hex_encode(community.encode())}};
  });
}

Reply edit(EngineHandle& engine, const Json& params) {
  TVQ_TRY(bytes, param_hex(params, "community"));
  TVQ_TRY_OR(held, engine_error("BAD", "malformed"), Community::decode(bytes));
  TVQ_TRY(groups, param_groups(params));
  if (groups.size() > Community::max_groups) return invalid_argument("groups");
  return answer(engine, [&](Client& client, Instant) -> Reply {
    // Ownership can be compared only here, where the Client gives its own key; the next version is
    // made with that same identity.
    if (client.own_key() != held.owner) return engine_error("NOT_OWNER", "only the owner edits a community");
    const Community next = *held.next_version(client.context.identity, groups);
    return Json{{"community", hex_encode(next.encode())}};
  });
}

Reply check(EngineHandle&, const Json& params) {
  TVQ_TRY(bytes, param_hex(params, "community"));
  const auto community = Community::decode(bytes);
  if (!community || !community->verify()) return engine_error("FORGED", "invalid community");
  // Without "current" there is nothing to compare with, so a valid community counts as newer. If
  // "current" is not hex the request fails; if it is hex that does not decode, newer is false.
  bool newer = true;
  if (const auto current = optional_str(params, "current")) {
    TVQ_TRY(held_bytes, hex_bytes(*current));
    const auto held = Community::decode(held_bytes);
    newer = held && community->verify_update_of(*held);
  }
  Json reply = describe(*community);
  reply.update({{"valid", true}, {"newer", newer}});
  return reply;
}

Reply vouch(EngineHandle& engine, const Json& params) {
  TVQ_TRY(subject, param_id<IdentityKey>(params, "subject"));
  const UnixSeconds now = unix_seconds(udp::now_micros());
  return answer(engine, [&](Client& client, Instant) {
    return Json{{"a", hex_encode(Voucher::sign(client.context.identity, subject, now).encode())}};
  });
}

Reply check_voucher(EngineHandle&, const Json& params) {
  TVQ_TRY(bytes, param_hex(params, "a"));
  TVQ_TRY(from, param_id<IdentityKey>(params, "from"));
  TVQ_TRY_OR(voucher, engine_error("BAD", "malformed"), Voucher::decode(bytes));
  // All three must hold: the caller's own flag, an issuer equal to the sender, and a voucher that
  // verifies at the present time. When one fails, the reply still describes the voucher, with
  // counts false.
  const bool counts = param_flag(params, "voucherVerified") && voucher.issuer == from &&
                      voucher.verify(unix_seconds(udp::now_micros()));
  return Json{{"counts", counts},
              {"voucher", voucher.issuer.hex()},
              {"subject", voucher.subject.hex()},
              {"ts", voucher.time.value}};
}

constexpr Method methods[] = {
    {"community.create", create},  //
    {"community.edit", edit},      //
    {"community.check", check},    //
    {"vouch.create", vouch},       //
    {"vouch.check", check_voucher},
};

}  // namespace

MethodTable community_methods() { return methods; }

}  // namespace tvq::ffi
