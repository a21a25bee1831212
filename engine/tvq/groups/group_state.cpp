// A group as it is kept in the store.
#include "tvq/groups/group.hpp"

namespace tvq {
namespace {

/// Still read: no suite byte and no ML-KEM seeds.
constexpr std::uint8_t classic_version = 1;
// The only version written: an older state becomes this one when it is next saved.
constexpr std::uint8_t current_version = 2;

// Reads the 32-byte secret, then in the current version a byte of 0 or 1 that tells whether a seed
// follows.
std::optional<NodeSecret> read_node_secret(WireReader& in, std::uint8_t version) {
  NodeSecret secret;
  TVQ_ASSIGN(secret.dh, in.fixed<Secret<32>>());
  if (version == classic_version) return secret;
  TVQ_TRY(hybrid, in.u8());
  if (hybrid > 1) return std::nullopt;
  if (hybrid == 1) TVQ_ASSIGN(secret.kem_seed, in.fixed<crypto::MlKemSeed>());
  return secret;
}

std::optional<std::map<NodeIndex, NodeSecret>> read_node_secrets(WireReader& in, std::uint8_t version,
                                                                 const KeyTree& tree) {
  TVQ_TRY(count, in.u32());
  // Bounds the loop by the tree: four leaves make seven nodes, and up to eight entries are read.
  if (count > 2 * tree.leaf_count()) return std::nullopt;
  std::map<NodeIndex, NodeSecret> secrets;
  for (; count > 0; --count) {
    TVQ_TRY(node, in.u32());
    TVQ_TRY(secret, read_node_secret(in, version));
    // An entry for a node outside the tree is read in full, to keep the reader in step, and then
    // dropped.
    if (tree.has(NodeIndex{node})) secrets[NodeIndex{node}] = secret;
  }
  return secrets;
}

}  // namespace

// The order of the fields is the format, and read_state must follow it. The leaf count precedes
// the tree because decoding the tree needs it. The result holds the identity seed and all private
// keys of this member.
SecretBytes Group::encode_state() const {
  SecretWriter out;
  out.u8(current_version).u8(std::to_underlying(tree_.suite())).raw(id_).u64(epoch_);
  out.u32(tree_.leaf_count()).u32(std::to_underlying(own_leaf_)).raw(tree_.encode());
  out.u32(static_cast<std::uint32_t>(node_secrets_.size()));
  for (const auto& [node, secret] : node_secrets_) {
    out.u32(std::to_underlying(node)).raw(secret.dh).u8(secret.kem_seed.has_value());
    if (secret.kem_seed) out.raw(*secret.kem_seed);
  }
  out.raw(epoch_secret_).raw(init_secret_).raw(application_secret_);
  return out.raw(identity_.seed()).u32(generation_).take();
}

std::optional<Group> Group::read_state(WireReader in) {
  TVQ_TRY(version, in.u8());
  if (version != classic_version && version != current_version) return std::nullopt;
  GroupSuite suite = GroupSuite::Classic;
  if (version == current_version) TVQ_ASSIGN(suite, group_suite_from(in.u8().value_or(0)));
  TVQ_TRY(id, in.fixed<ConvId>());
  TVQ_TRY(epoch, in.u64());
  TVQ_TRY(leaf_count, in.u32());
  TVQ_TRY(own_leaf, in.u32());
  if (own_leaf >= leaf_count) return std::nullopt;
  TVQ_TRY(tree, KeyTree::decode(in, leaf_count, suite));
  // Needs the decoded tree, both for the bound on the count and to tell which nodes exist.
  TVQ_TRY(node_secrets, read_node_secrets(in, version, tree));
  TVQ_TRY(epoch_secret, in.fixed<Secret<32>>());
  TVQ_TRY(init_secret, in.fixed<Secret<32>>());
  TVQ_TRY(application_secret, in.fixed<Secret<32>>());
  TVQ_TRY(identity_seed, in.fixed<Secret<32>>());
  TVQ_TRY(generation, in.u32());

  Group group{id, std::move(tree), LeafIndex{own_leaf}, crypto::SigningKey::from_seed(identity_seed)};
  group.node_secrets_ = std::move(node_secrets);
  group.epoch_ = epoch;
  // The three secrets are set as stored and not through derive_epoch_keys, which would also set
  // the generation to 0.
  group.epoch_secret_ = epoch_secret;
  group.init_secret_ = init_secret;
  group.application_secret_ = application_secret;
  // This is the position at the time of saving; resume_sending must move it past whatever was sent
  // later.
  group.generation_ = generation;
  return group;
}

GroupResult<Group> Group::decode_state(ByteView bytes) { return or_malformed(read_state(WireReader{bytes})); }

// The jump exists only in the returned bytes, so they must replace the saved state before anything
// is sent from it.
std::optional<SecretBytes> skip_sending_generations(ByteView saved_state, RandomSource& random) {
  TVQ_TRY(group, Group::decode_state(saved_state));
  group.skip_generations(random);
  return group.encode_state();
}

Bytes SendPosition::encode() const { return WireWriter{}.u64(epoch).u32(generation).take(); }

std::optional<SendPosition> SendPosition::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_TRY(epoch, in.u64());
  TVQ_TRY(generation, in.u32());
  return SendPosition{epoch, generation};
}

}  // namespace tvq
