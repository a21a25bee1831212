// What a member or the store can hand to a group. The input is a patch on a genuine record, which is then signed or
// sealed again as a hostile member would do it, so that the fuzzer gets past the cryptography.
#include "support/group_circle.hpp"

using namespace tvq;

namespace {

// Scene prepares one genuine commit that takes in a newcomer and names leaf 2, and keeps the
// secrets of the newcomer's welcome in the clear. The entry point patches the commit, those
// secrets or a saved state, or reads the input as it is. Groups that come out of a patched road go
// through go_on_with, which uses them and checks that their state survives saving. The scenes
// outlive a single input, so commits are applied to copies.
struct Scene {
  test::GroupCircle circle;
  KeyPackageSecrets newcomer;
  Group::Committed made;
  SecretBytes welcome_secrets;

  // Members are initialised in declaration order, and each needs the ones before it. The commit is
  // made on a copy, so circle[0] itself does not move on.
  explicit Scene(GroupSuite suite)
      : circle(suite, 3),
        newcomer(circle.new_package(suite)),
        made(Group{circle[0]}.commit({&newcomer.package, 1}, std::array{LeafIndex{2}}, circle.random).value()),
        welcome_secrets(TreeKem::open(newcomer.init_secret, Welcome::label, made.welcomes[0].sealed).value()) {}
};

/// Whatever state a group was led into, it can be saved and used.
void go_on_with(GroupResult<Group> group, RandomSource& random) {
  if (!group) return;
  if (const auto message = group->encrypt_message("hello")) (void)group->decrypt_message(*message);
  (void)group->commit({}, {}, random);
  const auto again = Group::decode_state(group->encode_state());
  if (!again || again->encode_state() != group->encode_state()) fatal("state");
}

void receive_commit(Scene& scene, ByteView bytes, RandomSource& random) {
  const auto commit = Commit::decode(bytes);
  if (!commit) return;
  // Changes go to a copy, which leaves circle[1] as the yardstick for a refused commit: both must
  // still encode alike.
  Group group = scene.circle[1];
  if (group.apply_commit(scene.circle.signed_by(0, *commit))) {
    go_on_with(group, random);
  } else if (group.encode_state() != scene.circle[1].encode_state()) {
    fatal("a refused commit changed the group");
  }
}

void receive_welcome(const Scene& scene, ByteView secrets, RandomSource& random) {
  Welcome welcome = scene.made.welcomes[0];
  // The patch is on the plaintext, which is then sealed anew to the newcomer's key; a patch on the
  // sealed bytes would not open.
  welcome.sealed = TreeKem::seal(scene.newcomer.package.init_key, Welcome::label, secrets, random).value();
  go_on_with(Group::join(welcome, scene.newcomer), random);
}

void load_state(const Scene& scene, ByteView bytes, RandomSource& random) {
  auto group = Group::decode_state(bytes);
  if (group) (void)group->apply_commit(scene.made.commit);
  go_on_with(std::move(group), random);
}

void read_raw(Scene& scene, ByteView input, RandomSource& random) {
  receive_commit(scene, input, random);
  load_state(scene, input, random);
  if (const auto welcome = Welcome::decode(input)) (void)Group::join(*welcome, scene.newcomer);
  if (const auto message = GroupMessage::decode(input)) (void)scene.circle[1].decrypt_message(*message);
  (void)KeyPackage::decode_verified(input);
  (void)KeyPackageSecrets::decode(input);
  (void)SendPosition::decode(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::array scenes{Scene{GroupSuite::Classic}, Scene{GroupSuite::Hybrid}};
  if (size == 0) return 0;
  // One byte picks both scene and road: 6 gives 6 / 4 % 2 = 1, the hybrid scene, and 6 % 4 = 2, a
  // patched state.
  Scene& scene = scenes[data[0] / 4 % 2];
  const ByteView input{data + 1, size - 1};
  test::SeededRandom random;
  switch (data[0] % 4) {
    case 0:
      receive_commit(scene, test::patched(scene.made.commit.encode(), input), random);
      break;
    case 1:
      receive_welcome(scene, test::patched(scene.welcome_secrets, input), random);
      break;
    case 2:
      load_state(scene, test::patched(scene.circle[1].encode_state(), input), random);
      break;
    default:
      read_raw(scene, input, random);
  }
  return 0;
}
