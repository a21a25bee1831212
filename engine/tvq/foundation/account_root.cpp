#include "tvq/foundation/account_root.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t add_device_request = 1;

/// Whether there was any request for `device` to hand to `decide`.
bool decide_links(std::span<PendingLink> links, const IdentityKey& device, auto decide) {
  bool found = false;
  for (PendingLink& link : links) {
    if (link.device != device) continue;
    decide(link);
    found = true;
  }
  return found;
}

}  // namespace

AccountRoot::AccountRoot(const crypto::SigningKey& root, const IdentityKey& first_device)
    : AccountRoot(root, DeviceList::sign(root, 1, {first_device}, {})) {}

std::expected<AccountRoot, AccountError> AccountRoot::readmit_device(const crypto::SigningKey& root,
                                                                     const DeviceList& held,
                                                                     const IdentityKey& device) {
  AccountRoot account{root, held};
  std::erase(account.list_.revoked, device);
  TVQ_CHECK(account.add_device(device));
  return account;
}

std::expected<DeviceList, AccountError> AccountRoot::add_device(const IdentityKey& device) {
  if (!list_.is_listed(device)) {
    // Nobody could decode a longer list.
    if (list_.devices.size() >= DeviceList::max_devices) return std::unexpected(AccountError::DeviceLimit);
    list_.devices.push_back(device);
  }
  return sign_next();
}

std::expected<DeviceList, AccountError> AccountRoot::revoke_device(const IdentityKey& actor,
                                                                   const IdentityKey& target) {
  if (!list_.is_active_device(actor) || actor == target || !list_.is_listed(target)) {
    return std::unexpected(AccountError::NotPermitted);
  }
  if (!list_.is_revoked(target)) list_.revoked.push_back(target);
  std::erase_if(pending_, [&](const PendingLink& link) { return link.requester == target; });
  return sign_next();
}

std::expected<PendingLink, AccountError> AccountRoot::add_pending_link(UnixSeconds now, const IdentityKey& requester,
                                                                       const IdentityKey& device, Micros lock) {
  if (!list_.is_active_device(requester)) return std::unexpected(AccountError::NotPermitted);
  if (!has_room_for_link()) return std::unexpected(AccountError::DeviceLimit);
  const auto id = crypto::blake3_derive_key<PendingLinkId>("tvq/v1/pending-id", big_endian(add_device_request), device,
                                                           requester, big_endian(now.value));
  pending_.push_back({device, id, requester, now, now + lock, std::nullopt});
  return pending_.back();
}

bool AccountRoot::approve_link(const IdentityKey& device) {
  return decide_links(pending_, device, [](PendingLink& link) { link.unlocks = {}; });
}

bool AccountRoot::refuse_link(const IdentityKey& device, const IdentityKey& refuser) {
  return decide_links(pending_, device, [&](PendingLink& link) { link.refused_by = refuser; });
}

std::vector<LinkedDevice> AccountRoot::process_pending_links(UnixSeconds now) {
  std::vector<LinkedDevice> linked;
  for (const PendingLink& link : std::exchange(pending_, {})) {
    if (link.refused_by) continue;
    if (now < link.unlocks) {
      pending_.push_back(link);
    } else if (list_.is_active_device(link.requester) && has_room_for_link()) {
      if (auto list = add_device(link.device)) linked.push_back({link.device, std::move(*list)});
    }
  }
  return linked;
}

bool AccountRoot::has_room_for_link() const {
  const auto active = std::ranges::count_if(list_.devices, std::bind_front(&DeviceList::is_active_device, &list_));
  return std::cmp_less(active, max_active_devices) && list_.devices.size() < DeviceList::max_devices;
}

const DeviceList& AccountRoot::sign_next() {
  list_ = DeviceList::sign(root_, list_.epoch + 1, list_.devices, list_.revoked);
  return list_;
}

}  // namespace tvq
