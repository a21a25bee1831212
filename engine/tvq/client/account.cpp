/*
 * Keeps track of which account this device belongs to and which accounts other devices have shown,
 * in memory and in the key-value store. devices_ is the list of the own account, and root_ is
 * there only when this device also holds the account's root seed, which link requests need.
 * viewed_accounts_ holds verified lists of other accounts, and presented_ maps a device to the
 * account it has shown. Each account in presented_ must have its list in viewed_accounts_, so
 * loading, learning and forgetting keep to that order.
 */
#include "tvq/client/account.hpp"

#include "tvq/client/records.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::string_view name_key = "profile/name";
constexpr std::string_view root_key = "root";
constexpr std::string_view automatic_root_key = "root_auto";
constexpr std::string_view list_key = "account/list";
constexpr std::string_view view_prefix = "view/";
constexpr std::string_view presented_prefix = "vdev/";
constexpr std::string_view set_aside_root_key = "root.prelink";
constexpr std::string_view link_request_prefix = "plink/";

std::optional<DeviceList> read_list(const KvStore& store) {
  TVQ_TRY(value, store.get(list_key));
  TVQ_TRY(list, DeviceList::decode(value));
  return list;
}

std::optional<AccountList> read_verified(ByteView value) {
  TVQ_TRY(list, DeviceList::decode(value));
  TVQ_TRY(verified, std::move(list).into_verified());
  return verified;
}

}  // namespace

std::string clip_profile_name(std::string_view name) {
  return std::string{text::clip_chars(text::lossy(name), Account::max_name_chars)};
}

Account::Account(Context& context) : context_(context) {
  if (const auto name = context_.store->get(name_key); name && text::is_utf8(*name)) {
    profile_name_ = clip_profile_name(text_of(*name));
  }
  // Must come before load_link_requests, which needs root_.
  load_own_account();
  load_link_requests();
  records::scan<IdentityKey>(*context_.store, view_prefix, [&](const IdentityKey&, ByteView value) {
    auto viewed = read_verified(value);
    if (!viewed) return;
    // Copied out before the list is moved into the map. The account is taken from the verified
    // list and not from the record's key.
    const IdentityKey account = viewed->root_key();
    viewed_accounts_.insert_or_assign(account, std::move(*viewed));
  });
  records::scan<IdentityKey>(*context_.store, presented_prefix, [&](const IdentityKey& device, ByteView value) {
    const auto account = IdentityKey::from(value);
    // account_of_device looks the account up with at(), which throws for a missing one, so a
    // device whose account has no verified list is left out.
    if (!account || !viewed_accounts_.contains(*account)) return;
    presented_[device] = *account;
  });
  // Runs last, once presented_ is complete; earlier it would drop lists that are still in use.
  std::erase_if(viewed_accounts_, [&](const auto& viewed) {
    if (is_presented(viewed.first)) return false;
    context_.store->erase(records::key(view_prefix, viewed.first));
    return true;
  });
}

void Account::load_own_account() {
  KvStore& store = *context_.store;
  devices_ = read_list(store);
  auto seed = account_root();
  // A list without a root: this device was linked to the account by another.
  if (!seed && devices_) return;

  const bool first_start = !seed;
  if (first_start) seed = context_.random.bytes32();
  const auto key = crypto::SigningKey::from_seed(*seed);
  // The stored list is used only if it belongs to the stored root. Otherwise a new list naming
  // this device is made below.
  if (devices_ && devices_->root_key == key.public_key()) {
    root_.emplace(key, *devices_);
    return;
  }
  root_.emplace(key, context_.own_key());
  // The marker goes in before the root. A root stored without it would look like one that was
  // adopted on purpose, and adopt_root would refuse to replace it.
  devices_ = root_->list();
  // The list must not be stored without its root, or the next start would take us for a linked device.
  if (first_start && records::put_byte(store, automatic_root_key, 1) && store.put(root_key, *seed)) {
    store.put(list_key, devices_->encode());
  }
}

// A request: the requester, the time of the request, its lock in seconds, then whether it was approved and whether
// refused.
void Account::load_link_requests() {
  if (!root_) return;
  records::scan<IdentityKey>(*context_.store, link_request_prefix, [&](const IdentityKey& device, ByteView value) {
    WireReader in{value};
    const auto requester = in.fixed<IdentityKey>();
    const auto created = in.u64();
    const auto lock = in.u64();
    const auto approved = in.u8();
    const auto refused = in.u8();
    // A record that is cut short, or has a lock of more than 315,360,000 seconds (ten years of 365
    // days), is passed over, and the scan goes on.
    if (!requester || !created || !lock || !approved || !refused || *lock > 10 * 365 * 86'400) return;
    // The request must be pending again before its approval or refusal can be replayed on it.
    if (!root_->add_pending_link({*created}, *requester, device, from_seconds(*lock))) return;
    if (*approved != 0) root_->approve_link(device);
    if (*refused != 0) root_->refuse_link(device, *requester);
  });
}

void Account::save_link_request(const PendingLink& link, bool approved) {
  // The lock is stored relative to the creation time: created at 1000 and unlocking at 4600 gives
  // 3600. An approved request is stored with 0, so it does not wait again after a restart.
  const Bytes record = WireWriter{}
                           .raw(link.requester)
                           .u64(link.created.value)
                           .u64(approved ? 0 : link.unlocks.value - link.created.value)
                           .u8(approved ? 1 : 0)
                           .u8(link.refused_by ? 1 : 0)
                           .take();
  context_.store->put(records::key(link_request_prefix, link.device), record);
}

std::optional<PendingLink> Account::add_link_request(UnixSeconds now, const IdentityKey& device, Micros lock) {
  if (!root_ || root_->list().is_listed(device)) return std::nullopt;
  const auto& pending = root_->pending_links();
  // Records are stored under the device's key, so a second request for the same device would
  // overwrite the first.
  if (std::ranges::any_of(pending, [&](const PendingLink& link) { return link.device == device; })) {
    return std::nullopt;
  }
  auto link = root_->add_pending_link(now, context_.own_key(), device, lock);
  if (!link) return std::nullopt;
  save_link_request(*link, false);
  return *link;
}

bool Account::decide_link(const IdentityKey& device, bool approve) {
  if (!root_) return false;
  if (!(approve ? root_->approve_link(device) : root_->refuse_link(device, context_.own_key()))) return false;
  // Saved again under the same key, so the decision survives a restart.
  for (const PendingLink& link : root_->pending_links()) {
    if (link.device == device) save_link_request(link, approve);
  }
  return true;
}

std::vector<LinkedDevice> Account::process_links(UnixSeconds now) {
  if (!root_ || root_->pending_links().empty()) return {};
  std::vector<LinkedDevice> linked = root_->process_pending_links(now);
  // The stored requests are compared with what is still pending, so those that have just been
  // settled do not come back at the next start.
  for (const IdentityKey& device : records::ids<IdentityKey>(*context_.store, link_request_prefix)) {
    const auto& pending = root_->pending_links();
    if (std::ranges::none_of(pending, [&](const PendingLink& link) { return link.device == device; })) {
      context_.store->erase(records::key(link_request_prefix, device));
    }
  }
  return linked;
}

IoResult<> Account::set_profile_name(std::string_view name) {
  std::string clipped = clip_profile_name(name);
  // Stored first, so that a failed write leaves the old name in memory too.
  TVQ_CHECK(context_.store->put(name_key, clipped));
  profile_name_ = std::move(clipped);
  return {};
}

std::optional<Secret<32>> Account::account_root() const {
  return records::get_fixed<Secret<32>>(*context_.store, root_key);
}

bool Account::is_own_device(const IdentityKey& peer) const {
  // This device itself does not count, even though the list names it.
  return devices_ && peer != context_.own_key() && devices_->is_active_device(peer);
}

bool Account::is_revoked() const { return devices_ && devices_->is_revoked(context_.own_key()); }

std::optional<ConvId> Account::saved_conversation_id() const {
  if (!devices_) return std::nullopt;
  return devices_->saved_conversation_id();
}

const DeviceList* Account::account_of_device(const IdentityKey& device) const {
  // Tries the own list, then the account that the device has presented, then the lists that merely
  // name it. The pointer leads into devices_ or viewed_accounts_, so it must not be kept across a
  // change to them.
  if (devices_ && devices_->is_listed(device)) return &*devices_;
  if (const auto shown = presented_.find(device); shown != presented_.end()) {
    return &viewed_accounts_.at(shown->second).list();
  }
  // A root may list any key: a list that the device has not presented itself speaks for it only while no other
  // account's list names it too.
  const DeviceList* named = nullptr;
  for (const auto& [account, viewed] : viewed_accounts_) {
    if (!viewed.list().is_listed(device)) continue;
    if (named != nullptr) return nullptr;
    named = &viewed.list();
  }
  return named;
}

std::optional<IdentityKey> Account::account_shown_by(const IdentityKey& device) const {
  // Stricter than account_of_device: a device that is only named in another account's list gives
  // no result here.
  if (devices_ && devices_->is_active_device(device)) return devices_->root_key;
  const auto shown = presented_.find(device);
  return shown == presented_.end() ? std::nullopt : std::optional{shown->second};
}

Bytes Account::fingerprint(const IdentityKey& device) const {
  const DeviceList* list = account_of_device(device);
  // Made from the account's root key, so all devices of one account share it. It is empty if the
  // device's account is unknown or ambiguous.
  return list ? to_bytes(crypto::blake3(list->root_pq_key)) : Bytes{};
}

std::optional<Account::News> Account::learn_account(const IdentityKey& sender, DeviceList list) {
  const IdentityKey account = list.root_key;
  if (devices_ && devices_->root_key == account) return std::nullopt;
  const DeviceList* owner = account_of_device(sender);
  const bool presents_own = list.is_active_device(sender);
  // The sender must be active in the list or already belong to the account. The second case lets
  // in a newer list that no longer has the sender as active.
  if (!presents_own && (owner == nullptr || owner->root_key != account)) return std::nullopt;

  News news{.account = account};
  auto known = viewed_accounts_.find(account);
  // A first list must verify on its own, while a later one has to be accepted by the list already
  // held. One with the same or a lower epoch changes nothing, though the sender's presentation
  // below may still be recorded.
  if (known == viewed_accounts_.end()) {
    auto verified = std::move(list).into_verified();
    if (!verified) return std::nullopt;
    known = viewed_accounts_.emplace(account, std::move(*verified)).first;
    const DeviceList& taken = known->second.list();
    std::ranges::copy_if(taken.devices, std::back_inserter(news.added),
                         [&](const IdentityKey& device) { return taken.is_active_device(device); });
    news.revoked = taken.revoked;
    context_.store->put(records::key(view_prefix, account), taken.encode());
  } else if (list.epoch > known->second.list().epoch) {
    if (auto changes = known->second.accept_device_list(std::move(list))) {
      for (const DeviceChange& change : *changes) {
        (change.kind == DeviceChange::Kind::Added ? news.added : news.revoked).push_back(change.device);
      }
      context_.store->put(records::key(view_prefix, account), known->second.list().encode());
    }
  }

  const DeviceList& held = known->second.list();
  const auto shown_before = presented_.find(sender);
  // Judged by the list now held, not the one received, so an outdated list cannot bring back a
  // device that is no longer active.
  if (held.is_active_device(sender) && (shown_before == presented_.end() || shown_before->second != account)) {
    std::optional<IdentityKey> left;
    if (shown_before != presented_.end()) {
      news.moved.push_back(sender);
      // Copied before the assignment below overwrites it. The old account can be forgotten only
      // after that, since until then the sender still counts as presenting it.
      left = shown_before->second;
    }
    presented_[sender] = account;
    context_.store->put(records::key(presented_prefix, sender), account);
    if (left) forget_unless_presented(*left);
  }
  for (const IdentityKey& device : held.revoked) {
    const auto shown = presented_.find(device);
    // A device that has since presented another account is not cut off by this one's revocation.
    if (shown != presented_.end() && shown->second == account) news.to_cut_off.push_back(device);
  }
  return news;
}

void Account::adopt_own_list(DeviceList list) {
  context_.store->put(list_key, list.encode());
  // A root that already holds this epoch or a later one keeps its list. The copy for root_ has to
  // be made before the list is moved into devices_.
  if (root_ && root_->list().epoch < list.epoch) root_->replace_list(list);
  devices_ = std::move(list);
}

void Account::join_account(DeviceList list) {
  KvStore& store = *context_.store;
  if (auto seed = store.get(root_key)) {
    // The old root is erased only once its copy is stored, so a failed write cannot lose it.
    if (store.put(set_aside_root_key, *seed)) store.erase(root_key);
    crypto::wipe(*seed);
  }
  store.erase(automatic_root_key);
  // From here on this is a linked device: it has a list but no root, which is also how
  // load_own_account recognises it at the next start.
  root_.reset();
  store.put(list_key, list.encode());
  devices_ = std::move(list);
}

Account::Adoption Account::adopt_root(const Secret<32>& seed) {
  KvStore& store = *context_.store;
  // A root made at first start may give way while its list names at most this one device. With two
  // devices listed, a different seed gets OtherRoot.
  const bool replaceable = store.get(automatic_root_key) && (!devices_ || devices_->devices.size() < 2);
  if (const auto held = account_root(); held && *held != seed && !replaceable) return Adoption::OtherRoot;
  if (replaceable) {
    devices_.reset();
    store.erase(list_key);
    store.erase(automatic_root_key);
  }

  const auto key = crypto::SigningKey::from_seed(seed);
  std::optional<AccountRoot> adopted;
  // A linked device that receives the root of its own account finds the saved list here and is
  // readmitted to it, which keeps the account's other devices. In other cases a new list is
  // started.
  if (const auto saved = read_list(store); saved && saved->root_key == key.public_key()) {
    if (auto readmitted = AccountRoot::readmit_device(key, *saved, context_.own_key()))
      adopted = std::move(*readmitted);
  }
  if (!adopted) adopted.emplace(key, context_.own_key());
  // root_ and devices_ take on the new account only after both writes have succeeded.
  if (!store.put(root_key, seed) || !store.put(list_key, adopted->list().encode())) return Adoption::NotStored;
  devices_ = adopted->list();
  root_ = std::move(adopted);
  return Adoption::Adopted;
}

bool Account::is_presented(const IdentityKey& account) const {
  return std::ranges::any_of(presented_, [&](const auto& shown) { return shown.second == account; });
}

void Account::forget_unless_presented(const IdentityKey& account) {
  // For an unknown account the erase returns 0, and the store is left alone.
  if (is_presented(account) || viewed_accounts_.erase(account) == 0) return;
  context_.store->erase(records::key(view_prefix, account));
}

}  // namespace tvq
