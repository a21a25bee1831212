/*
 * Serves the page's invite calls: making, renewing, inspecting and withdrawing invites, redeeming
 * those of others, and admitting or turning away people who wait in the lobby. Creation goes in
 * steps: the parameters become a checked order, the order decides which kind of invite is issued,
 * and the result is described with its link and a short code. Renewing an invite describes it in
 * the same way. Multi-use invites are looked up by their id, and an id that is not found among
 * them gets a common refusal.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

// The refusal text in read_order spells out these values, so the two have to change together.
constexpr std::array<std::uint64_t, 5> use_limits{0, 10, 50, 100, 500};

/// By `InviteTarget`.
constexpr std::array<std::string_view, 5> target_words{"contact", "group", "event", "channel", "live"};

struct InviteOrder {
  InviteTarget kind = InviteTarget::Contact;
  bool links_device = false;
  std::optional<ConvId> target;
  std::optional<Micros> lifetime;
  std::uint32_t max_uses = 0;
  bool approval = false;
};

// Turns the parameters into an order before the engine is involved. Fields that a kind of invite
// does not use may still be filled in; issue picks what it needs.
Result<InviteOrder> read_order(const Json& params) {
  InviteOrder order;
  TVQ_TRY(chat, optional_id<ConvId>(params, "chatId"));
  // Whole seconds are kept: 90,500 ms becomes 90 s, and 999 ms becomes 0, which for invites to a
  // target is the same as giving no lifetime.
  if (const auto ttl_ms = optional_uint(params, "ttlMs")) order.lifetime = from_seconds(*ttl_ms / 1000);

  const std::string_view kind = optional_str(params, "kind").value_or("");
  // A chatId without a kind means a group invite, which lets a caller name just the chat. A kind
  // that is given wins over this.
  order.kind = chat && kind.empty() ? InviteTarget::Group : parse_invite_target(kind);
  order.links_device = kind == "link";
  TVQ_TRY(target, optional_id<ConvId>(params, "target"));
  // An explicit target takes precedence over chatId.
  order.target = target ? target : chat;

  const std::uint64_t max_uses = optional_uint(params, "maxUses").value_or(0);
  // Exact values are required, so 25 is refused, not rounded. As nothing above 500 gets through,
  // the narrowing below loses nothing.
  if (std::ranges::find(use_limits, max_uses) == use_limits.end()) {
    return engine_error("BAD", "maxUses must be 0 (off), 10, 50, 100 or 500");
  }
  order.max_uses = static_cast<std::uint32_t>(max_uses);
  // Contact invites drop the approval wish silently, and the reply of create then shows approval
  // as false.
  order.approval = param_flag(params, "approval") && order.kind != InviteTarget::Contact;
  return order;
}

// The order of the tests matters. A device link is settled first, whatever kind was parsed, and
// takes no lifetime from the order; a contact invite takes the lifetime but no target. The rest
// need a target, and without one the empty result becomes NOT_ALLOWED in create.
std::optional<Invite> issue(Invites& invites, Instant now, const InviteOrder& order) {
  if (order.links_device) return invites.create_link_invite(now);
  if (order.kind == InviteTarget::Contact) return invites.create_contact_invite(now, order.lifetime);
  TVQ_TRY(target, order.target);
  return invites.create_invite(now, {order.kind, target, order.lifetime.value_or(0s), order.max_uses, order.approval});
}

/// Publishes a short code for the invite as well.
Json describe_invite(Client& client, Instant now, const Invite& invite, InviteTarget kind = InviteTarget::Contact,
                     const ConvId& group = {}) {
  return {{"id", invite.keys().psk_id.hex()},
          {"link", invite.to_link()},
          {"code", client.short_codes.create_code_invite(now, invite, kind, group)},
          {"expiresAt", unix_millis(invite.expiry.instant())}};
}

Refusal not_multi_use() { return engine_error("NOT_FOUND", "not a multi-use invite"); }

Reply create(EngineHandle& engine, const Json& params) {
  TVQ_TRY(order, read_order(params));
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    TVQ_TRY_OR(invite, engine_error("NOT_ALLOWED", "cannot create this invite"), issue(client.invites, now, order));
    Json reply = describe_invite(client, now, invite, order.kind, order.target.value_or(ConvId{}));
    reply.update({{"addrs", invite.addresses.size()},
                  {"multi", order.kind != InviteTarget::Contact},
                  {"maxUses", order.max_uses},
                  {"approval", order.approval}});
    return reply;
  });
}

Reply rotate(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<PskId>(params, "id"));
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    TVQ_TRY_OR(invite, not_multi_use(), client.invites.rotate_invite(now, id));
    // The lookup uses the id of the new invite, not the one passed in, to recover kind and group
    // for the short code. If nothing is found, the invite is described as a contact invite.
    const OwnInvite* const own = client.invites.find_invite(invite.keys().psk_id);
    return own ? describe_invite(client, now, invite, own->kind, own->group) : describe_invite(client, now, invite);
  });
}

Reply info(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<PskId>(params, "id"));
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    const OwnInvite* const invite = client.invites.find_invite(id);
    if (invite == nullptr) return not_multi_use();
    const auto refusal = invite->refusal(now);
    // The kind's number indexes target_words without a bounds check, so a new InviteTarget value
    // needs its word at the same position. The state is open when refusal finds no reason at this
    // moment, otherwise the word for that reason.
    return Json{
        {"kind", target_words[std::to_underlying(invite->kind)]},
        {"target", invite->group.hex()},
        {"expiresAt", unix_millis(invite->expiry.instant())},
        {"uses", invite->used},
        {"maxUses", invite->max_uses},
        {"approval", invite->approval},
        {"revoked", invite->retired},
        {"state", refusal ? to_word(*refusal) : "open"},
    };
  });
}

Reply revoke(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_id<PskId>(params, "id"));
  return answer(engine, [&](Client& client, Instant) {
    // Retiring is tried first, and revoke_invite gets the id if that returns false. The outcome is
    // not passed on, so the page cannot learn from the reply which of the two applied.
    if (!client.invites.retire_invite(id)) client.invites.revoke_invite(id);
  });
}

Reply redeem(EngineHandle& engine, const Json& params) {
  TVQ_TRY(link, param_str(params, "link"));
  const bool as_device = param_flag(params, "asDevice");
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    Redemptions& redemptions = client.redemptions;
    const auto invite = as_device ? redemptions.redeem_device_link(now, link) : redemptions.redeem_invite(now, link);
    if (!invite) {
      // The error word serves twice: a word "expired" would give the code INVITE_EXPIRED and the
      // message "expired". Rewording it therefore changes the code that callers see.
      const std::string_view word = to_string(invite.error());
      return engine_error("INVITE_" + text::to_upper(word), std::string{word});
    }
    // The chat id is worked out from the two keys, so the page can open the direct chat without
    // asking again.
    return Json{{"inviter", invite->inviter.hex()},
                {"chatId", direct_conversation_id(client.own_key(), invite->inviter).hex()}};
  });
}

Reply redeem_code(EngineHandle& engine, const Json& params) {
  TVQ_TRY(code, param_str(params, "code"));
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    if (client.short_codes.resolve_short_code(now, code) != 255) {
      return engine_error("INVITE_MALFORMED", "not a Tav Rin code");
    }
    return Json::object();
  });
}

// The lobby.

Reply lobby(EngineHandle& engine, const Json&) {
  return answer(engine, [](Client& client, Instant) {
    return array_of(client.lobby.entries(), [](const auto& waiting) -> Json {
      return {{"identity", waiting.first.hex()}, {"target", waiting.second.target.hex()}};
    });
  });
}

Reply approve(EngineHandle& engine, const Json& params) {
  TVQ_TRY(joiner, param_id<IdentityKey>(params, "identity"));
  // Approval goes through the Client itself, whereas a denial is handled by the lobby alone.
  return answer(engine, [&](Client& client, Instant now) { return ok(client.lobby_approve(now, joiner)); });
}

Reply deny(EngineHandle& engine, const Json& params) {
  TVQ_TRY(joiner, param_id<IdentityKey>(params, "identity"));
  return answer(engine, [&](Client& client, Instant now) { return ok(client.lobby.lobby_deny(now, joiner)); });
}

// The guests of a livestream.

Reply guests(EngineHandle& engine, const Json&) {
  return answer(engine, [](Client& client, Instant) {
    // Entries have the same shape as those of the lobby, an identity with its target, but come
    // from the sessions.
    return array_of(client.sessions.guests(), [](const auto& guest) -> Json {
      return {{"identity", guest.first.hex()}, {"target", guest.second.target.hex()}};
    });
  });
}

constexpr Method methods[] = {
    {"invite.create", create},           //
    {"invite.rotate", rotate},           //
    {"invite.info", info},               //
    {"invite.revoke", revoke},           //
    {"invite.redeem", redeem},           //
    {"invite.redeemCode", redeem_code},  //
    {"invite.lobby", lobby},             //
    {"invite.approve", approve},         //
    {"invite.deny", deny},               //
    {"live.guests", guests},
};

}  // namespace

MethodTable invite_methods() { return methods; }

}  // namespace tvq::ffi
