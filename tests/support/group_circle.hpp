#pragma once

#include "support/fixtures.hpp"
#include "tvq/groups/group.hpp"

namespace tvq::test {

/// A genuine record changed as a fuzzer asks: each three bytes of the patch are a place and what to put there; a byte
/// left over cuts the record short.
inline Bytes patched(ByteView genuine, ByteView patch) {
  Bytes bytes = to_bytes(genuine);
  if (bytes.empty()) return bytes;
  for (; patch.size() >= 3; patch = patch.subspan(3))
    bytes[load_big_endian<std::uint16_t>(patch) % bytes.size()] = patch[2];
  if (patch.size() == 1) bytes.resize(bytes.size() * patch[0] / 256);
  return bytes;
}

/// Every member of one group, with all that passes between them going through its wire form.
struct GroupCircle {
  SeededRandom random;
  std::map<LeafIndex, Group> members;
  std::map<IdentityKey, crypto::SigningKey> identities;

  GroupCircle(GroupSuite suite, std::size_t size, std::uint64_t seed = 1) : random(seed) {
    members.emplace(creator_leaf, Group::create(filled<ConvId>(7), new_identity(), suite, random));
    if (size > 1) change(0, size - 1, {});
  }

  Group& operator[](std::uint32_t leaf) { return members.at(LeafIndex{leaf}); }

  crypto::SigningKey new_identity() {
    const auto identity = crypto::SigningKey::from_seed(random.bytes32());
    identities.emplace(identity.public_key(), identity);
    return identity;
  }

  KeyPackageSecrets new_package(GroupSuite suite = GroupSuite::Hybrid) {
    const crypto::SigningKey identity = new_identity();
    return KeyPackage::build(NodeSecret::generate(suite, random), identity);
  }

  /// One member commits, the others follow, the newcomers join and the removed are dropped. Throws on any refusal.
  Commit change(std::uint32_t committer, std::size_t newcomers, const std::vector<LeafIndex>& removes) {
    std::vector<KeyPackageSecrets> secrets;
    std::vector<KeyPackage> adds;
    while (adds.size() < newcomers) {
      secrets.push_back(KeyPackageSecrets::decode(new_package().encode()).value());
      adds.push_back(KeyPackage::decode_verified(secrets.back().package.encode()).value());
    }
    const Group::Committed made = (*this)[committer].commit(adds, removes, random).value();
    Commit commit = Commit::decode(made.commit.encode()).value();
    for (const LeafIndex leaf : removes) members.erase(leaf);
    for (auto& [leaf, member] : members) {
      if (leaf != commit.committer) member.apply_commit(commit).value();
    }
    for (std::size_t i = 0; i < newcomers; ++i) {
      const Welcome welcome = Welcome::decode(made.welcomes.at(i).encode()).value();
      members.emplace(welcome.leaf, Group::join(welcome, secrets[i]).value());
    }
    return commit;
  }

  /// Lets the member at that leaf vouch for a commit that a test has tampered with.
  Commit signed_by(std::uint32_t leaf, Commit commit) {
    commit.signature = identities.at((*this)[leaf].own_key()).sign(commit.signing_input());
    return commit;
  }
};

}  // namespace tvq::test
