/*
 * Exercises Group from outside through a GroupCircle, which holds the members by leaf and carries
 * each change to them. Tests make a commit, welcome or message, often damage it, then compare the
 * error or the whole encoded state with what it was before. The later tests follow the send
 * generation: pairs of epoch secret and generation are collected, so that a key used twice shows
 * up across crashes, restored backups and an exhausted counter. Draws come from circle.random, and
 * a Group is copied wherever a test needs a member that stays in an earlier epoch.
 */
#include <set>

#include <gtest/gtest.h>

#include "support/group_circle.hpp"
#include "tvq/groups/tree_math.hpp"

namespace tvq {
namespace {

using enum GroupError;
using enum GroupSuite;
using test::GroupCircle;

// Success becomes nullopt, so one EXPECT_EQ can tell the expected error from another error and
// from no error at all.
template <class T>
std::optional<GroupError> error_of(const GroupResult<T>& result) {
  return result ? std::nullopt : std::optional{result.error()};
}

// Puts a member through the stored form and back. A state that does not decode ends the test here,
// because value() throws.
Group reloaded(const Group& group) { return Group::decode_state(group.encode_state()).value(); }

// Draws a position in the map and not a leaf number, since removals leave gaps: with leaves 0, 2
// and 5, a draw of 1 gives leaf 2.
std::uint32_t any_leaf(GroupCircle& circle) {
  const auto steps = static_cast<std::ptrdiff_t>(circle.random.below(circle.members.size()));
  return std::to_underlying(std::next(circle.members.begin(), steps)->first);
}

// The outcast must be a copy from before the removal, and the circle must already have applied it.
// Both the outcast and the commit are taken by value because they are altered here.
void expect_shut_out(Group outcast, Commit removal, std::uint32_t committer, GroupCircle& circle) {
  EXPECT_EQ(error_of(outcast.apply_commit(removal)), NotMember);
  EXPECT_EQ(error_of(outcast.decrypt_message(circle[committer].encrypt_message("after").value())), WrongEpoch);

  // Even a member that ignores its removal holds no key to which the new secrets were sealed.
  removal.removes.clear();
  // The outcast is to process the commit as if nobody came or went, against its own unchanged
  // tree.
  removal.adds.clear();
  // Adds can double the tree, which makes the path longer than the outcast's own tree allows.
  // Cutting or padding it to that length gets it past the length check, which would otherwise
  // answer TreeMismatch before any key is looked for. The edited commit also has to be signed
  // again, or it would fail as BadSignature.
  removal.path.resize(outcast.tree().direct_path(removal.committer).size(), removal.path.back());
  EXPECT_EQ(error_of(outcast.apply_commit(circle.signed_by(committer, removal))), MissingKey);
}

// Adds zero to two members and removes at most one, or at most three once there are more than
// nine. Small groups therefore tend to grow, while larger ones also see several removals in one
// commit.
void make_a_random_change(GroupCircle& circle) {
  const std::uint32_t committer = any_leaf(circle);
  std::map<LeafIndex, Group> outcasts;
  std::vector<LeafIndex> removes;
  for (auto tries = circle.random.below(circle.members.size() > 9 ? 4 : 2); tries > 0; --tries) {
    const std::uint32_t leaf = any_leaf(circle);
    // The committer is skipped because nobody can remove themselves, and emplace reports a leaf
    // drawn twice, which as a duplicate would make the commit Malformed. The emplaced copy keeps
    // the member as it was before the change.
    if (leaf != committer && outcasts.emplace(LeafIndex{leaf}, circle[leaf]).second) removes.push_back(LeafIndex{leaf});
  }
  // After this call the circle is in the new epoch, while the copies in outcasts are still in the
  // old one.
  const Commit commit = circle.change(committer, circle.random.below(3), removes);
  for (const auto& [leaf, outcast] : outcasts) expect_shut_out(outcast, commit, committer, circle);
}

// A single founder goes through 40 epochs per suite. In each one all members must hold the same
// secret and tree and open a message that has travelled in its encoded form.
TEST(Group, MembersAgreeThroughRandomChangesAndReloads) {
  for (const GroupSuite suite : {Classic, Hybrid}) {
    GroupCircle circle{suite, 1, std::to_underlying(suite)};
    std::set<Bytes> epoch_secrets;
    for (std::uint64_t epoch = 1; epoch <= 40; ++epoch) {
      make_a_random_change(circle);
      Group& sender = circle[any_leaf(circle)];
      const auto message = GroupMessage::decode(sender.encrypt_message("hello").value().encode()).value();
      // The set spans all epochs of the run, so a secret that comes back at any later time fails,
      // not only one equal to its predecessor.
      ASSERT_TRUE(epoch_secrets.insert(to_bytes(sender.epoch_secret())).second);

      for (auto& [leaf, member] : circle.members) {
        // About a third of the members are replaced by their reloaded copy before the checks, so
        // that state lost in storage shows here or in a later epoch.
        if (circle.random.below(3) == 0) member = reloaded(member);
        ASSERT_EQ(member.epoch(), epoch);
        ASSERT_TRUE(member.epoch_secret() == sender.epoch_secret());
        ASSERT_EQ(member.tree().members().size(), circle.members.size());
        ASSERT_EQ(sender.tree().find_member(member.own_key()), leaf);
        // The loop includes the sender, so a member has to be able to open its own message as
        // well.
        ASSERT_EQ(member.decrypt_message(message), to_bytes("hello"));
      }
    }
    // Guards the test itself: the tree must have doubled from 1 leaf to at least 16, or the random
    // run covered too little.
    EXPECT_GE(circle.members.begin()->second.tree().leaf_count(), 16U);
  }
}

// Leaf 0 commits and leaf 1 receives. Three members sit in a tree of four leaves, so leaf 3 is
// blank and leaf 4 does not exist, which the cases below rely on.
TEST(Group, ABadCommitChangesNothing) {
  GroupCircle circle{Hybrid, 3};
  // Committing on a copy leaves leaf 0 itself in the old epoch.
  const Commit good = Group{circle[0]}.commit({}, {}, circle.random).value().commit;
  KeyPackage forged = circle.new_package().package;
  // One flipped bit spoils the package's own signature, while the commit around it is still signed
  // properly.
  forged.signature[0] ^= 1;
  // A valid package with new keys, but for the identity that already sits at leaf 2.
  const KeyPackage again =
      KeyPackage::build(NodeSecret::generate(Hybrid, circle.random), circle.identities.at(circle[2].own_key())).package;
  // Seals zero bytes to node 2, the leaf node of the receiver, under the context of the coming
  // epoch, so that the entry really opens. With 32 bytes it is then a well-formed secret that does
  // not fit the keys in the path, hence TreeMismatch; with 31 the length is already wrong, hence
  // DecryptFailed.
  const auto sealed_to_receiver = [&](std::size_t size) {
    const Bytes context = concat(circle[1].id(), big_endian(circle[1].epoch() + 1));
    return TreeKem::seal(*circle[1].tree().key(NodeIndex{2}), context, Bytes(size), circle.random).value();
  };

  // Each entry pairs an error with one edit to a fresh copy of the good commit. The order of
  // checks matters too: a commit that claims leaf 2 and removes the receiver, but is signed by
  // leaf 0, has to give BadSignature and not NotMember, so a forged removal is not taken for a
  // real one.
  const std::vector<std::pair<GroupError, std::function<void(Commit&)>>> cases{
      {WrongEpoch, [](Commit& c) { ++c.epoch; }},
      {Malformed, [](Commit& c) { c.suite = Classic; }},
      {Malformed, [](Commit& c) { c.committer = LeafIndex{1}; }},
      {Malformed, [](Commit& c) { c.committer = LeafIndex{4}; }},
      {Malformed, [](Commit& c) { c.removes = {LeafIndex{0}}; }},
      {Malformed, [](Commit& c) { c.removes = {LeafIndex{1}, LeafIndex{1}}; }},
      {Malformed, [](Commit& c) { c.removes = {LeafIndex{3}}; }},
      {NotMember, [](Commit& c) { c.committer = LeafIndex{3}; }},
      {BadSignature, [](Commit& c) { c.committer = LeafIndex{2}, c.removes = {LeafIndex{1}}; }},
      {BadSignature, [&](Commit& c) { c.adds = {forged}; }},
      {Malformed, [&](Commit& c) { c.adds = {again}; }},
      {TreeMismatch, [](Commit& c) { c.path.pop_back(); }},
      {TreeMismatch, [](Commit& c) { c.path[1].key = c.leaf_key; }},
      {TreeMismatch, [&](Commit& c) { c.path[0].secrets[0].sealed = sealed_to_receiver(32); }},
      {DecryptFailed, [&](Commit& c) { c.path[0].secrets[0].sealed = sealed_to_receiver(31); }},
      {MissingKey, [](Commit& c) { c.path[0].secrets[0].sealed.resize(1119); }},
      {MissingKey, [](Commit& c) { c.path[0].secrets[0].node = NodeIndex{UINT32_MAX}; }},
  };
  // The full encoded state is compared, so a commit that fails halfway may not leave even one
  // changed key or counter behind.
  const SecretBytes before = circle[1].encode_state();
  for (int number = 0; const auto& [error, tamper] : cases) {
    Commit commit = good;
    tamper(commit);
    // The edited commit is signed again by leaf 0. Without that, each edit would end in
    // BadSignature and the check it aims at would never run.
    EXPECT_EQ(error_of(circle[1].apply_commit(circle.signed_by(0, commit))), error) << number++;
    // Stops at the first difference, because the remaining cases assume the receiver is still in
    // its first state.
    ASSERT_EQ(circle[1].encode_state(), before);
  }

  Commit padded = good;
  // The false entry goes in front of the real one and names the same node, so the receiver has to
  // try the next entry after a failed opening. This can still succeed because none of the cases
  // above moved the receiver on.
  padded.path[0].secrets.insert(padded.path[0].secrets.begin(), {NodeIndex{2}, Bytes(1168)});
  EXPECT_TRUE(circle[1].apply_commit(circle.signed_by(0, padded))) << "an entry that does not open is passed over";
}

// The maker of a commit must be as unaffected by failure as a receiver: all refusals below are
// followed by one comparison of the whole state.
TEST(Group, ACommitThatCannotBeMadeChangesNothing) {
  GroupCircle circle{Hybrid, 2};
  const SecretBytes before = circle[0].encode_state();
  const crypto::SigningKey stranger = circle.new_identity();
  KeyPackage unusable{HybridPublicKey{DhPublicKey{}, Bytes(crypto::mlkem768_public_key_size)}, stranger.public_key()};
  // The signature is genuine, so the refusal as MissingKey concerns the key and not the signature.
  unusable.signature = stranger.sign(unusable.signing_input());

  // The creator tries to remove its own leaf.
  EXPECT_EQ(error_of(circle[0].commit({}, std::array{creator_leaf}, circle.random)), Malformed);
  EXPECT_EQ(error_of(circle[0].commit({&unusable, 1}, {}, circle.random)), MissingKey);
  // A classic package has no ML-KEM key, so a hybrid group has nothing to seal the joiner's
  // secrets to.
  EXPECT_EQ(error_of(circle[0].commit(std::array{circle.new_package(Classic).package}, {}, circle.random)), MissingKey);
  // A member has one leaf.
  const auto package_of = [&](std::uint32_t leaf) {
    return KeyPackage::build(NodeSecret::generate(Hybrid, circle.random), circle.identities.at(circle[leaf].own_key()))
        .package;
  };
  const KeyPackage newcomer = circle.new_package().package;
  // Leaf 1 is still a member under this identity; the next line tries the same package twice
  // within one commit.
  EXPECT_EQ(error_of(circle[0].commit(std::array{package_of(1)}, {}, circle.random)), Malformed);
  EXPECT_EQ(error_of(circle[0].commit(std::array{newcomer, newcomer}, {}, circle.random)), Malformed);
  EXPECT_EQ(circle[0].encode_state(), before);
  // The same identity may return in the commit that removes its old leaf, since it then still has
  // one leaf. A copy commits, so the circle stays as it is.
  EXPECT_TRUE(Group{circle[0]}.commit(std::array{package_of(1)}, std::array{LeafIndex{1}}, circle.random));
}

TEST(Group, ABadWelcomeIsRefused) {
  GroupCircle circle{Hybrid, 3};
  // Three members fill leaves 0 to 2, so the newcomer is placed at leaf 3, which completes a tree
  // of four.
  const KeyPackageSecrets newcomer = circle.new_package();
  const Welcome good = circle[0].commit({&newcomer.package, 1}, {}, circle.random).value().welcomes.at(0);
  const SecretBytes inside = TreeKem::open(newcomer.init_secret, Welcome::label, good.sealed).value();
  // Overwrites some bytes of the opened welcome and seals it to the newcomer again. Decryption
  // then succeeds, and a refusal must come from the checks on the content.
  const auto join_with = [&](std::size_t offset, std::string_view digits) {
    SecretBytes changed = inside;
    std::ranges::copy(test::unhex(digits), &changed[offset]);
    const auto sealed = TreeKem::seal(newcomer.package.init_key, Welcome::label, changed, circle.random);
    return error_of(Group::join({sealed.value(), good.leaf, Hybrid}, newcomer));
  };
  // Byte offsets into the opened welcome. They depend on its layout: two 4-byte numbers, then the
  // secret, so a field added in front moves all three.
  constexpr std::size_t leaf_count = 57, ancestor = 61, path_secret = 65;

  // Writes the values that are already there, 4 leaves and ancestor 3, the root shared by
  // committer 0 and leaf 3. Its success shows that the offsets and the resealing are right,
  // without which the refusals below would prove little.
  EXPECT_EQ(join_with(leaf_count, "00000004 00000003"), std::nullopt);
  EXPECT_EQ(join_with(0, "01"), Malformed);
  // A leaf count has to be a power of two. The next case, 0x00100000, is one, but claims 1,048,576
  // leaves over a tree of four.
  EXPECT_EQ(join_with(leaf_count, "00000003"), Malformed);
  EXPECT_EQ(join_with(leaf_count, "00100000"), Malformed);
  // Four leaves make nodes 0 to 6, so node 7 lies outside the tree. Node 1 in the next case
  // exists, but covers leaves 0 and 1 and not the newcomer's leaf 3.
  EXPECT_EQ(join_with(ancestor, "00000007"), Malformed);
  EXPECT_EQ(join_with(ancestor, "00000001"), TreeMismatch);
  EXPECT_EQ(join_with(path_secret, "00000000"), TreeMismatch);
  // The leaf travels outside the sealed part, so it is checked against the tree: 4 is out of
  // range, and 2 belongs to somebody else.
  EXPECT_EQ(error_of(Group::join({good.sealed, LeafIndex{4}, Hybrid}, newcomer)), Malformed);
  EXPECT_EQ(error_of(Group::join({good.sealed, LeafIndex{2}, Hybrid}, newcomer)), TreeMismatch);
  EXPECT_EQ(error_of(Group::join(good, circle.new_package())), DecryptFailed);
  EXPECT_EQ(error_of(Group::join(good, circle.new_package(Classic))), MissingKey);
}

TEST(Group, MessagesAreBoundToTheirSenderAndGeneration) {
  GroupCircle circle{Classic, 3};
  const GroupMessage good = circle[0].encrypt_message("hello").value();
  EXPECT_EQ(good.generation, 0U);
  // Each edit works on its own copy of the message, so the cases do not add up.
  const auto open_after = [&](auto tamper) {
    GroupMessage message = good;
    tamper(message);
    return error_of(circle[1].decrypt_message(message));
  };
  EXPECT_EQ(open_after([](GroupMessage& m) { --m.epoch; }), WrongEpoch);
  EXPECT_EQ(open_after([](GroupMessage& m) { m.sender = LeafIndex{3}; }), NotMember);
  EXPECT_EQ(open_after([](GroupMessage& m) { m.sender = LeafIndex{UINT32_MAX}; }), NotMember);
  // Leaf 2 is a real member, but the signature is still that of leaf 0.
  EXPECT_EQ(open_after([](GroupMessage& m) { m.sender = LeafIndex{2}; }), BadSignature);
  EXPECT_EQ(open_after([](GroupMessage& m) { ++m.generation; }), BadSignature);
  // A member signs a stranger's ciphertext as its own. The signature holds, but the message key is
  // derived from the sender's leaf, so the key for leaf 2 does not open what leaf 0 sealed.
  EXPECT_EQ(open_after([&](GroupMessage& m) {
              m.sender = LeafIndex{2};
              const auto& thief = circle.identities.at(circle[2].own_key());
              m.signature = thief.sign(concat(m.associated_data(circle[2].id()), m.ciphertext));
            }),
            DecryptFailed);
  // The AEAD tag adds 16 bytes, so this plaintext ends up exactly one byte over the limit.
  EXPECT_EQ(error_of(circle[0].encrypt_message(Bytes(GroupMessage::max_ciphertext - 15))), TooLarge);
}

/// The creator of a hybrid group of any size, without the cost of bringing each member in.
Group creator_of(std::size_t size, bool all_nodes_keyed, GroupCircle& circle) {
  const KeyPackage package = circle.new_package().package;
  KeyTree tree{Hybrid, package.identity, package.init_key};
  // Each member an identity of its own, all with the one key.
  std::vector<KeyPackage> others;
  // The creator counts towards size, hence the one added here.
  while (others.size() + 1 < size) {
    const crypto::SigningKey identity = circle.new_identity();
    KeyPackage& other = others.emplace_back(package.init_key, identity.public_key());
    other.signature = identity.sign(other.signing_input());
  }
  tree.apply_changes(others, {}).value();
  // Odd numbers are the parent nodes. Keyed parents let one sealed secret serve a whole subtree;
  // left blank, they make a commit seal to each leaf below.
  for (std::uint32_t node = 1; all_nodes_keyed && tree.has(NodeIndex{node}); node += 2) {
    tree.set_key(NodeIndex{node}, package.init_key);
  }
  // Writes a stored state by hand, in the order that decode_state reads: version 2, suite 2 for
  // hybrid, id, epoch 0, leaf count, own leaf 0, tree, no node secrets, four 32-byte secrets and
  // generation 0. A change of the state format has to be made here too.
  WireWriter state;
  state.u8(2).u8(2).raw(ConvId{}).u64(0).u32(tree.leaf_count()).u32(0).raw(tree.encode()).u32(0);
  return Group::decode_state(state.raw(circle.random.bytes(4 * 32)).u32(0).view()).value();
}

TEST(Group, RefusesACommitOrWelcomeTooLargeToTravel) {
  GroupCircle circle{Hybrid, 1};
  const std::array newcomer{circle.new_package().package};

  // With no parent keyed, the commit carries a sealed secret for each member it has to reach, and
  // 212 members bring it to the edge of the limit.
  Group group = creator_of(212, false, circle);
  const Commit largest = group.commit(newcomer, {}, circle.random).value().commit;
  EXPECT_GT(largest.encode().size() + 1174, Commit::max_size) << "one more sealed secret would not fit";
  EXPECT_EQ(error_of(group.commit(std::array{circle.new_package().package}, {}, circle.random)), TooLarge);
  // The first commit counted, the refused one did not: epoch 1 and 213 members.
  EXPECT_EQ(group.epoch(), 1U);
  EXPECT_EQ(group.tree().members().size(), 213U);
  EXPECT_TRUE(group.commit({}, std::array{LeafIndex{5}}, circle.random)) << "a full group can still shrink";

  // With every node keyed the commit is small, but the welcome carries the whole tree.
  group = creator_of(400, true, circle);
  EXPECT_EQ(error_of(group.commit(newcomer, {}, circle.random)), TooLarge);
  EXPECT_EQ(group.epoch(), 0U);
  // Without a newcomer there is no welcome to send, so the same large group can still refresh its
  // keys.
  EXPECT_TRUE(group.commit({}, {}, circle.random));
}

/// Fails the test when any copy of a member sends under a key that some copy has used.
class Generations : public testing::Test {
 protected:
  void send_some(Group& sender) {
    for (int i = 0; i < 3; ++i) {
      const GroupMessage message = sender.encrypt_message("hello").value();
      // Copies of a member in one epoch share the epoch secret, so the pair identifies the sending
      // key no matter which copy sent.
      EXPECT_TRUE(used_.emplace(to_bytes(sender.epoch_secret()), message.generation).second) << message.generation;
      // Stands for the small record a program keeps after each message, while the full state in
      // saved stays old.
      stored = sender.send_position().encode();
    }
  }

  GroupCircle circle{Classic, 2};
  // Taken before any message is sent. It has to be declared after circle, since members are
  // initialised in order of declaration.
  const SecretBytes saved = circle[1].encode_state();
  Bytes stored;

 private:
  std::set<std::pair<Bytes, std::uint32_t>> used_;
};

TEST_F(Generations, NeverRepeatAfterACrash) {
  // Comes back with the old state but the latest stored position, as after a crash between two
  // full saves.
  const auto restart = [&] {
    Group group = Group::decode_state(saved).value();
    group.resume_sending(SendPosition::decode(stored).value());
    return group;
  };
  send_some(circle[1]);
  circle[1] = restart();
  // Generations 0 to 2 are used, although the reloaded state itself knows of none.
  EXPECT_EQ(circle[1].send_position().generation, 3U);
  send_some(circle[1]);

  // This time the state of the new epoch is lost as well, and the commit comes again.
  const Commit commit = circle.change(0, 0, {});
  circle[1].resume_sending(SendPosition::decode(stored).value());
  EXPECT_EQ(circle[1].send_position().generation, 0U) << "a position of an older epoch says nothing";
  send_some(circle[1]);
  // Now the state is of the old epoch and the position of the new one. The position has to be
  // remembered until the commit is applied, or sending would begin again at 0 in an epoch where 0
  // to 2 are used.
  circle[1] = restart();
  ASSERT_TRUE(circle[1].apply_commit(commit));
  send_some(circle[1]);
}

// Here no position survives, only the old backup, so each restored copy moves ahead by a random
// skip instead.
TEST_F(Generations, NeverRepeatAfterRestoringABackup) {
  send_some(circle[1]);
  const Commit commit = circle.change(0, 0, {});
  send_some(circle[1]);

  for (int restores = 0; restores < 5; ++restores) {
    Group restored = Group::decode_state(skip_sending_generations(saved, circle.random).value()).value();
    send_some(restored);
    // The skip must outlast the commit: all restored copies reach the same new epoch, in which the
    // original has already sent.
    ASSERT_TRUE(restored.apply_commit(commit));
    send_some(restored);
    // A receiver has to accept the gap that the skip leaves in the generations.
    EXPECT_TRUE(circle[0].decrypt_message(restored.encrypt_message("still me").value()));
  }
  // A state cut short by one byte is refused, not skipped on a guess.
  EXPECT_FALSE(skip_sending_generations(ByteView{saved}.first(saved.size() - 1), circle.random));
}

TEST_F(Generations, NeverWrap) {
  Group& group = circle[1];
  // UINT32_MAX - 1 is the last generation that can be used; the value above it marks the epoch as
  // spent.
  group.resume_sending({group.epoch(), UINT32_MAX - 1});
  EXPECT_EQ(group.encrypt_message("last").value().generation, UINT32_MAX - 1);
  EXPECT_EQ(error_of(group.encrypt_message("one too many")), GenerationsSpent);
  // Neither a skip on a spent counter nor a reload may bring it round to low numbers that were
  // used before.
  group.skip_generations(circle.random);
  EXPECT_EQ(error_of(reloaded(group).encrypt_message("one too many")), GenerationsSpent);

  // A new epoch has new secrets, so counting can start from 0 even after a spent one.
  circle.change(1, 0, {});
  EXPECT_EQ(group.encrypt_message("afresh").value().generation, 0U);
}

}  // namespace
}  // namespace tvq
