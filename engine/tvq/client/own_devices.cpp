// The devices of our account: letting new ones in, withdrawing them, and the lists that accounts sign.
#include "tvq/client/dispatch.hpp"

namespace tvq {
namespace {

constexpr Micros revocation_grace = 2s;
constexpr std::string_view push_token_key = "push/token";

/// A listed device that is still active is one of ours, or of that account, and never a stranger asking in.
void clear_requests(Client& client, const DeviceList& list) {
  for (const IdentityKey& device : list.devices) {
    if (!list.is_revoked(device)) client.contacts.mark_request(device, false);
  }
}

}  // namespace

void Client::on_link_request(Instant now, const IdentityKey& device) {
  // The host hears of the request just when the account has taken it up, with the time at which it
  // unlocks.
  if (const auto link = account.add_link_request(unix_seconds(now), device, context.config.link_lock)) {
    context.push_event(event::LinkPending{device, link->unlocks});
  }
}

bool Client::approve_device(Instant now, const IdentityKey& device, bool approve) {
  // A refusal stands for good; it does not admit the device sooner.
  if (!account.decide_link(device, approve)) return false;
  // True means that the decision was taken, not that the device is in: process_links determines
  // which devices are admitted now.
  admit_linked_devices(now);
  return true;
}

void Client::admit_linked_devices(Instant now) {
  for (const LinkedDevice& linked : account.process_links(unix_seconds(now))) {
    // Each admitted device comes with a list of its own, and is published in turn.
    publish_account(now, linked.list, linked.device);
  }
}

bool Client::revoke_device(Instant now, const IdentityKey& device) {
  AccountRoot* root = account.root();
  // Without the account root there is nothing to make a new list with, so a device that does not
  // hold it cannot revoke another.
  if (!root) return false;
  auto list = root->revoke_device(own_key(), device);
  if (!list) return false;
  publish_account(now, *list, std::nullopt);
  return true;
}

Account::Adoption Client::adopt_account_root(Instant now, const Secret<32>& seed) {
  const Account::Adoption adopted = account.adopt_root(seed);
  if (adopted != Account::Adoption::Adopted) return adopted;
  context.push_event(event::Account{});
  account_invite.refresh_own_relay(now);
  set_history_wanted(now);
  return adopted;
}

// Our own copy of the list is replaced first, then contacts are told, and revoked devices are cut
// off last, so that their notice is queued while they are still contacts.
void Client::publish_account(Instant now, const DeviceList& list, const std::optional<IdentityKey>& new_device) {
  account.adopt_own_list(list);
  clear_requests(*this, list);
  context.push_event(event::Account{});

  const Bytes encoded = list.encode();
  for (const auto& [peer, contact] : contacts.all()) {
    const auto id = context.random.draw<MessageId>();
    // The flag is true for the new device alone. When there is none, the comparison with an empty
    // optional is false for everybody.
    const PeerMessage notice = msg::DeviceListUpdate{id, encoded, peer == new_device};
    if (outbox.enqueue(id, peer, notice.encode())) outbox.flush_outbox(now, peer);
  }
  // The device that joins over the session that asked, which is up already.
  if (new_device && sessions.has_connection(*new_device)) on_own_device_session(now, *new_device);
  for (const IdentityKey& revoked : list.revoked) {
    // A device that we withdraw hears of it over the session that it has, which closes a little later.
    if (sessions.has_connection(revoked) && !contacts.is_revoked(revoked)) {
      // try_emplace keeps the first deadline. If a second list goes out 1.5 s after the first, the
      // device is still cut off 2 s after the first, not 3.5 s.
      cut_offs_.try_emplace(revoked, now + revocation_grace);
    } else {
      revoke_contact_key(revoked);
    }
  }
  // Group invitations follow once the list that names the device has been queued for the contacts.
  if (new_device) groups.invite_own_device(now, *new_device);
}

void Client::finish_cut_offs(Instant now) {
  for (auto due = cut_offs_.begin(); due != cut_offs_.end();) {
    if (due->second > now) {
      ++due;
      continue;
    }
    revoke_contact_key(due->first);
    // erase returns the next entry, so the loop advances here by itself; the device's key is used
    // before its entry goes.
    due = cut_offs_.erase(due);
  }
}

void Client::set_push_token(Instant now, ByteView token, std::span<const IdentityKey> devices) {
  // An empty token deletes the stored one, and still goes out to the devices below, which is how
  // they learn that it is withdrawn.
  if (token.empty()) {
    context.store->erase(push_token_key);
  } else {
    std::ignore = context.store->put(push_token_key, token);
  }
  for (const IdentityKey& device : devices) {
    // The token goes to settled contacts: strangers, open requests and contacts whose key has
    // changed are passed over.
    if (!contacts.contains(device) || contacts.has_request(device) || contacts.has_key_change(device)) continue;
    const auto id = context.random.draw<MessageId>();
    if (outbox.enqueue(id, device, PeerMessage{msg::PushToken{to_bytes(token)}}.encode())) {
      outbox.flush_outbox(now, device);
    }
  }
}

// Handles three cases in turn: the answer to a device link that we redeemed, a list of our own
// account, and a list of somebody else's. The signature check comes first because each of them
// acts on what the list says.
void Client::on_device_list(Instant now, const IdentityKey& sender, DeviceList list, bool joining) {
  if (!list.verify()) return;

  const auto& link = redemptions.device_link();
  if (joining && link && link->issuer == sender && now < link->deadline && list.is_active_device(sender) &&
      list.is_active_device(own_key())) {
    // The link is used up before the account is joined, so a second list from the issuer cannot
    // take this branch again.
    redemptions.clear_device_link();
    account.join_account(list);
    clear_requests(*this, list);
    context.push_event(event::Account{});
    request_history(now, true);
    return;
  }

  if (const auto& own = account.devices(); own && own->root_key == list.root_key) {
    if (own->root_pq_key != list.root_pq_key) return;
    // A list must be newer to replace ours: at epoch 4, lists of epoch 3 or 4 change nothing here.
    // A device that holds the root also requires to be named in the list.
    if ((!account.holds_root() || list.is_listed(own_key())) && list.epoch > own->epoch) {
      // Compared before adopt_own_list replaces the list that we hold; afterwards both sides would
      // be the same, and the change would go unnoticed.
      const bool revoked_now = list.is_revoked(own_key()) && !own->is_revoked(own_key());
      account.adopt_own_list(list);
      clear_requests(*this, list);
      context.push_event(event::Account{});
      if (revoked_now) context.push_event(event::SelfRevoked{});
      request_history(now, false);
    }
    // Runs for an older list as well, and at once, without the grace that publish_account gives.
    for (const IdentityKey& revoked : list.revoked) revoke_contact_key(revoked);
    return;
  }

  // The list is moved away here, so the rest works from the news alone.
  const auto news = account.learn_account(sender, std::move(list));
  if (!news) return;
  for (const IdentityKey& device : news->to_cut_off) revoke_contact_key(device);
  for (const IdentityKey& device : news->moved) {
    // A device that has moved is treated as a key change if it is a contact of ours, and stays a
    // contact.
    if (contacts.contains(device)) contacts.on_key_change(device);
  }
  if (!news->is_empty()) context.push_event(event::DevicesChanged{news->account, news->added, news->revoked});
}

}  // namespace tvq
