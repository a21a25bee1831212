#pragma once

#include "tvq/client/routes/rendezvous.hpp"

namespace tvq {

/// The invite that follows from the account root, by which a restored device finds the others that hold the root.
/// For half an hour after a restore a device says where it is; at all other times it only listens, and dials.
class AccountInvite {
 public:
  AccountInvite(Context& context, const Account& account, Rendezvous& rendezvous)
      : context_(context), account_(account), rendezvous_(rendezvous) {}

  [[nodiscard]] bool is_own_relay_token(const BindingKey& token) const { return keys_ && keys_->relay_token == token; }
  [[nodiscard]] bool is_own_psk_id(const PskId& id) const { return keys_ && keys_->psk_id == id; }
  /// Whether the half hour is running.
  [[nodiscard]] bool is_seeking(Instant now) const { return now < seeking_until_; }

  /// Starts the half hour, under the root that the account has now.
  void refresh_own_relay(Instant now);

  /// Opens the invite unless it is open.
  void register_own_invite(Instant now);
  /// Closes it, as when the root has been given up.
  void withdraw();

 private:
  Context& context_;
  const Account& account_;
  Rendezvous& rendezvous_;

  std::optional<MeetingKeys> keys_;
  Instant seeking_until_;
};

}  // namespace tvq
