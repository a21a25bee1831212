/*
 * Writes and reads the group's wire messages. The readers in the unnamed namespace give an empty
 * result on any failure, and the public `decode` methods turn that into the one error callers see.
 * A commit has two forms, and `form_of` derives the form from its content for writer and reader
 * alike. Field order is fixed by hand on both sides, so a change to a writer needs the same change
 * in its reader. The signatures of commits and group messages are only carried here; checking them
 * is left to the caller.
 */
#include "tvq/groups/messages.hpp"

namespace tvq {
namespace {

constexpr std::uint32_t max_count = 100'000;
constexpr std::size_t max_key_package = 4096;
constexpr std::size_t max_sealed_welcome = 16'777'216;
constexpr std::uint8_t hybrid_marker = std::to_underlying(GroupSuite::Hybrid);

/// A commit is written in the older form exactly when it holds no ML-KEM key, so each commit has one encoding.
enum class Form : std::uint8_t { Older, Newer };

constexpr std::string_view label_of(Form form) {
  return form == Form::Older ? "tvq/v1/mls-commit" : "tvq/v2/mls-commit";
}

// An ML-KEM ciphertext alone takes 1,088 bytes, more than the older form's limit allows.
constexpr std::size_t max_sealed_path_secret(Form form) { return form == Form::Older ? 256 : 2048; }

// A hybrid group always gives the newer form. A classic group gives the older one until a single
// added package carries an ML-KEM key, which the older form has no room for.
Form form_of(const Commit& commit) {
  const auto is_hybrid = [](const KeyPackage& package) { return package.init_key.is_hybrid(); };
  return commit.suite == GroupSuite::Hybrid || std::ranges::any_of(commit.adds, is_hybrid) ? Form::Newer : Form::Older;
}

void write_count(WireWriter& out, const auto& list) { out.u32(static_cast<std::uint32_t>(list.size())); }

// The count comes from the sender, so it is bounded before any entry is read. An empty list is
// valid.
template <class Read>
auto read_list(WireReader& in, Read read) -> decltype(in.repeat(0, read)) {
  TVQ_TRY(count, in.u32());
  if (count > max_count) return std::unexpected(DecodeError::TooLong);
  return in.repeat(count, read);
}

template <class Index>
Decoded<Index> read_index(WireReader& in) {
  TVQ_TRY(value, in.u32());
  return Index{value};
}

// Older packages are all 128 bytes and need no length, while the newer form may mix 128 and 1,312
// and so puts a length before each. Only the newer branch checks the package's signature here; for
// the older one that is still to be done, as `KeyTree::apply_changes` does.
Decoded<KeyPackage> read_add(WireReader& in, Form form) {
  if (form == Form::Older) return KeyPackage::decode(in, GroupSuite::Classic);
  TVQ_TRY(bytes, in.bytes(max_key_package));
  TVQ_TRY_OR(package, std::unexpected(DecodeError::Malformed), KeyPackage::decode_verified(bytes));
  return package;
}

Decoded<EncryptedPathSecret> read_path_secret(WireReader& in, Form form) {
  TVQ_TRY(node, read_index<NodeIndex>(in));
  TVQ_TRY(sealed, in.owned_bytes(max_sealed_path_secret(form)));
  return EncryptedPathSecret{node, std::move(sealed)};
}

Decoded<PathNode> read_path_node(WireReader& in, Form form, GroupSuite suite) {
  TVQ_TRY(key, HybridPublicKey::decode(in, suite));
  TVQ_TRY(secrets, read_list(in, [&](WireReader& from) { return read_path_secret(from, form); }));
  return PathNode{std::move(key), std::move(secrets)};
}

std::optional<Commit> read_commit(ByteView bytes) {
  // Whatever lacks the newer label is tried as the older form, and `expect` then refuses it if
  // that label is missing too.
  const Form form = starts_with(bytes, label_of(Form::Newer)) ? Form::Newer : Form::Older;
  WireReader in{bytes};
  TVQ_CHECK(in.expect(label_of(form)));

  Commit commit{.suite = GroupSuite::Classic};
  // The suite has to be known before the leaf key and the path, whose keys are read in its form.
  // The older form has no suite byte and keeps the classic value set above.
  if (form == Form::Newer) TVQ_ASSIGN(commit.suite, group_suite_from(in.u8().value_or(0)));
  TVQ_ASSIGN(commit.epoch, in.u64());
  TVQ_ASSIGN(commit.committer, read_index<LeafIndex>(in));
  TVQ_ASSIGN(commit.adds, read_list(in, [&](WireReader& from) { return read_add(from, form); }));
  TVQ_ASSIGN(commit.removes, read_list(in, read_index<LeafIndex>));
  TVQ_ASSIGN(commit.leaf_key, HybridPublicKey::decode(in, commit.suite));
  TVQ_ASSIGN(commit.path, read_list(in, [&](WireReader& from) { return read_path_node(from, form, commit.suite); }));
  // The signature has no length of its own: it takes all that is left, so stray bytes at the end
  // make it the wrong size.
  TVQ_ASSIGN(commit.signature, Signature::from(in.rest()));
  // Refuses a newer form that was not needed, such as a classic suite whose added packages are all
  // classic. Otherwise one commit could travel as two different byte strings.
  if (form != form_of(commit)) return std::nullopt;
  return commit;
}

std::optional<Welcome> read_welcome(WireReader in) {
  Welcome welcome;
  TVQ_ASSIGN(welcome.leaf, read_index<LeafIndex>(in));
  TVQ_ASSIGN(welcome.sealed, in.owned_bytes(max_sealed_welcome));
  // The suite is told by what follows the sealed part: nothing means classic, and exactly one
  // marker byte means hybrid. Another value or a second byte fails.
  welcome.suite = in.at_end() ? GroupSuite::Classic : GroupSuite::Hybrid;
  if (welcome.suite == GroupSuite::Hybrid) TVQ_CHECK(in.expect_u8(hybrid_marker));
  if (!in.at_end()) return std::nullopt;
  return welcome;
}

// The suite comes from the caller, since the sealed content does not choose it; in a hybrid group
// the marker at the front must agree.
std::optional<WelcomeSecrets> read_welcome_secrets(WireReader in, GroupSuite suite) {
  if (suite == GroupSuite::Hybrid) TVQ_CHECK(in.expect_u8(hybrid_marker));
  TVQ_TRY(group, in.fixed<ConvId>());
  TVQ_TRY(epoch, in.u64());
  TVQ_TRY(epoch_secret, in.fixed<Secret<32>>());
  TVQ_TRY(leaf_count, in.u32());
  TVQ_TRY(ancestor, read_index<NodeIndex>(in));
  TVQ_TRY(ancestor_secret, in.fixed<PathSecret>());
  // The leaf count was read ahead of the two ancestor fields, because the tree's own encoding does
  // not hold it.
  TVQ_TRY(tree, KeyTree::decode(in, leaf_count, suite));
  return WelcomeSecrets{group, epoch, epoch_secret, ancestor, ancestor_secret, std::move(tree)};
}

std::optional<GroupMessage> read_message(WireReader in) {
  GroupMessage message;
  TVQ_ASSIGN(message.epoch, in.u64());
  TVQ_ASSIGN(message.sender, read_index<LeafIndex>(in));
  TVQ_ASSIGN(message.generation, in.u32());
  TVQ_ASSIGN(message.ciphertext, in.owned_bytes(GroupMessage::max_ciphertext));
  TVQ_ASSIGN(message.signature, Signature::from(in.rest()));
  return message;
}

}  // namespace

// This is the whole encoding except the signature, so every field sent is also signed, the label
// and suite included. `read_commit` must take the fields in this same order.
Bytes Commit::signing_input() const {
  const Form form = form_of(*this);
  WireWriter out;
  out.raw(label_of(form));
  if (form == Form::Newer) out.u8(std::to_underlying(suite));
  out.u64(epoch).u32(std::to_underlying(committer));

  write_count(out, adds);
  for (const KeyPackage& package : adds) {
    const Bytes encoded = package.encode();
    // The length goes in only where `read_add` expects it.
    if (form == Form::Newer) out.varint(encoded.size());
    out.raw(encoded);
  }
  write_count(out, removes);
  for (const LeafIndex leaf : removes) out.u32(std::to_underlying(leaf));

  // The leaf key and path keys take the form of the group's suite, even when the commit is in the
  // newer form only because of an added package.
  leaf_key.encode(out, suite);
  write_count(out, path);
  for (const PathNode& node : path) {
    node.key.encode(out, suite);
    write_count(out, node.secrets);
    for (const EncryptedPathSecret& secret : node.secrets) {
      out.u32(std::to_underlying(secret.node)).bytes(secret.sealed);
    }
  }
  return out.take();
}

Bytes Commit::encode() const { return concat(signing_input(), signature); }

GroupResult<Commit> Commit::decode(ByteView bytes) { return or_malformed(read_commit(bytes)); }

Bytes Welcome::encode() const {
  WireWriter out;
  out.u32(std::to_underlying(leaf)).bytes(sealed);
  // Classic welcomes end without a marker; `read_welcome` relies on that absence.
  if (suite == GroupSuite::Hybrid) out.u8(hybrid_marker);
  return out.take();
}

GroupResult<Welcome> Welcome::decode(ByteView bytes) { return or_malformed(read_welcome(WireReader{bytes})); }

SecretBytes WelcomeSecrets::encode() const {
  SecretWriter out;
  if (tree.suite() == GroupSuite::Hybrid) out.u8(hybrid_marker);
  out.raw(group).u64(epoch).raw(epoch_secret).u32(tree.leaf_count());
  return out.u32(std::to_underlying(ancestor)).raw(ancestor_secret).raw(tree.encode()).take();
}

GroupResult<WelcomeSecrets> WelcomeSecrets::decode(ByteView bytes, GroupSuite suite) {
  return or_malformed(read_welcome_secrets(WireReader{bytes}, suite));
}

// `encode` does not send the group id, so both sides must supply it here. A ciphertext moved to
// another group, epoch, sender or generation then no longer matches its associated data.
Bytes GroupMessage::associated_data(const ConvId& group) const {
  return WireWriter{}.raw(group).u64(epoch).u32(std::to_underlying(sender)).u32(generation).take();
}

Bytes GroupMessage::encode() const {
  WireWriter out;
  // The ciphertext carries a length and the signature does not, because the reader takes the rest
  // as the signature.
  return out.u64(epoch).u32(std::to_underlying(sender)).u32(generation).bytes(ciphertext).raw(signature).take();
}

GroupResult<GroupMessage> GroupMessage::decode(ByteView bytes) { return or_malformed(read_message(WireReader{bytes})); }

}  // namespace tvq
