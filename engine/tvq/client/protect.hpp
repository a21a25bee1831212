#pragma once

#include "tvq/client/contacts.hpp"

namespace tvq {

/// From whom our address is hidden.
enum class IpMode : std::uint8_t { Off = 0, Unverified = 1, Everyone = 2 };

/// "off", "unverified" or "everyone".
[[nodiscard]] std::optional<IpMode> parse_ip_mode(std::string_view word);
[[nodiscard]] std::string_view to_word(IpMode mode);

/// How well our address is hidden from one contact.
enum class ProtectionState : std::uint8_t { Protected = 0, ProtectedSingle = 1, Waiting = 2, Direct = 3, Off = 4 };

[[nodiscard]] std::string_view to_word(ProtectionState state);

struct IpConsent {
  /// It is about addresses in a private network; otherwise about public ones.
  bool nearby = false;
  bool grant = false;
  /// For this run only.
  bool once = false;
};

/// The key under which a contact and we recognise each other on the local network.
struct NearbyKey {
  IdentityKey peer;
  Secret<32> key;
};

/// Who may learn our address. The setters only record; `Client` has those that also act on sessions and routes.
class Protect {
 public:
  Protect(Context& context, const Account& account, const Contacts& contacts);

  /// Whether protection is on. This, and not `ip_protection_engaged`, decides whether an address may be shown.
  [[nodiscard]] bool is_on() const { return on_; }
  [[nodiscard]] IpMode ip_mode() const { return mode_.value_or(on_ ? IpMode::Everyone : IpMode::Off); }
  /// Whether a choice has ever been stored.
  [[nodiscard]] bool ip_protect_configured() const;

  /// Protection is on, yet somebody may come to see our address, so public servers may be asked what it is.
  [[nodiscard]] bool ip_protection_engaged() const;
  [[nodiscard]] bool public_probe_allowed() const { return !on_ || ip_protection_engaged(); }

  /// Whether the peer is exempt, whether or not protection is on.
  [[nodiscard]] bool may_reveal_ip(const IdentityKey& peer, bool nearby) const;
  /// Whether we may talk to the peer directly at this address.
  [[nodiscard]] bool may_reveal_ip_to_addr(const IdentityKey& peer, const SocketAddress& address) const;
  /// Whether the peer may be told our public address. Nothing stands for someone not yet identified.
  [[nodiscard]] bool may_see_address(const std::optional<IdentityKey>& peer) const;
  [[nodiscard]] bool is_ip_verified(const IdentityKey& peer) const { return verified_.contains(peer); }

  /// For the contacts in use that may see us nearby: with protection off, all of them.
  [[nodiscard]] std::vector<NearbyKey> derive_nearby_keys() const;

  void record_flag(bool on);
  void record_mode(IpMode mode);
  void record_verified(const IdentityKey& peer, bool on) { verified_.set(peer, on); }
  void record_consent(const IdentityKey& peer, const IpConsent& consent);
  void forget_run_consent(const IdentityKey& peer);

 private:
  KvStore& store_;
  const Account& account_;
  const Contacts& contacts_;

  bool on_ = false;
  std::optional<IpMode> mode_;
  records::Marks<IdentityKey> approved_{store_, "ipok/"};
  records::Marks<IdentityKey> approved_nearby_{store_, "ipnear/"};
  records::Marks<IdentityKey> verified_{store_, "ipver/"};
  /// Peer and `nearby`.
  std::set<std::pair<IdentityKey, bool>> approved_this_run_;
};

}  // namespace tvq
