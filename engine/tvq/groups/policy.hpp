#pragma once

#include <functional>

#include "tvq/groups/group.hpp"

namespace tvq {

/// What a group keeps for its admins.
struct AdminOnly {
  /// Anything at all.
  bool send = false;
  /// The group's name and picture. The page holds to this; the engine only carries it.
  bool info = false;
  /// Posts; the others may still react and comment.
  bool announce = false;

  friend bool operator==(const AdminOnly&, const AdminOnly&) = default;
};

/// The settings that a group's creator issues. A group that never had any has the default value.
struct GroupPolicy {
  static constexpr std::size_t max_admins = 64;

  /// Besides the creator.
  std::vector<IdentityKey> admins;
  std::uint64_t version = 0;
  AdminOnly admin_only;

  /// The same form in the store and as a group payload.
  [[nodiscard]] Bytes encode() const;
  [[nodiscard]] static std::optional<GroupPolicy> decode(ByteView bytes);

  /// Whether a group payload claims to be a policy. No chat message may begin like this.
  [[nodiscard]] static bool is_policy(ByteInput payload);

  friend bool operator==(const GroupPolicy&, const GroupPolicy&) = default;
};

/// The account that a device is known to belong to.
using AccountOfDevice = std::function<std::optional<IdentityKey>(const IdentityKey& device)>;

/// Who may do what in a group as it is now. It borrows both, so it is made for each question.
struct GroupRules {
  const Group& group;
  const GroupPolicy& policy;
  /// Any account that lists the device, where the device has shown no other.
  AccountOfDevice account_of_device;
  /// Only the account whose list the device has presented itself.
  AccountOfDevice account_shown_by;

  /// Whether the key is a member and an admin: the creator, a listed key, or another device of the account of either.
  /// An admin's rights pass to its account only when the admin's own device has shown that account's list, so that
  /// no list can claim an admin for somebody else's account; the further devices of that account inherit them.
  [[nodiscard]] bool is_policy_member(const IdentityKey& key) const;
  [[nodiscard]] bool send_allowed_by_policy(const IdentityKey& key) const;
  [[nodiscard]] bool may_post_in_group(const IdentityKey& sender, ByteInput body) const;

  /// The received policy, if it comes from the creator and is newer than the one in force.
  [[nodiscard]] std::optional<GroupPolicy> accept_policy(const IdentityKey& sender, ByteView encoded) const;

  /// The next policy, with those of `admins` that are members. Nothing unless this device is the creator.
  [[nodiscard]] std::optional<GroupPolicy> issue_policy(std::vector<IdentityKey> admins, AdminOnly admin_only) const;

  /// Whether this device has a policy to send again after a commit, for those who have just joined.
  [[nodiscard]] bool resends_policy() const { return policy.version != 0 && group.own_leaf() == creator_leaf; }
};

/// Whether a message body is a reaction, a comment, a comment's deletion or a seen mark on a feed post.
[[nodiscard]] bool is_exempt_feed_op(ByteInput body);

}  // namespace tvq
