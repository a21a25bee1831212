// Leaving a group: the member who goes tells the others, and the creator or an admin takes it out of the key tree, so
// that the members' list and what waits for the one who left follow.
#include "tvq/client/groups.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq {
namespace {

/// What a member sends to the group as it goes: a message of the kind "left".
constexpr std::string_view leave_notice = R"({"t":"left"})";

}  // namespace

bool Groups::is_leave_notice(ByteView body) {
  if (text_of(body).find(R"("left")") == std::string_view::npos) return false;
  TVQ_TRY_OR(parsed, false, json::parse(body));
  return json::as_text(json::member(parsed, "t")) == "left";
}

void Groups::leave(Instant now, const ConvId& group) {
  const auto found = groups_.find(group);
  // While another device of the account stays in the group, the person has not left it: this device only lets go.
  const bool account_stays =
      found != groups_.end() && std::ranges::any_of(found->second.tree().members(), [&](const IdentityKey& member) {
        return member != context_.own_key() && account_.is_own_device(member);
      });
  // Told even where only admins may post: the others do not show it then, but the creator or an admin still acts on it.
  if (found != groups_.end() && !account_stays) (void)send_sealed(now, group, bytes_of(leave_notice), true);
  leave_group(group);
}

bool Groups::drop_leaving_admin(Instant now, const ConvId& group, const Group& state, const IdentityKey& member) {
  const GroupRules now_rules = rules(group, state);
  if (state.own_leaf() != creator_leaf || !now_rules.is_policy_member(member)) return false;
  const auto account = now_rules.account_of_device(member);
  std::vector<IdentityKey> admins = now_rules.policy.admins;
  std::erase_if(admins, [&](const IdentityKey& admin) {
    return admin == member || (account && now_rules.account_shown_by(admin) == account);
  });
  return admins.size() < now_rules.policy.admins.size() &&
         set_policy(now, group, std::move(admins), now_rules.policy.admin_only);
}

void Groups::note_leaving(Instant now, const ConvId& group, const Group& state, const IdentityKey& member) {
  // Our own devices are in all of the account's groups.
  if (member == context_.own_key() || account_.is_own_device(member) ||
      !rules(group, state).is_policy_member(context_.own_key())) {
    return;
  }
  const auto leaf = state.tree().find_member(member);
  if (!leaf) return;
  // Nobody may take out a named admin; the creator first takes the rights of one who left, then the member.
  if (!may_commit(group, state, state.own_leaf(), std::span{&*leaf, 1}) &&
      !(drop_leaving_admin(now, group, state, member) &&
        may_commit(group, state, state.own_leaf(), std::span{&*leaf, 1}))) {
    return;
  }
  // Committed once what brought the notice has been passed on, so that the others hear of it before the commit. Two
  // who do so at once settle it as any two commits to one epoch.
  const auto same = [&](const auto& entry) {
    return entry.first == group && std::ranges::find(entry.second, member) != entry.second.end();
  };
  if (std::ranges::none_of(deferred_, same)) deferred_.emplace_back(group, std::vector{member});
}

}  // namespace tvq
