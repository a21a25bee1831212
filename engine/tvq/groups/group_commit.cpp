// The three ways into a new epoch: by one's own commit, by another member's, and by a welcome.
#include <set>

#include "tvq/groups/group.hpp"
#include "tvq/groups/tree_math.hpp"

namespace tvq {
namespace {

bool names(std::span<const LeafIndex> leaves, LeafIndex leaf) {
  return std::ranges::find(leaves, leaf) != leaves.end();
}

bool has_repeats(std::span<const LeafIndex> leaves) {
  // The set drops repeats: leaves 2, 5, 2 leave two entries against three.
  return std::set(leaves.begin(), leaves.end()).size() != leaves.size();
}

}  // namespace

// Changes the tree in place, so commit and apply_commit call it on a copy that they drop on
// failure.
GroupResult<std::vector<LeafIndex>> Group::apply_changes(std::span<const KeyPackage> adds,
                                                         std::span<const LeafIndex> removes) {
  TVQ_TRY(added, tree_.apply_changes(adds, removes));
  // A node that has lost its public key must lose its secret too, or this member would keep a key
  // that the tree no longer knows.
  std::erase_if(node_secrets_, [&](const auto& entry) { return !tree_.key(entry.first); });
  return added;
}

// Stores the secret and the public key of a node together, so that the two cannot drift apart.
HybridPublicKey Group::renew_node(NodeIndex node, const PathSecret& secret) {
  const NodeSecret& keys = node_secrets_[node] = TreeKem::node_keys(secret, tree_.suite());
  tree_.set_key(node, keys.public_key());
  return *tree_.key(node);
}

// Renews one node above the own leaf and seals its path secret to the other side of the tree,
// under the child that does not lead to this member. Those on the own side reach the same secret
// from a lower node.
GroupResult<PathNode> Group::share_node(NodeIndex node, const PathSecret& secret, RandomSource& random) {
  PathNode shared{renew_node(node, secret)};
  // Must be made before enter_next_epoch, as it holds epoch_ + 1: in epoch 7 both the sealing and
  // the opening side use 8.
  const Bytes context = context_of_next_epoch();
  for (const NodeIndex recipient : tree_.resolution(TreeKem::copath_child(node, TreeKem::node_of(own_leaf_)))) {
    TVQ_TRY_OR(sealed, std::unexpected(GroupError::MissingKey),
               TreeKem::seal(*tree_.key(recipient), context, secret, random));
    shared.secrets.push_back({recipient, std::move(sealed)});
  }
  return shared;
}

// Gives a newcomer the epoch secret, the tree and one path secret, from which learn_path derives
// those further up. Call it after enter_next_epoch, since it sends the current epoch and its
// secret. path_secrets[i] must belong to node i of the own direct path.
GroupResult<Welcome> Group::welcome(LeafIndex leaf, std::span<const PathSecret> path_secrets,
                                    RandomSource& random) const {
  const std::vector<NodeIndex> path = tree_.direct_path(own_leaf_);
  const NodeIndex node = TreeKem::node_of(leaf);
  // Picks the lowest node that is above both members. In a tree of four leaves with the committer
  // at leaf 0, a newcomer at leaf 1 gets position 0 and one at leaf 3 gets position 1, the root.
  TVQ_TRY_OR(position, std::unexpected(GroupError::TreeMismatch), TreeKem::first_covering(path, node));

  const WelcomeSecrets secrets{id_, epoch_, epoch_secret_, path[position], path_secrets[position], tree_};
  TVQ_TRY_OR(sealed, std::unexpected(GroupError::MissingKey),
             TreeKem::seal(*tree_.key(node), Welcome::label, secrets.encode(), random));
  Welcome made{std::move(sealed), leaf, tree_.suite()};
  // The welcome carries the whole tree, so its size grows with the group.
  if (made.encode().size() > Welcome::max_size) return std::unexpected(GroupError::TooLarge);
  return made;
}

GroupResult<Group::Committed> Group::commit(std::span<const KeyPackage> adds, std::span<const LeafIndex> removes,
                                            RandomSource& random) {
  // The others refuse such a commit, which would leave this member alone in an epoch of its own.
  if (names(removes, own_leaf_)) return std::unexpected(GroupError::Malformed);
  // All work is done on a copy, so an early return leaves this group in its epoch.
  Group next = *this;
  TVQ_TRY(added, next.apply_changes(adds, removes));

  // This first secret makes the leaf key, and each later one is derived from the one before. With
  // two nodes on the path, the second and third secrets belong to those nodes and the fourth is
  // the commit secret. The leaf's own is never shared.
  PathSecret secret = random.bytes32();
  Commit made{.adds = {adds.begin(), adds.end()},
              .removes = {removes.begin(), removes.end()},
              .epoch = epoch_,
              .leaf_key = next.renew_node(TreeKem::node_of(own_leaf_), secret),
              .committer = own_leaf_,
              .suite = tree_.suite()};
  std::vector<PathSecret> path_secrets;
  // The path is taken after the changes, because additions and removals can alter it; apply_commit
  // does the same.
  for (const NodeIndex node : next.tree_.direct_path(own_leaf_)) {
    secret = path_secrets.emplace_back(TreeKem::next_path_secret(secret));
    TVQ_TRY(shared, next.share_node(node, secret, random));
    made.path.push_back(std::move(shared));
  }
  const Bytes signing_input = made.signing_input();
  if (signing_input.size() + Signature::size() > Commit::max_size) return std::unexpected(GroupError::TooLarge);
  made.signature = identity_.sign(signing_input);

  // All new keys must be in the tree by now, as its hash goes into the epoch secret. Sending
  // restarts at generation 0 even after a jump: the secret is fresh, and another copy of this
  // member refuses a commit from its own leaf.
  next.enter_next_epoch(TreeKem::next_path_secret(secret));
  std::vector<Welcome> welcomes;
  for (const LeafIndex leaf : added) {
    TVQ_TRY(sealed, next.welcome(leaf, path_secrets, random));
    welcomes.push_back(std::move(sealed));
  }
  *this = std::move(next);
  return Committed{std::move(made), std::move(welcomes)};
}

// Judges the commit against the tree as it is before the changes, where the committer must already
// be a member.
GroupResult<void> Group::check_commit(const Commit& commit) const {
  if (commit.epoch != epoch_) return std::unexpected(GroupError::WrongEpoch);
  if (commit.suite != tree_.suite() || commit.committer == own_leaf_ || !tree_.has(commit.committer) ||
      names(commit.removes, commit.committer) || has_repeats(commit.removes)) {
    return std::unexpected(GroupError::Malformed);
  }
  TVQ_TRY_OR(committer, std::unexpected(GroupError::NotMember), tree_.member_at(commit.committer));
  if (!crypto::ed25519_verify(committer, commit.signing_input(), commit.signature)) {
    return std::unexpected(GroupError::BadSignature);
  }
  // Comes after the signature, so that an unsigned claim cannot tell this member that it was
  // removed.
  if (names(commit.removes, own_leaf_)) return std::unexpected(GroupError::NotMember);
  return {};
}

// Tries each entry sealed to a node whose secret this member holds, and goes on to the next if one
// does not open. MissingKey means that none did.
GroupResult<PathSecret> Group::open_path_secret(const PathNode& node) const {
  const Bytes context = context_of_next_epoch();
  for (const EncryptedPathSecret& entry : node.secrets) {
    const auto held = node_secrets_.find(entry.node);
    if (held == node_secrets_.end() || !TreeKem::covers(entry.node, TreeKem::node_of(own_leaf_))) continue;
    const auto opened = TreeKem::open(held->second, context, entry.sealed);
    if (!opened) continue;
    TVQ_TRY_OR(secret, std::unexpected(GroupError::DecryptFailed), PathSecret::from(*opened));
    return secret;
  }
  return std::unexpected(GroupError::MissingKey);
}

/// Takes the keys of `path` from the secret of its first node, and returns the secret that follows the root's.
GroupResult<PathSecret> Group::learn_path(std::span<const NodeIndex> path, PathSecret secret) {
  for (const NodeIndex node : path) {
    const NodeSecret& keys = node_secrets_[node] = TreeKem::node_keys(secret, tree_.suite());
    // The committer sends public keys and secrets separately, so each derived key is compared with
    // the one in the tree. On a mismatch node_secrets_ is already changed, and the caller must
    // discard the group.
    if (tree_.key(node) != keys.public_key()) return std::unexpected(GroupError::TreeMismatch);
    secret = TreeKem::next_path_secret(secret);
  }
  return secret;
}

GroupResult<void> Group::apply_commit(const Commit& commit) {
  TVQ_CHECK(check_commit(commit));
  Group next = *this;
  TVQ_CHECK(next.apply_changes(commit.adds, commit.removes));

  const std::vector<NodeIndex> path = next.tree_.direct_path(commit.committer);
  // Path nodes and sent keys are matched by index below, so the counts must be equal.
  if (path.size() != commit.path.size()) return std::unexpected(GroupError::TreeMismatch);
  next.tree_.set_key(TreeKem::node_of(commit.committer), commit.leaf_key);
  for (std::size_t i = 0; i < path.size(); ++i) {
    next.tree_.set_key(path[i], commit.path[i].key);
    // The old secrets no longer fit the new public keys. learn_path puts back those from the
    // common ancestor up.
    next.node_secrets_.erase(path[i]);
  }

  // Finds the lowest path node above this member too. With four leaves, committer 0 and this
  // member at leaf 3, that is index 1, the root, so only that entry is opened.
  TVQ_TRY_OR(shared_from, std::unexpected(GroupError::TreeMismatch),
             TreeKem::first_covering(path, TreeKem::node_of(own_leaf_)));
  TVQ_TRY(secret, next.open_path_secret(commit.path[shared_from]));
  TVQ_TRY(commit_secret, next.learn_path(std::span{path}.subspan(shared_from), secret));
  // Both sides must have the same tree here, or their epoch secrets differ. This also sets the
  // generation of the copy to 0.
  next.enter_next_epoch(commit_secret);

  // The copy that this member jumped away from may have followed the same commit and sent from generation 0.
  if (generation_ >= min_skip) next.generation_ = generation_;
  *this = std::move(next);
  return {};
}

GroupResult<Group> Group::join(const Welcome& welcome, const KeyPackageSecrets& secrets) {
  NodeSecret leaf_secret = secrets.init_secret;
  if (welcome.suite == GroupSuite::Classic) {
    // A key package may hold an ML-KEM seed that a classic group does not use. Left in, it would
    // count towards the public key that is compared with the tree below.
    leaf_secret.kem_seed.reset();
  } else if (!leaf_secret.kem_seed) {
    return std::unexpected(GroupError::MissingKey);
  }
  TVQ_TRY_OR(opened, std::unexpected(GroupError::DecryptFailed),
             TreeKem::open(leaf_secret, Welcome::label, welcome.sealed));
  TVQ_TRY(given, WelcomeSecrets::decode(opened, welcome.suite));
  if (!given.tree.has(welcome.leaf) || !given.tree.has(given.ancestor)) return std::unexpected(GroupError::Malformed);

  Group group{given.group, std::move(given.tree), welcome.leaf, secrets.identity};
  const std::vector<NodeIndex> path = group.tree_.direct_path(welcome.leaf);
  const auto ancestor = std::ranges::find(path, given.ancestor);
  const NodeIndex own_node = TreeKem::node_of(welcome.leaf);
  // The welcome must fit this member: the shared node lies above its leaf, and the leaf carries
  // its own key.
  if (ancestor == path.end() || group.tree_.key(own_node) != leaf_secret.public_key()) {
    return std::unexpected(GroupError::TreeMismatch);
  }
  // The secret after the root's is not needed, since the welcome brings the epoch secret itself.
  TVQ_CHECK(group.learn_path({ancestor, path.end()}, given.ancestor_secret));
  group.node_secrets_.emplace(own_node, leaf_secret);
  group.epoch_ = given.epoch;
  group.derive_epoch_keys(given.epoch_secret);
  return group;
}

}  // namespace tvq
