#pragma once

#include "tvq/client/context.hpp"
#include "tvq/foundation/account_root.hpp"

namespace tvq {

/// Who we are, and which accounts other devices belong to.
class Account {
 public:
  static constexpr std::size_t max_name_chars = 64;

  /// Creates the account on a profile's first start.
  explicit Account(Context& context);

  [[nodiscard]] const std::string& profile_name() const { return profile_name_; }
  /// A failure leaves the old name.
  IoResult<> set_profile_name(std::string_view name);

  /// The root seed, on the device that holds it. It is read from the store each time.
  [[nodiscard]] std::optional<Secret<32>> account_root() const;
  [[nodiscard]] bool holds_root() const { return root_.has_value(); }

  /// Our account's newest signed list.
  [[nodiscard]] const std::optional<DeviceList>& devices() const { return devices_; }
  /// An active device of our account other than this one.
  [[nodiscard]] bool is_own_device(const IdentityKey& peer) const;
  /// This device has been revoked from its account, and sends no more messages.
  [[nodiscard]] bool is_revoked() const;
  [[nodiscard]] std::optional<ConvId> saved_conversation_id() const;

  /// The list of the account that a device belongs to: ours for our own devices, else the account whose list the
  /// device has presented itself, else the one account whose list names it; null when none or several do.
  [[nodiscard]] const DeviceList* account_of_device(const IdentityKey& device) const;
  /// Only the account whose list the device has presented to us itself, or ours for our own devices.
  [[nodiscard]] std::optional<IdentityKey> account_shown_by(const IdentityKey& device) const;

  /// What a device's account adds to a safety number; empty when it is not known.
  [[nodiscard]] Bytes fingerprint(const IdentityKey& device) const;

  /// What a newer list of another account changes for us.
  struct News {
    IdentityKey account;
    std::vector<IdentityKey> added;
    std::vector<IdentityKey> revoked;
    /// Revoked devices that have shown us this account's list themselves: only these may be cut off.
    std::vector<IdentityKey> to_cut_off;
    /// Devices that now show this account's list after having shown another's.
    std::vector<IdentityKey> moved;

    [[nodiscard]] bool is_empty() const { return added.empty() && revoked.empty() && moved.empty(); }
  };

  /// Keeps the newer list of another account, presented by one of its devices. A list speaks only for the devices
  /// that have presented it themselves, or that have presented none of another account: it cannot take a device
  /// from the account that the device itself has shown, nor revoke it there. An account that no device presents any
  /// more is forgotten.
  std::optional<News> learn_account(const IdentityKey& sender, DeviceList list);

  /// The root, on the device that holds it.
  [[nodiscard]] AccountRoot* root() { return root_ ? &*root_ : nullptr; }

  // Requests of devices to join, on the device that holds the root. They are kept across restarts.

  /// Nothing when there is no root, or the device is listed or asks already.
  std::optional<PendingLink> add_link_request(UnixSeconds now, const IdentityKey& device, Micros lock);
  /// False when the device does not ask here.
  bool decide_link(const IdentityKey& device, bool approve);
  /// The devices that are now added, each with the list signed for it.
  std::vector<LinkedDevice> process_links(UnixSeconds now);
  /// Takes a newer signed list of our own account, and stores it.
  void adopt_own_list(DeviceList list);
  /// This device has been let into another account: the root that it made for itself is set aside.
  void join_account(DeviceList list);

  enum class Adoption : std::uint8_t { Adopted = 255, OtherRoot = 2, NotStored = 1 };
  /// Installs the root typed back from a Recovery Key. Another root that was not made here by itself, or that
  /// already has other devices, stays.
  [[nodiscard]] Adoption adopt_root(const Secret<32>& seed);

 private:
  void load_own_account();
  void load_link_requests();
  void save_link_request(const PendingLink& link, bool approved);
  /// Whether some device presents this account's list as its own.
  [[nodiscard]] bool is_presented(const IdentityKey& account) const;
  /// A device has moved to another account: the one it left is kept only while another device presents it.
  void forget_unless_presented(const IdentityKey& account);

  Context& context_;
  std::string profile_name_;
  std::optional<AccountRoot> root_;
  std::optional<DeviceList> devices_;
  std::map<IdentityKey, AccountList> viewed_accounts_;
  /// The account whose list each device has presented itself.
  std::map<IdentityKey, IdentityKey> presented_;
};

/// A profile name as it is stored and sent: valid UTF-8 of at most 64 characters.
[[nodiscard]] std::string clip_profile_name(std::string_view name);

}  // namespace tvq
