#pragma once

#include "tvq/client/invites/redemptions.hpp"
#include "tvq/foundation/code.hpp"

namespace tvq {

/// An invite that we publish behind a short code, until it expires.
struct CodeSlot {
  Invite invite;
  InviteTarget kind = InviteTarget::Contact;
  ConvId group;
  ShortCode code;
  Instant next_publish;
};

/// Codes that a person can read out in place of a link. The link is sealed into our DHT under a name that only
/// holders of the code can work out, and that changes every six hours.
class ShortCodes {
 public:
  static constexpr Micros publish_interval = 120s;
  /// How long a redeemer keeps looking for a code that is not there (yet).
  static constexpr Micros patience = 15s;

  ShortCodes(Context& context, ConnectLog& progress, const Invites& invites, Redemptions& redemptions);

  /// The text of a new code for the invite, which is published at once.
  std::string create_code_invite(Instant now, const Invite& invite, InviteTarget kind = InviteTarget::Contact,
                                 const ConvId& group = {});
  /// 0 when the text is no code, 255 once the lookup has started.
  std::uint8_t resolve_short_code(Instant now, std::string_view text);

  /// False when the lookup was not one of ours.
  bool on_lookup_done(Instant now, const dht::LookupDone& done);

  [[nodiscard]] const std::vector<CodeSlot>& slots() const { return slots_; }
  /// What stands behind the slot's code now: the invite with the addresses that an invite may carry at present.
  [[nodiscard]] std::string link_of(const CodeSlot& slot) const;

  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const;

 private:
  void publish(Instant now, CodeSlot& slot);
  void look_up(Instant now, const ShortCode& code);
  void redeem(Instant now, std::string_view link);

  Context& context_;
  Dht& dht_;
  ConnectLog& progress_;
  const Invites& invites_;
  Redemptions& redemptions_;

  std::vector<CodeSlot> slots_;
  std::map<LookupId, ShortCode> lookups_;
  /// Until when each code that the user asked for is looked for.
  std::map<ShortCode, Instant> patience_;
  /// Codes to look up again at the next tick.
  std::set<ShortCode> retries_;
  Instant next_retry_;
};

}  // namespace tvq
