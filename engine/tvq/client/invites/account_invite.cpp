/*
 * Keeps one rendezvous entry and one pre-shared key in step with the account root. `keys_`
 * remembers what was registered, so that `withdraw` can remove both even after the root has
 * changed.
 */
#include "tvq/client/invites/account_invite.hpp"

namespace tvq {
namespace {

constexpr Micros seeking_length = 30min;

}  // namespace

void AccountInvite::refresh_own_relay(Instant now) {
  // Otherwise registering would find the old entry open and return early.
  withdraw();
  seeking_until_ = now + seeking_length;
  register_own_invite(now);
}

void AccountInvite::register_own_invite(Instant now) {
  if (!account_.holds_root()) return withdraw();
  if (keys_ && rendezvous_.entries().contains(keys_->relay_token)) return;
  const auto root = account_.account_root();
  if (!root) return;

  const Invite invite = session::own_rendezvous(*root);
  keys_ = invite.keys();
  context_.node.psks()[keys_->psk_id] = {.psk = keys_->psk, .status = PskStatus::SingleUse, .time = invite.expiry};

  const bool seeks = is_seeking(now);
  RendezvousEntry& entry =
      rendezvous_.add_invite_rendezvous(now, invite, seeks ? InviteSide::Redeemer : InviteSide::Inviter);
  entry.who.identity.reset();
  entry.who.own_account = true;
  entry.who.dials = entry.listens = !seeks;
  // Once this entry has left the rendezvous, the next registration listens and dials.
  if (seeks) entry.expiry = seeking_until_;
}

void AccountInvite::withdraw() {
  if (!keys_) return;
  rendezvous_.remove(keys_->relay_token);
  context_.node.psks().erase(keys_->psk_id);
  keys_.reset();
}

}  // namespace tvq
