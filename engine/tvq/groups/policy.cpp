/*
 * Stores a group's admin settings as bytes and answers who may post or change them. `GroupRules`
 * reads the current group and policy without altering either: `issue_policy` and `accept_policy`
 * hand back a new policy, and the caller has to put it in force. Posting rights combine the admin
 * check with a narrow exception for feed operations, decided from the raw body as well as the
 * parsed one.
 */
#include "tvq/groups/policy.hpp"

#include <fmt/format.h>

#include "tvq/foundation/json.hpp"

namespace tvq {
namespace {

// JSON text cannot begin with a zero byte, so a JSON message body is never taken for a policy.
constexpr std::array<std::uint8_t, 6> magic{0, 'g', 'p', 'o', 'l', '1'};

constexpr std::uint8_t send_bit = 1;
constexpr std::uint8_t info_bit = 2;
constexpr std::uint8_t announce_bit = 4;

constexpr std::array<std::string_view, 4> exempt_operations{"rx", "cmt", "cdel", "seen"};

// The first and the last match are the same one only if there is no second.
bool occurs_once(std::string_view text, std::string_view part) {
  const std::size_t first = text.find(part);
  return first != std::string_view::npos && first == text.rfind(part);
}

}  // namespace

Bytes GroupPolicy::encode() const {
  // Writes 64 admins at most, the limit that `decode` accepts; the count also fits its single
  // byte.
  const auto listed = std::span{admins}.first(std::min(admins.size(), max_admins));
  WireWriter out;
  out.raw(magic).u64(version);
  out.u8((admin_only.send ? send_bit : 0) | (admin_only.info ? info_bit : 0) |
         (admin_only.announce ? announce_bit : 0));
  out.u8(static_cast<std::uint8_t>(listed.size()));
  for (const IdentityKey& admin : listed) out.raw(admin);
  return out.take();
}

std::optional<GroupPolicy> GroupPolicy::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_CHECK(in.expect(magic));
  TVQ_TRY(version, in.u64());
  TVQ_TRY(flags, in.u8());
  TVQ_TRY(admins, in.list(max_admins, &WireReader::fixed<IdentityKey>));
  // The three flags fill the lowest bits, so any value above 7 has an unknown bit set and is
  // refused. Send and announce together give 5.
  if (flags > (send_bit | info_bit | announce_bit) || !in.at_end()) return std::nullopt;
  const AdminOnly admin_only{(flags & send_bit) != 0, (flags & info_bit) != 0, (flags & announce_bit) != 0};
  return GroupPolicy{std::move(admins), version, admin_only};
}

bool GroupPolicy::is_policy(ByteInput payload) { return starts_with(payload, magic); }

bool GroupRules::is_policy_member(const IdentityKey& key) const {
  // Being listed is not enough: an admin who has left the group loses the role at once.
  if (!group.tree().find_member(key)) return false;
  const auto account = account_of_device(key);
  const auto stands_for = [&](const IdentityKey& admin) {
    // The test that `account` is set matters, since two empty optionals compare equal and would
    // make a device without an account pass for any admin who has shown none.
    return admin == key || (account && account_shown_by(admin) == account);
  };
  const auto creator = group.creator();
  return (creator && stands_for(*creator)) || std::ranges::any_of(policy.admins, stands_for);
}

bool GroupRules::send_allowed_by_policy(const IdentityKey& key) const {
  return !policy.admin_only.send || is_policy_member(key);
}

bool GroupRules::may_post_in_group(const IdentityKey& sender, ByteInput body) const {
  // The exception lifts only the announce limit. When sending itself is kept for admins, a
  // reaction from anyone else is refused too.
  return send_allowed_by_policy(sender) &&
         (!policy.admin_only.announce || is_policy_member(sender) || is_exempt_feed_op(body));
}

std::optional<GroupPolicy> GroupRules::accept_policy(const IdentityKey& sender, ByteView encoded) const {
  // If no creator is known, the empty optional differs from every sender and the policy is
  // refused.
  if (group.creator() != sender) return std::nullopt;
  TVQ_TRY(received, GroupPolicy::decode(encoded));
  // With version 3 in force, 4 is taken and 3 or an older copy sent again is not. Version 0 is
  // never accepted, as it stands for a group without a policy.
  if (received.version <= policy.version) return std::nullopt;
  return received;
}

std::optional<GroupPolicy> GroupRules::issue_policy(std::vector<IdentityKey> admins, AdminOnly admin_only) const {
  if (group.own_leaf() != creator_leaf) return std::nullopt;
  std::erase_if(admins,
                [&](const IdentityKey& key) { return key == group.own_key() || !group.tree().find_member(key); });
  // `unique` drops only neighbouring duplicates, so the list is sorted first. The cut to 64 comes
  // last, so that repeated keys do not use up places.
  std::ranges::sort(admins);
  admins.erase(std::unique(admins.begin(), admins.end()), admins.end());
  admins.resize(std::min(admins.size(), GroupPolicy::max_admins));
  return GroupPolicy{std::move(admins), policy.version + 1, admin_only};
}

bool is_exempt_feed_op(ByteInput body) {
  // Other members decide by the bytes, and all must agree on what is refused.
  const std::string_view raw = text_of(body);
  // The match is byte for byte, so a space after the colon in "t" is refused even though the JSON
  // means the same. Allowing "o" once keeps parsers from picking different duplicates.
  if (!occurs_once(raw, R"("t":"feed")") || !occurs_once(raw, R"("o":)")) return false;

  // The bytes alone could sit deep inside an ordinary text message.
  TVQ_TRY_OR(parsed, false, json::parse(body));
  const std::string_view operation = json::as_text(json::member(parsed, "o")).value_or("");
  // The parsed fields must sit at the top level, and the operation must also appear literally in
  // the bytes: {"t":"feed","o":"rx"} passes, while the same with a space before "rx" does not. A
  // missing operation becomes empty text and matches none on the list.
  return json::as_text(json::member(parsed, "t")) == "feed" &&
         std::ranges::find(exempt_operations, operation) != exempt_operations.end() &&
         occurs_once(raw, fmt::format(R"("o":"{}")", operation));
}

}  // namespace tvq
