/*
 * Decides who may learn our address, from the switch, the mode and the consents given per peer.
 * Choices and lasting consents are read from and written to the store, while consents for one run
 * stay in memory. The questions about addresses all rest on `may_reveal_ip`, which ignores the
 * switch, so callers combine it with `on_`.
 */
#include "tvq/client/protect.hpp"

namespace tvq {
namespace {

constexpr std::string_view flag_key = "ip_max";
constexpr std::string_view mode_key = "ip_mode";
constexpr std::string_view obsolete_key = "ip_protect";

// The position of a word is the value of its `IpMode`; both conversions rely on this order.
constexpr std::array<std::string_view, 3> mode_words{"off", "unverified", "everyone"};

}  // namespace

std::optional<IpMode> parse_ip_mode(std::string_view word) {
  const auto found = std::ranges::find(mode_words, word);
  if (found == mode_words.end()) return std::nullopt;
  return static_cast<IpMode>(found - mode_words.begin());
}

std::string_view to_word(IpMode mode) { return mode_words[std::to_underlying(mode)]; }

std::string_view to_word(ProtectionState state) {
  // In the order of the values of `ProtectionState`, which index it.
  constexpr std::array<std::string_view, 5> words{"protected", "protected_single", "waiting", "direct", "off"};
  return words[std::to_underlying(state)];
}

Protect::Protect(Context& context, const Account& account, const Contacts& contacts)
    : store_(*context.store), account_(account), contacts_(contacts) {
  store_.erase(obsolete_key);
  // The user's stored choice outlasts the start flag.
  on_ = records::get_flag(store_, flag_key).value_or(context.config.ip_protect);
  if (const auto mode = store_.get(mode_key)) {
    // Checked before the cast, since `to_word` uses the mode as an index into three words.
    const bool known = mode->size() == 1 && mode->front() < mode_words.size();
    mode_ = known ? static_cast<IpMode>(mode->front()) : IpMode::Off;
  }
}

bool Protect::ip_protect_configured() const { return store_.get(mode_key) || store_.get(flag_key); }

bool Protect::ip_protection_engaged() const {
  if (!on_) return false;
  if (ip_mode() == IpMode::Unverified) return true;
  // The exempt are few, and the contacts may be many.
  const auto exempt = [&](const IdentityKey& peer) { return contacts_.contains(peer) && may_reveal_ip(peer, false); };
  return std::ranges::any_of(approved_.all(), exempt) ||
         std::ranges::any_of(approved_this_run_, exempt, &std::pair<IdentityKey, bool>::first) ||
         (account_.devices() && std::ranges::any_of(account_.devices()->devices, exempt));
}

// Consent for public and for private addresses is kept apart; being an own device, or verified in
// the unverified mode, covers both.
bool Protect::may_reveal_ip(const IdentityKey& peer, bool nearby) const {
  return account_.is_own_device(peer) || approved_this_run_.contains({peer, nearby}) ||
         (nearby ? approved_nearby_ : approved_).contains(peer) ||
         (ip_mode() == IpMode::Unverified && verified_.contains(peer));
}

bool Protect::may_reveal_ip_to_addr(const IdentityKey& peer, const SocketAddress& address) const {
  return !on_ || may_reveal_ip(peer, udp::is_private_ip(address.ip));
}

bool Protect::may_see_address(const std::optional<IdentityKey>& peer) const {
  return !on_ || (peer && may_reveal_ip(*peer, false));
}

std::vector<NearbyKey> Protect::derive_nearby_keys() const {
  std::vector<NearbyKey> keys;
  for (const auto& [peer, contact] : contacts_.all()) {
    if (!contacts_.is_in_use(peer) || (on_ && !may_reveal_ip(peer, true))) continue;
    // Derived from the shared secret, so both sides reach the same key without exchanging it.
    keys.push_back({peer, crypto::hkdf32("tvq/v1/nearby", contact.secret, "mesh")});
  }
  return keys;
}

void Protect::record_flag(bool on) {
  on_ = on;
  records::put_byte(store_, flag_key, on);
}

void Protect::record_mode(IpMode mode) {
  mode_ = mode;
  records::put_byte(store_, mode_key, std::to_underlying(mode));
}

void Protect::record_consent(const IdentityKey& peer, const IpConsent& consent) {
  // A grant for once leaves the stored consent alone. Everything else goes on below, so a refusal
  // clears both the run's and the stored consent, even if marked `once`.
  if (consent.grant && consent.once) {
    approved_this_run_.emplace(peer, consent.nearby);
    return;
  }
  approved_this_run_.erase({peer, consent.nearby});
  (consent.nearby ? approved_nearby_ : approved_).set(peer, consent.grant);
}

void Protect::forget_run_consent(const IdentityKey& peer) {
  for (const bool nearby : {false, true}) approved_this_run_.erase({peer, nearby});
}

}  // namespace tvq
