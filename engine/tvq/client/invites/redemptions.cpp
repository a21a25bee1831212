/*
 * Redeems links that others have issued, and tracks each inviter until it answers. `redeemed_`
 * holds one search per PSK id, which ends with a session or a refusal, while `pending_` holds one
 * wait per inviter and decides whose lobby answers and group requests are taken. Of these only a
 * wait in the inviter's lobby is stored, so a restart restores the wait but not the search. Device
 * links and live links go through `redeem_invite` too and then add their own mark.
 */
#include "tvq/client/invites/redemptions.hpp"

namespace tvq {
namespace {

// The deadline in microseconds, then the group if the link named one.
constexpr std::string_view pending_prefix = "rfrom/";

constexpr Micros answer_time = 600s;
constexpr Micros lobby_time = 24h;
// At this many waits `redeem_invite` first clears out those past their deadline; waits still
// running are kept.
constexpr std::size_t max_pending = 1024;

}  // namespace

Redemptions::Redemptions(Context& context, ConnectLog& progress, Neighbours& neighbours, Routes& routes,
                         Rendezvous& rendezvous)
    : context_(context),
      store_(*context.store),
      progress_(progress),
      neighbours_(neighbours),
      routes_(routes),
      rendezvous_(rendezvous) {
  records::scan<IdentityKey>(store_, pending_prefix, [&](const IdentityKey& inviter, ByteView record) {
    WireReader in{record};
    const auto deadline = in.u64();
    // A record too short for a deadline is skipped. One without a group after it stands for a link
    // that named none.
    if (!deadline) return;
    PendingRedeem& pending = pending_[inviter] = {instant_from_micros(*deadline)};
    if (const auto group = in.fixed<ConvId>()) pending.group = *group;
  });
}

Redemptions::Outcome Redemptions::redeem_invite(Instant now, std::string_view link) {
  const SplitLink split = split_group_suffix(link);
  TVQ_TRY(invite, Invite::parse_link(split.bare));
  // The grace applies here: a link that expires at second 1000 is refused from second 1300.
  if (has_lapsed(invite.expiry, now)) return std::unexpected(InviteError::Expired);
  if (invite.inviter == context_.own_key()) return std::unexpected(InviteError::Own);

  if (pending_.size() >= max_pending) {
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.deadline < now; });
  }
  // A second link from the same inviter renews the deadline and replaces the group, but keeps
  // `asked_into` and `on_trial`.
  PendingRedeem& pending = pending_[invite.inviter];
  pending.deadline = now + answer_time;
  pending.group = split.group;
  progress_.restart(now);

  const Counterpart who = rendezvous_.add_invite_rendezvous(now, invite, InviteSide::Redeemer).who;
  // Redeeming the same invite again starts with `answered` and `live` unset, so its search counts
  // as open once more.
  redeemed_.insert_or_assign(who.keys.psk_id, Redeemed{.keys = who.keys, .who = who, .addresses = invite.addresses});
  std::vector<SocketAddress> nodes = routes_.usable(who, invite.addresses);
  nodes.insert(nodes.end(), invite.nodes.begin(), invite.nodes.end());
  neighbours_.bootstrap_dht(now, nodes);
  routes_.approach(now, who, invite.addresses,
                   invite.relays.empty() ? std::nullopt : std::optional{invite.relays.front()});
  return invite;
}

Redemptions::Outcome Redemptions::redeem_device_link(Instant now, std::string_view link) {
  TVQ_TRY(invite, redeem_invite(now, link));
  // Set only once the link has been accepted. A newer device link replaces the earlier one.
  device_link_ = {invite.inviter, now + answer_time};
  return invite;
}

void Redemptions::give_up_device_link() {
  if (!device_link_) return;
  pending_.erase(device_link_->issuer);
  store_.erase(records::key(pending_prefix, device_link_->issuer));
  // Comes last, because both erasures above read the issuer from it.
  device_link_.reset();
}

Redemptions::Outcome Redemptions::join_live_link(Instant now, std::string_view link, const ReachedAlready& reached) {
  // A session with the host carries the stream already; a guest session would never open beside it. A host that is
  // a contact but cannot be reached now (it may have deleted us) is still joined by its link.
  TVQ_TRY(parsed, Invite::parse_link(split_group_suffix(link).bare));
  // Checked before `redeem_invite`, so that a refused link leaves no wait and starts no search.
  if (reached(parsed.inviter)) return std::unexpected(InviteError::Contact);
  TVQ_TRY(invite, redeem_invite(now, link));
  // `at` relies on `redeem_invite` having just filed the redemption under this id.
  redeemed_.at(invite.keys().psk_id).live = true;
  return invite;
}

bool Redemptions::is_live_link(const PskId& id) const {
  const auto found = redeemed_.find(id);
  return found != redeemed_.end() && found->second.live;
}

const PendingRedeem* Redemptions::pending(Instant now, const IdentityKey& inviter) const {
  const auto found = pending_.find(inviter);
  // A wait still counts at the very moment of its deadline. A lapsed one is hidden here but stays
  // in the map, where `on_lobby_decision` may still use it.
  return found == pending_.end() || found->second.deadline < now ? nullptr : &found->second;
}

bool Redemptions::may_ask_into(Instant now, const IdentityKey& inviter, const ConvId& group,
                               const Joined& joined) const {
  const PendingRedeem* redeemed = pending(now, inviter);
  if (!redeemed) return false;
  if (redeemed->group) return *redeemed->group == group;
  const auto& asked = redeemed->asked_into;
  const auto waiting = std::ranges::count_if(asked, [&](const ConvId& one) { return !joined(one); });
  // Asking again into a listed group is always allowed. With 32 groups listed and one of them
  // joined, 31 are waiting, so one more fits.
  return std::ranges::count(asked, group) > 0 || static_cast<std::size_t>(waiting) < max_groups_waiting;
}

void Redemptions::settle(const IdentityKey& inviter, const ConvId& group, const Joined& joined) {
  // Only the stored record goes; the wait in memory remains, so the inviter may ask into further
  // groups until the deadline.
  store_.erase(records::key(pending_prefix, inviter));
  const auto found = pending_.find(inviter);
  if (found == pending_.end()) return;
  std::vector<ConvId>& asked = found->second.asked_into;
  // Joined groups leave the list first, which makes the room that `may_ask_into` has counted on.
  std::erase_if(asked, joined);
  if (std::ranges::count(asked, group) == 0 && asked.size() < max_groups_waiting) asked.push_back(group);
}

void Redemptions::on_consent(Instant now, const IdentityKey& inviter) {
  for (const auto& [id, redeemed] : redeemed_) {
    // One inviter may have several redeemed links; those whose search has ended are left alone.
    if (!redeemed.answered && redeemed.who.identity == inviter)
      routes_.approach(now, redeemed.who, redeemed.addresses, {});
  }
}

void Redemptions::on_greeted(const IdentityKey& inviter) {
  if (const auto found = pending_.find(inviter); found != pending_.end()) found->second.on_trial = false;
}

// The entry itself stays, so `is_redeemed` and `is_live_link` still know the id after the search
// ends.
void Redemptions::stop_seeking(Redeemed& redeemed) {
  redeemed.answered = true;
  rendezvous_.remove(redeemed.keys.relay_token);
  routes_.forget(redeemed.keys);
}

void Redemptions::on_session(const node::SessionUp& handshake, bool new_contact) {
  const auto redeemed = redeemed_.find(handshake.psk_id);
  if (redeemed == redeemed_.end()) return;
  stop_seeking(redeemed->second);
  // Somebody who was a contact before is not put on trial here, so that a refusal of this link
  // does not by itself cost them that standing.
  if (const auto pending = pending_.find(handshake.peer); new_contact && pending != pending_.end()) {
    pending->second.on_trial = true;
  }
}

void Redemptions::on_refusal(const node::RefusalReceived& refusal) {
  const auto redeemed = redeemed_.find(refusal.psk_id);
  if (redeemed == redeemed_.end() || redeemed->second.answered || !refusal.expected_peer) return;
  // A rate refusal is reported but is no final answer, so the search goes on. Any other code ends
  // it, and later refusals for the same id are then ignored.
  if (refusal.code != RefusalCode::Rate) stop_seeking(redeemed->second);
  const auto pending = pending_.find(*refusal.expected_peer);
  context_.push_event(event::InviteStatus{*refusal.expected_peer, refusal.word(),
                                          pending == pending_.end() ? std::nullopt : pending->second.group});
}

bool Redemptions::on_lobby_decision(Instant now, const IdentityKey& inviter, InviteStatus status) {
  const auto found = pending_.find(inviter);
  // Answers are taken for a day beyond the deadline. A link redeemed at 12:00 has its deadline at
  // 12:10, and a decision counts until 12:10 the next day.
  if (found == pending_.end() || found->second.deadline + lobby_time < now) return false;
  PendingRedeem& pending = found->second;
  context_.push_event(event::InviteStatus{inviter, to_word(status), pending.group});

  switch (status) {
    case InviteStatus::Pending: {
      // The inviter's user has to decide, so the wait now runs a day from this answer. The record
      // must keep the order that the constructor reads: deadline, then group.
      pending.deadline = now + lobby_time;
      WireWriter record;
      record.u64(unix_micros(pending.deadline));
      if (pending.group) record.raw(*pending.group);
      store_.put(records::key(pending_prefix, inviter), record.view());
      return false;
    }
    case InviteStatus::Admitted:
      // The wait for its group invitation lasts only for this run.
      store_.erase(records::key(pending_prefix, inviter));
      return false;
    case InviteStatus::UsedUp:
    case InviteStatus::Expired:
    case InviteStatus::Revoked:
    case InviteStatus::Denied:
      store_.erase(records::key(pending_prefix, inviter));
      // The wait ends here, and its `on_trial` tells the caller whether the contact rested on this
      // redemption alone.
      return pending_.extract(found).mapped().on_trial;
  }
  // Reached for a code outside the enumerators: it has been reported, and the wait is unchanged.
  return false;
}

}  // namespace tvq
