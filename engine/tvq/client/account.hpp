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

  /// The list of the account that a device belongs to, ours included; null when none is known.
  [[nodiscard]] const DeviceList* account_of_device(const IdentityKey& device) const;

  /// What a device's account adds to a safety number; empty when it is not known.
  [[nodiscard]] Bytes fingerprint(const IdentityKey& device) const;

  /// Keeps the list of another account, which one of its own devices has presented.
  void learn_account(const IdentityKey& sender, DeviceList list);

 private:
  void load_own_account();
  void note_devices(const DeviceList& list);

  Context& context_;
  std::string profile_name_;
  std::optional<AccountRoot> root_;
  std::optional<DeviceList> devices_;
  std::map<IdentityKey, AccountList> viewed_accounts_;
  std::map<IdentityKey, IdentityKey> device_owner_;
};

/// A profile name as it is stored and sent: valid UTF-8 of at most 64 characters.
[[nodiscard]] std::string clip_profile_name(std::string_view name);

}  // namespace tvq
