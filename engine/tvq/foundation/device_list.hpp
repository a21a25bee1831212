#pragma once

#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

enum class AccountError : std::uint8_t {
  SignatureInvalid = 0,
  EpochNotNewer = 1,
  ForeignAccount = 2,     ///< The list has other root keys.
  RevocationMissing = 3,  ///< The list takes back a revocation.
  DeviceLimit = 4,
  NotPermitted = 5,
};

class AccountList;

/// The devices that speak for an account, signed by its root with both Ed25519 and ML-DSA-65.
struct DeviceList {
  static constexpr std::size_t max_devices = 64;
  static constexpr std::size_t max_revoked = 1024;

  IdentityKey root_key;
  Bytes root_pq_key;
  /// Grows by one with each signing.
  std::uint64_t epoch = 0;
  /// A revoked device stays listed.
  std::vector<IdentityKey> devices;
  std::vector<IdentityKey> revoked;
  Signature signature;
  Bytes pq_signature;

  [[nodiscard]] static DeviceList sign(const crypto::SigningKey& root, std::uint64_t epoch,
                                       std::vector<IdentityKey> devices, std::vector<IdentityKey> revoked);

  [[nodiscard]] Bytes signing_input() const;
  [[nodiscard]] Bytes encode() const;

  /// Every defect, trailing bytes included, is `TooLong`. The signatures are not checked.
  [[nodiscard]] static Decoded<DeviceList> decode(ByteView bytes);

  [[nodiscard]] bool verify() const;
  [[nodiscard]] std::expected<AccountList, AccountError> into_verified() &&;

  [[nodiscard]] bool is_listed(const IdentityKey& device) const;
  [[nodiscard]] bool is_revoked(const IdentityKey& device) const;
  [[nodiscard]] bool is_active_device(const IdentityKey& device) const;

  /// The account's conversation with itself: the same on all its devices and in every epoch.
  [[nodiscard]] ConvId saved_conversation_id() const;

  friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

struct DeviceChange {
  enum class Kind : std::uint8_t { Added = 0, Revoked = 1 };

  Kind kind;
  IdentityKey device;

  friend bool operator==(const DeviceChange&, const DeviceChange&) = default;
};

/// A list that has verified, as those without the root hold it. Only its successors can replace it.
class AccountList {
 public:
  [[nodiscard]] const DeviceList& list() const { return list_; }
  [[nodiscard]] const IdentityKey& root_key() const { return list_.root_key; }

  /// Takes a newer list of the same account and tells the additions, then the revocations. An error changes nothing.
  [[nodiscard]] std::expected<std::vector<DeviceChange>, AccountError> accept_device_list(DeviceList received);

 private:
  friend DeviceList;
  explicit AccountList(DeviceList list) : list_(std::move(list)) {}

  DeviceList list_;
};

/// A device as the app shows it.
struct DeviceEntry {
  std::string name;
  IdentityKey key;
  bool own = false;
  bool revoked = false;

  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

/// Every listed device, in the list's order. `peer_name` is asked for the names of the others.
[[nodiscard]] std::vector<DeviceEntry> list_devices(const DeviceList& list, const IdentityKey& own_key,
                                                    std::string_view own_name,
                                                    const std::function<std::string(const IdentityKey&)>& peer_name);

}  // namespace tvq
