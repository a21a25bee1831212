/*
 * Tests the group policy, its encoded form and the rules derived from it. GroupRules combines a
 * member's view of the group, the policy and two account tables to decide who counts as an admin,
 * who may post and whose policy is accepted. The Rules fixture owns these inputs and builds the
 * rules afresh for each question, so a test changes an input and simply asks again.
 */
#include "tvq/groups/policy.hpp"

#include <gtest/gtest.h>

#include "support/group_circle.hpp"

namespace tvq {
namespace {

using test::unhex;

TEST(GroupPolicy, DecodesOnlyItsExactForm) {
  const auto admin = test::filled<IdentityKey>(0xaa);
  const GroupPolicy policy{{admin}, 9, {.send = true, .announce = true}};
  const Bytes head = unhex("0067706f6c31 0000000000000009");
  // After the head, 05 sets the send and announce flags and 01 counts the admins, whose 32-byte
  // keys follow.
  EXPECT_EQ(policy.encode(), concat(head, unhex("05 01"), admin));
  EXPECT_EQ(GroupPolicy::decode(policy.encode()), policy);
  // Looks only at the start of the message: the head alone has no flags or admins and would not
  // decode.
  EXPECT_TRUE(GroupPolicy::is_policy(head));

  // In turn: no admin count, an unknown flag, a byte too many, a key one byte short, 65 admins
  // although all their keys are present, and a different tag.
  for (const Bytes& bad : {concat(head, unhex("00")), concat(head, unhex("08 00")), concat(head, unhex("00 00 00")),
                           concat(head, unhex("00 01"), Bytes(31)), concat(head, unhex("00 41"), Bytes(65 * 32)),
                           unhex("0067706f6c32 0000000000000009 00 00")}) {
    EXPECT_FALSE(GroupPolicy::decode(bad)) << hex_encode(bad);
  }
}

TEST(GroupPolicy, OnlyRealFeedOperationsAreExempt) {
  // The comment operation has an escaped copy of the key inside its text, which must not be
  // mistaken for a second key.
  for (const std::string_view body : {R"({"t":"feed","o":"rx"})", R"({"o":"cmt","t":"feed","text":"\"o\":"})",
                                      R"({"t":"feed","o":"cdel"})", R"({"t":"feed","o":"seen"})"}) {
    EXPECT_TRUE(is_exempt_feed_op(body)) << body;
  }
  // What is not plainly exempt is refused, even valid JSON with spaces. Repeated, nested or
  // escaped keys are in the list because another JSON reader could see a different operation in
  // them than this check does.
  for (const std::string_view body : {
           R"({"t":"text","o":"rx"})",
           R"({"t":"feed","o":"post"})",
           R"({"t":"feed", "o": "rx"})",
           R"({"t":"feed","o":"post","o":"rx"})",
           R"({"t":"feed","o":"rx")",
           R"({"t":"text","text":"hello all","x":{"t":"feed","o":"rx"}})",
           R"({"t":"feed","o":"rx","t":"text","text":"hello all"})",
           R"({"t":"feed","\u006f":"post","x":{"o":"rx"}})",
           R"([{"t":"feed","o":"rx"}])",
       }) {
    EXPECT_FALSE(is_exempt_feed_op(body)) << body;
  }
}

class Rules : public testing::Test {
 protected:
  // The lookups refer to the fixture's own maps, so they stay valid while the rules are in use and
  // see entries added later. A device without an entry gives nullopt, which is not the same as an
  // account.
  GroupRules seen_by(std::uint32_t leaf) {
    const auto in = [](const std::map<IdentityKey, IdentityKey>& table) {
      return [&table](const IdentityKey& device) -> std::optional<IdentityKey> {
        return table.contains(device) ? std::optional{table.at(device)} : std::nullopt;
      };
    };
    return {circle[leaf], policy, in(accounts), in(shown)};
  }
  IdentityKey key(std::uint32_t leaf) { return circle[leaf].own_key(); }

  test::GroupCircle circle{GroupSuite::Classic, 4};
  GroupPolicy policy;
  std::map<IdentityKey, IdentityKey> accounts;
  /// The accounts whose lists the devices presented themselves.
  std::map<IdentityKey, IdentityKey> shown;
};

TEST_F(Rules, AdminsAreMembersNamedByKeyOrByAccount) {
  const IdentityKey admin = key(1), stranger = circle.new_identity().public_key();
  policy.admins = {admin, stranger};
  // Leaf 0 counts without being named in the policy.
  EXPECT_TRUE(seen_by(3).is_policy_member(key(0)));
  EXPECT_TRUE(seen_by(3).is_policy_member(admin));
  // Named as an admin, but not in the group.
  EXPECT_FALSE(seen_by(3).is_policy_member(stranger));
  EXPECT_FALSE(seen_by(3).is_policy_member(key(2))) << "two unknown accounts are not the same account";

  // Another account's list names the admin, who never showed it: its devices gain nothing.
  accounts[admin] = accounts[key(2)] = test::filled<IdentityKey>(1);
  // Device 2 and the admin now have the same account in the first table, yet shown has no entry
  // for the admin.
  EXPECT_FALSE(seen_by(3).is_policy_member(key(2)));
  // Once the admin's own device shows that list, a further device that it names inherits.
  shown[admin] = test::filled<IdentityKey>(1);
  accounts[key(3)] = test::filled<IdentityKey>(2);
  EXPECT_TRUE(seen_by(3).is_policy_member(key(2)));
  // Device 3 belongs to another account, so what the admin has shown does not help it.
  EXPECT_FALSE(seen_by(3).is_policy_member(key(3)));

  circle.change(0, 0, {LeafIndex{1}});
  // The policy still names the key, but a removed member loses the role at once.
  EXPECT_FALSE(seen_by(3).is_policy_member(admin));
}

TEST_F(Rules, FlagsDecideWhatOthersMayPost) {
  constexpr std::string_view text = R"({"t":"text"})", reaction = R"({"t":"feed","o":"rx"})";
  // The info flag leaves posting alone, announce stops texts but not reactions, and send stops
  // both.
  for (const auto& [flags, may_write, may_react] : {std::tuple{AdminOnly{.info = true}, true, true},
                                                    {{.announce = true}, false, true},
                                                    {{.send = true}, false, false}}) {
    policy.admin_only = flags;
    EXPECT_EQ(seen_by(1).may_post_in_group(key(2), text), may_write);
    EXPECT_EQ(seen_by(1).may_post_in_group(key(2), reaction), may_react);
    // The holder of leaf 0 can post under each of the flags.
    EXPECT_TRUE(seen_by(1).may_post_in_group(key(0), text));
  }
}

TEST_F(Rules, OnlyWhoeverHoldsTheFirstLeafIssuesPolicies) {
  const IdentityKey founder = key(0);
  EXPECT_FALSE(seen_by(1).issue_policy({}, {}));
  // No policy has been issued yet, so there is nothing to send again.
  EXPECT_FALSE(seen_by(0).resends_policy());
  const GroupPolicy issued =
      seen_by(0).issue_policy({key(2), founder, key(1), IdentityKey{}, key(2)}, {.info = true}).value();
  // The founder, the default key and the repeated key drop out, and the rest is sorted, so equal
  // sets of admins encode alike. Versions start at 1.
  EXPECT_EQ(issued, (GroupPolicy{{std::min(key(1), key(2)), std::max(key(1), key(2))}, 1, {.info = true}}));

  // The content is genuine, but the sender does not hold leaf 0.
  EXPECT_FALSE(seen_by(3).accept_policy(key(1), issued.encode()));
  // From here on all members see version 1 as the current policy, which the next checks build on.
  policy = seen_by(3).accept_policy(founder, issued.encode()).value();
  EXPECT_FALSE(seen_by(3).accept_policy(founder, issued.encode())) << "not newer";
  EXPECT_TRUE(seen_by(0).resends_policy());
  EXPECT_FALSE(seen_by(1).resends_policy());

  // Leaf 1 removes the founder and adds a newcomer, who takes the free leaf 0 and with it the
  // right to issue.
  circle.change(1, 1, {creator_leaf});
  const Bytes next = seen_by(0).issue_policy({}, {}).value().encode();
  // The policy is newer, but its sender no longer holds the first leaf. On the next line key(0) is
  // the newcomer.
  EXPECT_FALSE(seen_by(3).accept_policy(founder, next));
  EXPECT_TRUE(seen_by(3).accept_policy(key(0), next));
}

}  // namespace
}  // namespace tvq
