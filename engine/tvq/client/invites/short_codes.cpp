/*
 * Lets a short code stand for an invite link by way of the DHT. The issuer and the reader derive
 * the same slot and sealing key from the code: `publish` puts the sealed link there, and `look_up`
 * searches for it. `tick` drives republishing and retries and must run when `next_deadline` falls
 * due, while finished lookups come in through `on_lookup_done`, which redeems the link or tries
 * again until patience runs out.
 */
#include "tvq/client/invites/short_codes.hpp"

#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::string_view sealing_label = "tvq/v3/code";
constexpr Micros retry_interval = 1s;

crypto::SigningKey slot_key(const ShortCode& code) {
  return crypto::SigningKey::from_seed(crypto::blake3_derive_key<Secret<32>>("tvq/v3/code-slot", code));
}

Secret<32> seal_key(const ShortCode& code) { return crypto::blake3_derive_key<Secret<32>>("tvq/v3/code-key", code); }

// The place depends on the epoch as well as the code, so it is worked out anew for each lookup and
// not kept.
DhtId slot_target(const ShortCode& code, Instant now) {
  return dht::record_key(slot_key(code).public_key(), epoch_name(now));
}

}  // namespace

ShortCodes::ShortCodes(Context& context, ConnectLog& progress, const Invites& invites, Redemptions& redemptions)
    : context_(context), dht_(context.node.dht()), progress_(progress), invites_(invites), redemptions_(redemptions) {}

std::string ShortCodes::create_code_invite(Instant now, const Invite& invite, InviteTarget kind, const ConvId& group) {
  ShortCode code;
  context_.random.fill(code);
  // Due at once, so the `tick` below already publishes it, unless the invite has expired.
  slots_.push_back({.invite = invite, .kind = kind, .group = group, .code = code, .next_publish = now});
  tick(now);
  return code::format_code(code);
}

std::string ShortCodes::link_of(const CodeSlot& slot) const {
  Invite current = slot.invite;
  // Addresses are taken afresh for each publication, so that a republished link follows changes in
  // ours.
  current.addresses = invites_.invite_addresses();
  if (current.addresses.size() > Invite::max_addresses) current.addresses.resize(Invite::max_addresses);
  return with_group_suffix(current.to_link(), slot.kind, slot.group);
}

void ShortCodes::publish(Instant now, CodeSlot& slot) {
  slot.next_publish = now + publish_interval;
  const std::string link = link_of(slot);
  dht_.publish(now, DhtRecord::new_signed(slot_key(slot.code), epoch_name(now), unix_micros(now), slot.invite.expiry,
                                          crypto::seal_counter_prefixed(seal_key(slot.code), sealing_label,
                                                                        bytes_of(link), context_.random)));
}

std::uint8_t ShortCodes::resolve_short_code(Instant now, std::string_view text) {
  const auto code = code::parse_code(text);
  // 0 means that the text is no code; 255 means only that a search has begun. Its result comes
  // later as an event.
  if (!code) return 0;
  progress_.restart(now);
  patience_[*code] = now + patience;
  look_up(now, *code);
  return 255;
}

void ShortCodes::look_up(Instant now, const ShortCode& code) {
  lookups_[dht_.start_lookup(now, slot_target(code, now), LookupMode::FindValue)] = code;
}

bool ShortCodes::on_lookup_done(Instant now, const dht::LookupDone& done) {
  const auto looked_up = lookups_.extract(done.lookup);
  // False leaves the lookup to others, as it was not started here.
  if (!looked_up) return false;
  const ShortCode& code = looked_up.mapped();
  const auto until = patience_.find(code);
  // Another lookup for the same code has already settled the matter, so this one ends without a
  // second event.
  if (until == patience_.end()) return true;

  std::optional<Bytes> link;
  // Only a record signed with the key derived from the code is opened.
  if (done.found && done.found->signer == slot_key(code).public_key()) {
    link = crypto::open_counter_prefixed(seal_key(code), sealing_label, done.found->value);
  }
  if (link && text::is_utf8(*link)) {
    // Erased whether or not redeeming succeeds: a link that was found but refused is not looked up
    // again.
    patience_.erase(until);
    redeem(now, text_of(*link));
  } else if (now < until->second) {
    // Codes that fail later join the retry already planned. If one fails at 0 s and another at 0.6
    // s, both are tried at 1 s.
    if (retries_.empty()) next_retry_ = now + retry_interval;
    retries_.insert(code);
  } else {
    patience_.erase(until);
    context_.push_event(event::CodeFailed{"NotFound"});
  }
  return true;
}

void ShortCodes::redeem(Instant now, std::string_view link) {
  const auto invite = redemptions_.redeem_invite(now, link);
  if (!invite) {
    context_.push_event(event::CodeFailed{std::to_string(std::to_underlying(invite.error()))});
    return;
  }
  progress_.report_progress(now, "code_resolved");
  context_.push_event(event::CodeResolved{invite->inviter, split_group_suffix(link).group});
}

void ShortCodes::tick(Instant now) {
  std::erase_if(slots_, [&](const CodeSlot& slot) { return slot.invite.expiry.instant() <= now; });
  for (CodeSlot& slot : slots_) {
    if (slot.next_publish <= now) publish(now, slot);
  }
  if (next_retry_ <= now) {
    // The set is emptied before the lookups start, so the next failure sets a new retry time.
    for (const ShortCode& code : std::exchange(retries_, {})) look_up(now, code);
  }
}

Deadline ShortCodes::next_deadline() const {
  // `next_retry_` keeps its old value after a retry, so it counts only while codes are waiting.
  Deadline next = retries_.empty() ? Deadline{} : Deadline{next_retry_};
  for (const CodeSlot& slot : slots_) next = earliest(next, Deadline{slot.next_publish});
  return next;
}

}  // namespace tvq
