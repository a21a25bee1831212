#pragma once

#include "tvq/foundation/device_list.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

using PendingLinkId = FixedBytes<16, struct PendingLinkIdTag>;

/// A request to add a device. It takes effect at its unlock time unless some device refuses it first.
struct PendingLink {
  IdentityKey device;
  PendingLinkId id;
  /// The active device that recorded the request.
  IdentityKey requester;
  UnixSeconds created;
  UnixSeconds unlocks;
  std::optional<IdentityKey> refused_by;
};

/// A device that a request has added, and the list as signed right after that.
struct LinkedDevice {
  IdentityKey device;
  DeviceList list;
};

/// The account as the device with its root key holds it. An operation that fails changes nothing.
class AccountRoot {
 public:
  static constexpr std::size_t max_active_devices = 16;
  static constexpr Micros default_link_lock = 24h;

  /// A new account.
  AccountRoot(const crypto::SigningKey& root, const IdentityKey& first_device);

  /// An account whose list was saved.
  AccountRoot(const crypto::SigningKey& root, DeviceList list) : root_(root), list_(std::move(list)) {}

  /// For a device that installs the root on itself: it becomes active even if it had been revoked.
  [[nodiscard]] static std::expected<AccountRoot, AccountError> readmit_device(const crypto::SigningKey& root,
                                                                               const DeviceList& held,
                                                                               const IdentityKey& device);

  [[nodiscard]] const DeviceList& list() const { return list_; }
  [[nodiscard]] const crypto::SigningKey& signing_key() const { return root_; }
  [[nodiscard]] const std::vector<PendingLink>& pending_links() const { return pending_; }

  /// Takes over a newer list that another holder of the root has signed. The caller has checked it.
  void replace_list(DeviceList list) { list_ = std::move(list); }

  /// A revoked device stays revoked. `DeviceLimit` when the list has no room.
  [[nodiscard]] std::expected<DeviceList, AccountError> add_device(const IdentityKey& device);

  /// Also drops the requests that `target` recorded. No device can revoke itself.
  [[nodiscard]] std::expected<DeviceList, AccountError> revoke_device(const IdentityKey& actor,
                                                                      const IdentityKey& target);

  [[nodiscard]] std::expected<PendingLink, AccountError> add_pending_link(UnixSeconds now, const IdentityKey& requester,
                                                                          const IdentityKey& device,
                                                                          Micros lock = default_link_lock);

  /// These decide every request for `device`, to take effect at the next processing. False when there is none.
  bool approve_link(const IdentityKey& device);
  bool refuse_link(const IdentityKey& device, const IdentityKey& refuser);

  /// Adds the devices whose requests have unlocked, one epoch each. Requests that were refused, whose requester is no
  /// longer active, or for which there is no longer room are dropped.
  [[nodiscard]] std::vector<LinkedDevice> process_pending_links(UnixSeconds now);

 private:
  [[nodiscard]] bool has_room_for_link() const;
  const DeviceList& sign_next();

  crypto::SigningKey root_;
  DeviceList list_;
  std::vector<PendingLink> pending_;
};

}  // namespace tvq
