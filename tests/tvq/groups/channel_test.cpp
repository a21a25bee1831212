/*
 * Exercises channels from both ends: founded is the owner's state, and subscriber knows just the
 * invite. Posts are sealed and signed by post_by() or publish(), then pass through receive(),
 * which encodes and decodes them before the subscriber judges them, so what is tested is what
 * would arrive over the wire. The tests cover record layouts, verdicts, admin lists, name limits,
 * the floor for old posts, forwarding with its limits, and catching up. Time stands still unless a
 * test moves now.
 */
#include "tvq/groups/channel.hpp"

#include <gmock/gmock.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

using enum PostVerdict::Kind;
using test::unhex;

class Channel : public testing::Test {
 protected:
  ChannelPost post_by(const crypto::SigningKey& author, Instant time, ByteInput body = "news") {
    // The nonce comes from random, so posts with the same author, time and body still differ and
    // do not count as duplicates.
    return ChannelPost::seal(invite, author, unix_millis(time), body, random).value();
  }
  PostVerdict receive(const ChannelPost& post) {
    // peer(0) is the sender of each post received this way, which matters for forwarding.
    return subscriber.accept_post(ChannelPost::decode(post.encode()).value(), peer(0), now);
  }
  static IdentityKey peer(std::uint8_t number) { return test::filled<IdentityKey>(number); }
  static std::vector<IdentityKey> peers(std::uint8_t count) {
    std::vector<IdentityKey> keys;
    while (keys.size() < count) keys.push_back(peer(static_cast<std::uint8_t>(keys.size())));
    return keys;
  }

  // Members are initialised in this order: the keys draw from random, founded needs owner, invite
  // needs founded, and subscriber needs invite. Moving one above what it uses would read an
  // uninitialised member.
  test::SeededRandom random;
  Instant now = test::start_time;
  const crypto::SigningKey owner = crypto::SigningKey::from_seed(random.bytes32());
  const crypto::SigningKey helper = crypto::SigningKey::from_seed(random.bytes32());
  ChannelState founded = ChannelState::create(owner, "News", random);
  const ChannelInvite invite = ChannelInvite::decode(founded.channel().encode()).value();
  // The list names no admins at first; the owner's posts are accepted all the same.
  ChannelState subscriber{invite, AdminList{.channel = invite.id}, true};
};

TEST_F(Channel, RecordsHaveTheirLayouts) {
  EXPECT_EQ(to_bytes(invite.encode()), concat(unhex("01"), invite.id, owner.public_key(), invite.secret, "\4News"));

  // Version 1, one key: a new channel lists its owner. The signature covers a label for the kind
  // of record and then the fields.
  const Bytes list = concat(invite.id, unhex("0000000000000001 01"), owner.public_key());
  EXPECT_EQ(founded.admins().encode(), concat(list, owner.sign(concat("tvq/v1/chan-admins", list))));
  EXPECT_EQ(AdminList::decode(founded.admins().encode()), founded.admins());

  const ChannelPost post = post_by(owner, now);
  const Bytes head = concat(invite.id, owner.public_key(), big_endian(unix_millis(now)));
  const auto key = crypto::AeadKey::chacha20_poly1305(crypto::blake3_derive_key("tvq/v1/chan-read", invite.secret));
  // The head is both sent in the open and bound to the sealed body as associated data. The length
  // 14 is 20 bytes: 4 of text and 16 of authentication tag.
  const Bytes fields =
      concat(head, big_endian(post.nonce), unhex("14"), crypto::aead_seal(key, post.nonce, head, "news"));
  EXPECT_EQ(post.encode(), concat(fields, owner.sign(concat("tvq/v1/chan-post", fields))));
}

TEST_F(Channel, EachKindOfPostGetsItsOwnVerdict) {
  const ChannelPost good = founded.publish(owner, now, "news", random).value().post;
  ChannelPost forged = good, elsewhere = good, oversized = good;
  // The signature covers the time, so it no longer fits.
  ++forged.time_ms;
  elsewhere.channel[0] ^= 1;
  oversized.body.resize(65'600);
  // Signed anew, so the size alone is what gets this post refused.
  oversized.signature = owner.sign(oversized.signing_input());

  EXPECT_EQ(receive(forged).kind, Forged);
  EXPECT_EQ(receive(oversized).kind, Forged);
  // The changed channel id breaks the signature as well, so this verdict shows that the channel is
  // checked first.
  EXPECT_EQ(receive(elsewhere).kind, WrongChannel);
  EXPECT_EQ(receive(post_by(helper, now)).kind, NotAdmin);
  EXPECT_TRUE(subscriber.posts().empty());
  EXPECT_EQ(receive(good).body, to_bytes("news"));
  EXPECT_EQ(receive(good).kind, Duplicate);

  // 65,520 bytes and the 16-byte tag make 65,536 sealed bytes, the largest body that publish
  // takes.
  EXPECT_EQ(receive(post_by(owner, now, Bytes(65'520))).kind, New);
  EXPECT_FALSE(founded.publish(owner, now, Bytes(65'521), random));
  // Refused before anything is sealed: no randomness is spent on it.
  test::SeededRandom untouched{7};
  EXPECT_FALSE(founded.publish(helper, now, "news", untouched));
  EXPECT_TRUE(untouched.bytes32() == test::SeededRandom{7}.bytes32());
}

TEST_F(Channel, APostThatIsNotOpenedIsStillKept) {
  ChannelInvite wrong_secret = invite;
  wrong_secret.secret = random.bytes32();
  // The first state has the right secret but false as its third argument, the second true and a
  // wrong secret. The signature covers the sealed bytes, so both can check the post without
  // opening it.
  for (ChannelState state : {ChannelState{invite, {}, false}, ChannelState{wrong_secret, {}, true}}) {
    const PostVerdict verdict = state.accept_post(post_by(owner, now), peer(0), now);
    EXPECT_EQ(verdict.kind, New);
    EXPECT_FALSE(verdict.body);
  }
}

TEST_F(Channel, OnlyTheOwnersNewerListChangesTheAdmins) {
  const auto list = [&](const crypto::SigningKey& signer, std::uint64_t version, std::size_t size) {
    return AdminList::sign(signer, invite.id, version, std::vector(size, helper.public_key()));
  };
  const ChannelPost early = post_by(helper, now);
  EXPECT_EQ(receive(early).kind, NotAdmin);
  EXPECT_TRUE(subscriber.apply_admin_list(list(owner, 2, 64).value()));
  // The same post was refused before, so a refusal must not mark it as seen.
  EXPECT_EQ(receive(early).kind, New);

  // Each of these lists fails for one reason: a version changed after signing, 65 keys, a version
  // that is not newer, a signer other than the owner, and another channel.
  AdminList renumbered = list(owner, 1, 0).value();
  renumbered.version = 3;
  AdminList too_long{std::vector(65, helper.public_key()), invite.id, 3};
  too_long.signature = owner.sign(too_long.signing_input());
  for (const AdminList& bad : {renumbered, too_long, list(owner, 2, 0).value(), list(helper, 3, 0).value(),
                               AdminList::sign(owner, ChannelId{}, 3, {}).value()}) {
    EXPECT_FALSE(subscriber.apply_admin_list(bad));
  }
  EXPECT_FALSE(list(owner, 3, 65)) << "nobody would accept it";

  // The new list replaces the old one, so an empty list removes the helper. The owner can still
  // post.
  EXPECT_TRUE(subscriber.apply_admin_list(list(owner, 3, 0).value()));
  EXPECT_EQ(receive(post_by(helper, now)).kind, NotAdmin);
  EXPECT_EQ(receive(post_by(owner, now)).kind, New);
}

TEST_F(Channel, EveryNameFitsAnInvite) {
  // A name is cut at 80 characters or 200 bytes, whichever comes first: 66 characters of 3 bytes
  // take 198, and 50 of 4 bytes take exactly 200.
  for (const auto& [character, kept] : {std::pair{std::string{"a"}, 80U}, {"語", 66U}, {"😀", 50U}}) {
    std::string name;
    for (int i = 0; i < 100; ++i) name += character;
    const auto read = ChannelInvite::decode(ChannelState::create(owner, name, random).channel().encode());
    EXPECT_EQ(read.value().name, name.substr(0, kept * character.size()));
  }
  EXPECT_FALSE(ChannelInvite::decode(ChannelInvite{std::string(201, 'a')}.encode()));
  EXPECT_FALSE(ChannelInvite::decode(ChannelInvite{"\xff"}.encode()));
}

TEST_F(Channel, DroppedPostsRaiseAFloorButNeverIntoTheFuture) {
  // Posts are dropped in order of arrival, not of time, so these two go first.
  receive(post_by(owner, now - 1h));
  receive(post_by(owner, now + 24h));
  while (subscriber.posts().size() < ChannelState::max_kept_posts) receive(post_by(owner, now));

  // This drops the post from an hour ago and raises the floor to its time. A post 1 ms older is
  // then refused, while one at exactly that time is let in.
  EXPECT_EQ(receive(post_by(owner, now - 2h)).kind, New);
  EXPECT_EQ(receive(post_by(owner, now - 1h - 1ms)).kind, Duplicate);
  EXPECT_EQ(receive(post_by(owner, now - 1h)).kind, New);

  // That pushed out the post of tomorrow.
  EXPECT_EQ(subscriber.posts().size(), ChannelState::max_kept_posts);
  EXPECT_EQ(subscriber.posts().front().post.time_ms, unix_millis(now));
  // A floor raised to tomorrow's time would refuse this post; it stops at now.
  EXPECT_EQ(receive(post_by(owner, now)).kind, New);
}

TEST_F(Channel, PostsGoToAFewDistinctNeighboursAndNeverBack) {
  subscriber.set_neighbours(peers(3));
  // peer(0) sent the post, so it is left out.
  EXPECT_THAT(receive(post_by(owner, now)).forward_to, testing::UnorderedElementsAre(peer(1), peer(2)));

  subscriber.set_neighbours(peers(12));
  const auto passed_on = receive(post_by(owner, now)).forward_to;
  EXPECT_THAT(passed_on, testing::AllOf(testing::SizeIs(4), testing::IsSubsetOf(peers(12))));
  EXPECT_NE(receive(post_by(owner, now)).forward_to, passed_on);
  EXPECT_THAT(subscriber.publish(owner, now, "news", random).value().forward_to,
              testing::AllOf(testing::SizeIs(8), testing::IsSubsetOf(peers(12))));
  // Only what was received and passed on counts.
  EXPECT_EQ(subscriber.total_forwards(), 2U + 4U + 4U);
}

TEST_F(Channel, LimitsHoldBackForwardingUntilTheirHourOrDayIsOver) {
  // Each post costs 2 peers times 20 sealed bytes. Three use 120 of the 139, and the 19 left are
  // too few for even one more peer.
  subscriber = {invite, {}, true, {.daily_bytes = 3 * 2 * 20 + 19, .hourly_posts = 2}};
  subscriber.set_neighbours(peers(3));
  const auto is_passed_on = [&] { return !receive(post_by(owner, now)).forward_to.empty(); };

  EXPECT_TRUE(is_passed_on() && is_passed_on());
  EXPECT_FALSE(is_passed_on());
  // Own posts are not held back by the limits and go to all three neighbours.
  EXPECT_EQ(subscriber.publish(owner, now, "mine", random).value().forward_to.size(), 3U);
  now += 1h;
  EXPECT_TRUE(is_passed_on());
  EXPECT_FALSE(is_passed_on()) << "three posts of 20 bytes have gone to two peers each";
  now += 24h;
  EXPECT_TRUE(is_passed_on());
  // Six received and one published: posts that were not passed on are kept too.
  EXPECT_EQ(subscriber.posts().size(), 7U);
}

TEST_F(Channel, APeerCatchesUpByItsRecentIds) {
  std::vector<ChannelPost> posts;
  while (posts.size() < 4) posts.push_back(founded.publish(owner, now, "news", random).value().post);
  // The newest id comes first.
  EXPECT_EQ(founded.recent_post_ids(2), (std::vector{posts[3].id(), posts[2].id()}));
  receive(posts[3]);
  // Of the three missing posts, the limit keeps the two newest, given oldest first so that they
  // can be taken in order.
  EXPECT_EQ(founded.posts_missing_from(subscriber.recent_post_ids(50), 2), (std::vector{posts[1], posts[2]}));
}

}  // namespace
}  // namespace tvq
