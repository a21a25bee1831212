/*
 * Issues invites, keeps them in the store and opens and closes the meetings at which they are
 * redeemed. The id of the pre-shared key that follows from an invite's secret names it everywhere:
 * in the store, in the node's keys and in the maps here. Single invites have one record, with
 * their use and link; invites for many have a second with their terms, which must be loaded before
 * `refresh_invites` opens them. Spending, retiring and revoking each close an invite to a
 * different degree.
 */
#include "tvq/client/invites/invites.hpp"

namespace tvq {
namespace {

constexpr std::string_view issued_prefix = "invite/";
constexpr std::string_view terms_prefix = "minv/";

constexpr Micros shortest_lifetime = 60s;
// Also what a contact invite gets when no lifetime is asked for.
constexpr Micros longest_single_lifetime = 24h;
constexpr Micros default_lifetime = 12h;
constexpr Micros longest_lifetime = 30 * 24h;
// So that the user can still be told what became of it.
constexpr Micros kept_after_expiry = 24h;

// Bits of one byte in the stored terms: an invite that needs approval and is retired has 3.
constexpr std::uint8_t approval_flag = 1;
constexpr std::uint8_t retired_flag = 2;

}  // namespace

std::string_view to_word(InviteStatus status) {
  // The order must follow the values of the enumeration. A value past the end reads as "unknown".
  constexpr std::array<std::string_view, 7> words{"unknown", "used_up", "expired", "revoked",
                                                  "pending", "denied",  "admitted"};
  const std::size_t code = std::to_underlying(status);
  return words[code < words.size() ? code : 0];
}

// Nothing while the invite still admits. The first reason that holds is given, so a retired invite
// that has also expired counts as revoked. A limit of 0 means no limit; with a limit of 5, the
// fifth use is the last.
std::optional<InviteStatus> OwnInvite::refusal(Instant now) const {
  if (retired) return InviteStatus::Revoked;
  if (has_lapsed(expiry, now)) return InviteStatus::Expired;
  if (max_uses != 0 && used >= max_uses) return InviteStatus::UsedUp;
  return std::nullopt;
}

Bytes OwnInvite::encode() const {
  const std::uint8_t flags = (approval ? approval_flag : 0) | (retired ? retired_flag : 0);
  WireWriter out;
  return out.u8(std::to_underlying(kind))
      .raw(group)
      .u64(expiry.value)
      .u32(max_uses)
      .u32(used)
      .u8(flags)
      .raw(psk)
      .take();
}

// Mirrors `encode` field by field.
std::optional<OwnInvite> OwnInvite::decode(ByteView record) {
  WireReader in{record};
  OwnInvite invite;
  TVQ_TRY(kind, in.u8());
  invite.kind = InviteTarget{kind};
  TVQ_ASSIGN(invite.group, in.fixed<ConvId>());
  TVQ_ASSIGN(invite.expiry.value, in.u64());
  TVQ_ASSIGN(invite.max_uses, in.u32());
  TVQ_ASSIGN(invite.used, in.u32());
  TVQ_TRY(flags, in.u8());
  invite.approval = (flags & approval_flag) != 0;
  invite.retired = (flags & retired_flag) != 0;
  TVQ_ASSIGN(invite.psk, in.fixed<Secret<32>>());
  // The kind was taken from a raw byte, so its range is checked here. A record with bytes left
  // over is refused too.
  if (!in.at_end() || invite.kind < InviteTarget::Group || invite.kind > InviteTarget::Live) return std::nullopt;
  return invite;
}

Invites::Invites(Context& context, const Account& account, const Protect& protect, const Addresses& addresses,
                 const Conversations& conversations, Routes& routes, Rendezvous& rendezvous)
    : context_(context),
      store_(*context.store),
      account_(account),
      protect_(protect),
      addresses_(addresses),
      conversations_(conversations),
      routes_(routes),
      rendezvous_(rendezvous) {
  // Only the terms are loaded here. `refresh_invites` relies on them to decide which invites for
  // many may open.
  records::scan<PskId>(store_, terms_prefix, [&](const PskId& id, ByteView record) {
    if (auto invite = OwnInvite::decode(record)) my_invites_.emplace(id, std::move(*invite));
  });
}

std::optional<Invites::Issued> Invites::decode_issued(ByteView record) {
  WireReader in{record};
  TVQ_TRY(use, in.u8());
  TVQ_TRY(invite, Invite::parse_link(text_of(in.rest())));
  // A use value that is not known reads as spent, so that such an invite is not opened.
  return Issued{std::move(invite), std::min(Use{use}, Use::Spent)};
}

void Invites::refresh_invites(Instant now) {
  records::scan<PskId>(store_, issued_prefix, [&](const PskId& id, ByteView record) {
    const auto issued = decode_issued(record);
    // Without its terms, an invite for many would admit everybody.
    const bool usable = issued && (issued->use != Use::Many || my_invites_.contains(id));
    // Spent invites are registered too, so that their key stays known as used until they expire.
    if (usable && !has_lapsed(issued->invite.expiry, now)) return register_invite(now, *issued);
    store_.erase(records::key(issued_prefix, id));
  });
  // Terms outlive the invite's own record by a day: an invite that expires at noon keeps them
  // until noon the next day.
  std::erase_if(my_invites_, [&](const auto& entry) {
    if (unix_seconds(now) < entry.second.expiry + kept_after_expiry) return false;
    store_.erase(records::key(terms_prefix, entry.first));
    return true;
  });
}

std::vector<SocketAddress> Invites::invite_addresses() const {
  std::vector<SocketAddress> addresses = addresses_.own_addresses();
  // Public addresses go into an invite only when the configuration allows it and protection is
  // off.
  if (!context_.config.invite_public_addrs || protect_.is_on()) {
    std::erase_if(addresses, [](const SocketAddress& address) { return !udp::is_private_ip(address.ip); });
  }
  // With nothing else to offer, the loopback address still lets a peer on the same machine
  // connect.
  if (const auto& local = context_.network.local_addresses; addresses.empty() && !local.empty()) {
    addresses.push_back({IpAddress::v4(127, 0, 0, 1), local.front().port});
  }
  return addresses;
}

std::optional<Invite> Invites::build_invite(Instant now, Micros lifetime, Use use) {
  Invite invite{.addresses = invite_addresses(),
                .nodes = context_.node.dht().recent_nodes(now),
                .secret = context_.random.bytes32(),
                .expiry = unix_seconds(now) + lifetime,
                .inviter = context_.own_key()};
  // Our own address goes before the list is cut and its first node may become the relay, so it
  // takes neither place.
  std::erase_if(invite.nodes, [&](const SocketAddress& node) { return addresses_.is_own(node); });
  if (invite.nodes.size() > Invite::max_nodes) invite.nodes.resize(Invite::max_nodes);
  if (const auto relay = addresses_.relay()) {
    invite.relays = {*relay};
  } else if (!invite.nodes.empty()) {
    invite.relays = {invite.nodes.front()};
  }

  const Issued issued{invite, use};
  // Stored before it is opened, so that an invite we hand out is still known after a restart.
  TVQ_CHECK(save(invite.keys().psk_id, issued));
  register_invite(now, issued);
  return invite;
}

// One byte for the use, then the link up to the end of the record, as `decode_issued` reads it.
IoResult<> Invites::save(const PskId& id, const Issued& issued) {
  const Bytes record = concat(big_endian(std::to_underlying(issued.use)), issued.invite.to_link());
  return store_.put(records::key(issued_prefix, id), record);
}

IoResult<> Invites::save_own_invite(const PskId& id) {
  return store_.put(records::key(terms_prefix, id), my_invites_.at(id).encode());
}

void Invites::register_invite(Instant now, const Issued& issued) {
  const Invite& invite = issued.invite;
  const MeetingKeys keys = invite.keys();
  issued_.insert_or_assign(keys.psk_id, issued);
  // A key for many is limited by the invite's terms instead of by its first use. A spent one is
  // entered as used already.
  context_.node.psks()[keys.psk_id] = {.psk = keys.psk,
                                       .status = issued.use == Use::Many ? PskStatus::Limited : PskStatus::SingleUse,
                                       .time = invite.expiry,
                                       .used = issued.use == Use::Spent};
  // A spent invite keeps its key but has no meeting to wait at.
  if (issued.use == Use::Spent) return;
  const Counterpart& who = rendezvous_.add_invite_rendezvous(now, invite, InviteSide::Inviter).who;
  if (!invite.relays.empty()) routes_.await_at(now, invite.relays.front(), who, invite.expiry.instant());
}

// Ends the meeting only. The key and the stored record stay, which `spend` relies on.
void Invites::stop_meeting(const Invite& invite) {
  const MeetingKeys keys = invite.keys();
  rendezvous_.remove(keys.relay_token);
  routes_.forget(keys);
}

std::optional<Invite> Invites::create_contact_invite(Instant now, std::optional<Micros> lifetime) {
  const Micros wanted = lifetime.value_or(longest_single_lifetime);
  // Ten seconds become a minute, and three days become one.
  return build_invite(now, std::clamp(wanted, shortest_lifetime, longest_single_lifetime), Use::Single);
}

std::optional<Invite> Invites::create_link_invite(Instant now) {
  if (!account_.devices()) return std::nullopt;
  TVQ_TRY(invite, build_invite(now, std::min(context_.config.link_lifetime, longest_single_lifetime), Use::Single));
  link_invites_.insert(invite.keys().psk_id);
  return invite;
}

std::optional<Invite> Invites::create_invite(Instant now, const InviteTerms& terms) {
  OwnInvite own{.kind = terms.kind, .group = terms.group, .max_uses = terms.max_uses, .approval = terms.approval};
  if (own.kind == InviteTarget::Contact || (own.leads_to_group() && !conversations_.is_group(own.group))) {
    return std::nullopt;
  }
  // Zero or less means the default of 12 hours, and 45 days become 30.
  const Micros lifetime =
      terms.lifetime > Micros::zero() ? std::min(terms.lifetime, longest_lifetime) : default_lifetime;
  TVQ_TRY(invite, build_invite(now, lifetime, Use::Many));
  const MeetingKeys keys = invite.keys();
  // Taken from the invite, so that both records expire at the same time.
  own.expiry = invite.expiry;
  own.psk = keys.psk;
  my_invites_.emplace(keys.psk_id, own);
  if (save_own_invite(keys.psk_id)) return invite;
  // The invite is already stored and open by now, so it is taken back whole instead of staying
  // open without terms.
  my_invites_.erase(keys.psk_id);
  revoke_invite(keys.psk_id);
  return std::nullopt;
}

// Replaces an invite by a fresh one with what is left of its terms. The old one is retired first
// and stays so even when the new one cannot be made.
std::optional<Invite> Invites::rotate_invite(Instant now, const PskId& id) {
  if (!retire_invite(id)) return std::nullopt;
  const OwnInvite& old = my_invites_.at(id);
  const Micros time_left = old.expiry.instant() - unix_seconds(now).instant();
  // Limited to the maximum first, as an unsigned difference would wrap if more uses had been
  // counted.
  const std::uint32_t uses_left = old.max_uses - std::min(old.used, old.max_uses);
  // Ten uses with four spent leave six. A used-up invite gets one use, because 0 would make it
  // unlimited.
  return create_invite(now, {old.kind, old.group, std::max(time_left, shortest_lifetime),
                             old.max_uses == 0 ? 0 : std::max(uses_left, 1U), old.approval});
}

// Leaves the meeting open, so that whoever comes can still be told that the invite was revoked.
bool Invites::retire_invite(const PskId& id) {
  const auto found = my_invites_.find(id);
  if (found == my_invites_.end()) return false;
  found->second.retired = true;
  // It must not come back to life at the next start.
  if (!save_own_invite(id)) store_.erase(records::key(issued_prefix, id));
  return true;
}

// Closes the invite at once, with its key and its record. Its terms, if it has any, stay in
// `my_invites_`.
void Invites::revoke_invite(const PskId& id) {
  const auto issued = issued_.extract(id);
  if (!issued) return;
  store_.erase(records::key(issued_prefix, id));
  context_.node.psks().erase(id);
  link_invites_.erase(id);
  stop_meeting(issued.mapped().invite);
}

// Contact and link invites have no terms, so they give null.
const OwnInvite* Invites::find_invite(const PskId& id) const {
  const auto found = my_invites_.find(id);
  return found == my_invites_.end() ? nullptr : &found->second;
}

// Has no effect on an invite for many, whose uses are counted instead.
void Invites::spend(const PskId& id) {
  const auto found = issued_.find(id);
  if (found == issued_.end() || found->second.use != Use::Single) return;
  found->second.use = Use::Spent;
  // If it cannot be stored as spent, the record must go, or the next start would open the invite
  // again.
  if (!save(id, found->second)) store_.erase(records::key(issued_prefix, id));
  stop_meeting(found->second.invite);
}

// Frees the key of a single invite for another try. Once `spend` has run it stays used.
void Invites::release(const PskId& id) {
  const auto found = issued_.find(id);
  if (found == issued_.end() || found->second.use != Use::Single) return;
  if (const auto key = context_.node.psks().find(id); key != context_.node.psks().end()) key->second.used = false;
}

// The invite must have terms. The count is stored at each use, so that a restart does not give
// uses back.
void Invites::count_use(const PskId& id) {
  ++my_invites_.at(id).used;
  save_own_invite(id);
}

void Invites::on_refused(Instant now, const node::HandshakeRefused& refused) {
  // Each refusal code has its own quiet time. It runs from the last refusal that was told, so
  // those held back in between do not extend it.
  const auto [told, first] = last_refusal_told_.try_emplace(refused.code, now);
  if (!first && now < told->second + refusal_quiet_time) return;
  told->second = now;
  context_.push_event(event::InviteRefused{refused.word()});
}

}  // namespace tvq
