// The key schedule and the messages of one epoch. Changing epochs is in group_commit.cpp, saving in group_state.cpp.
#include "tvq/groups/group.hpp"

#include "tvq/foundation/crypto.hpp"
#include "tvq/groups/tree_math.hpp"

namespace tvq {
namespace {

/// Never used for a message, so that the counter cannot wrap.
constexpr std::uint32_t last_generation = UINT32_MAX;

/// Two copies that each send a thousand messages from one backup meet with a chance of about one in 270,000.
constexpr std::uint32_t skip_spread = 1U << 29;

}  // namespace

Group Group::create(const ConvId& id, const crypto::SigningKey& identity, GroupSuite suite, RandomSource& random) {
  const auto leaf_secret = NodeSecret::generate(suite, random);
  Group group{id, KeyTree{suite, identity.public_key(), leaf_secret.public_key()}, creator_leaf, identity};
  group.node_secrets_.emplace(TreeKem::node_of(creator_leaf), leaf_secret);
  group.derive_epoch_keys(random.bytes32());
  return group;
}

Bytes Group::context_of_next_epoch() const { return concat(id_, big_endian(epoch_ + 1)); }

void Group::enter_next_epoch(const PathSecret& commit_secret) {
  const Secret<32> joiner_secret = crypto::hkdf32(init_secret_, commit_secret, "joiner");
  derive_epoch_keys(crypto::hkdf32(joiner_secret, concat(context_of_next_epoch(), tree_.hash()), "epoch"));
  ++epoch_;
}

void Group::derive_epoch_keys(const Secret<32>& epoch_secret) {
  epoch_secret_ = epoch_secret;
  application_secret_ = crypto::hkdf32(TreeKem::salt, epoch_secret, "app");
  init_secret_ = crypto::hkdf32(TreeKem::salt, epoch_secret, "init");
  generation_ = 0;
}

Secret<32> Group::message_key(LeafIndex sender, std::uint32_t generation) const {
  const Bytes info = concat(big_endian(std::to_underlying(sender)), big_endian(generation));
  return crypto::hkdf32("tvq/v1/mls-app", application_secret_, info);
}

GroupResult<GroupMessage> Group::encrypt_message(ByteInput plaintext) {
  if (plaintext.size() > GroupMessage::max_ciphertext - crypto::tag_size) return std::unexpected(GroupError::TooLarge);
  if (generation_ == last_generation) return std::unexpected(GroupError::GenerationsSpent);

  GroupMessage message{.epoch = epoch_, .sender = own_leaf_, .generation = generation_++};
  const Bytes associated = message.associated_data(id_);
  const auto key = crypto::AeadKey::chacha20_poly1305(message_key(message.sender, message.generation));
  message.ciphertext = crypto::aead_seal(key, 0, associated, plaintext);
  message.signature = identity_.sign(concat(associated, message.ciphertext));
  return message;
}

GroupResult<Bytes> Group::decrypt_message(const GroupMessage& message) const {
  if (message.epoch != epoch_) return std::unexpected(GroupError::WrongEpoch);
  TVQ_TRY_OR(sender, std::unexpected(GroupError::NotMember), tree_.member_at(message.sender));

  const Bytes associated = message.associated_data(id_);
  if (!crypto::ed25519_verify(sender, concat(associated, message.ciphertext), message.signature)) {
    return std::unexpected(GroupError::BadSignature);
  }
  const auto key = crypto::AeadKey::chacha20_poly1305(message_key(message.sender, message.generation));
  TVQ_TRY_OR(plaintext, std::unexpected(GroupError::DecryptFailed),
             crypto::aead_open(key, 0, associated, message.ciphertext));
  return plaintext;
}

void Group::raise_generation(std::uint64_t at_least) {
  generation_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(at_least, generation_, last_generation));
}

void Group::resume_sending(const SendPosition& stored) {
  if (stored.epoch == epoch_) raise_generation(stored.generation);
  // The state of a later epoch was lost. The same commits lead there again, and a jump lasts through them.
  if (stored.epoch > epoch_) raise_generation(std::uint64_t{stored.generation} + min_skip);
}

void Group::skip_generations(RandomSource& random) {
  raise_generation(std::uint64_t{generation_} + min_skip + random.below(skip_spread));
}

}  // namespace tvq
