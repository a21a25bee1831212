/*
 * Passes sealed messages by hand between two ratchet stores, each backed by its own in-memory
 * store, so that a restart keeps only what had been written there. A session starts when one side
 * calls begin, the other accepts that start with the same secret, and the beginner opens the
 * acceptor's first message. The tests follow that order, interrupt it with restarts, failing
 * writes, lost messages and unreadable entries, and look at the stored entries as well as at the
 * answers.
 */
#include "tvq/client/ratchets.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/memory_store.hpp"

namespace tvq {
namespace {

using test::filled;

struct Device {
  explicit Device(std::uint8_t name) : key(filled<IdentityKey>(name)), random(name) {}

  void restart() { ratchets = RatchetStore::load(store, key, random); }

  Bytes seal_for(const Device& peer, std::string_view text) {
    // Takes the value unchecked, so the ratchet must already be able to send; tests that expect a
    // refusal call encrypt themselves.
    return ratchets.encrypt(peer.key, bytes_of(text)).value();
  }

  /// The text, with a "!" in front when it completed a start.
  std::optional<std::string> open_from(const Device& peer, ByteView message) {
    TVQ_TRY(opened, ratchets.decrypt(peer.key, message));
    // An empty message that completes a start gives "!", an empty one on a running ratchet gives
    // "", and a refused one has already left as an empty optional.
    return (opened.established ? "!" : "") + std::string{text_of(opened.plaintext)};
  }

  IdentityKey key;
  test::SeededRandom random;
  test::MemoryStore store;
  // Stays below the other members: its initialiser loads from store, key and random, and members
  // are built in the order of declaration.
  RatchetStore ratchets = RatchetStore::load(store, key, random);
};

struct RatchetStoreTest : testing::Test {
  void establish(const Secret<32>& from) {
    ASSERT_TRUE(bob.ratchets.accept(alice.key, from, alice.ratchets.begin(bob.key, from)));
    // Bob's empty message completes the start for Alice; until she opens it, she has no new
    // ratchet to send with.
    ASSERT_EQ(alice.open_from(bob, bob.seal_for(alice, "")), "!");
  }

  Device alice{1};
  Device bob{2};
  Secret<32> secret = ratchet_secret(filled<Secret<32>>(3), filled<Secret<32>>(4));
  Secret<32> next_secret = ratchet_secret(filled<Secret<32>>(5), filled<Secret<32>>(4));
  std::string bobs_entry = "rat/" + bob.key.hex();
  std::string bobs_start = "ratpk/" + bob.key.hex();
};

TEST_F(RatchetStoreTest, EveryStageSurvivesARestart) {
  // Byte 16 of Bob's entry for Alice turns from 0 to 1 once he has opened a message of hers.
  const auto confirmed_at_bob = [&] { return bob.store.get("rat/" + alice.key.hex()).value().at(16); };

  const auto start = alice.ratchets.begin(bob.key, secret);
  EXPECT_EQ(alice.store.get(bobs_start).value().size(), 144U);
  EXPECT_TRUE(alice.ratchets.session_id(bob.key).is_zero());
  EXPECT_FALSE(alice.ratchets.encrypt(bob.key, {}));
  alice.restart();

  ASSERT_TRUE(bob.ratchets.accept(alice.key, secret, start));
  bob.restart();
  const Bytes first = bob.seal_for(alice, "one");
  bob.restart();
  EXPECT_EQ(confirmed_at_bob(), 0);

  // Garbage must not use up the waiting start: the real first message still completes it on the
  // next line.
  EXPECT_FALSE(alice.open_from(bob, Bytes(200, 1)));
  EXPECT_EQ(alice.open_from(bob, first), "!one");
  EXPECT_FALSE(alice.store.get(bobs_start));
  alice.restart();
  EXPECT_EQ(alice.ratchets.session_id(bob.key), start.session_id);
  // The replay comes after a restart, so the store must not bring back the spent message key
  // either.
  EXPECT_FALSE(alice.open_from(bob, first));

  const Bytes reply = alice.seal_for(bob, "two");
  EXPECT_EQ(bob.open_from(alice, reply), "two");
  EXPECT_EQ(confirmed_at_bob(), 1);
  bob.restart();
  EXPECT_FALSE(bob.open_from(alice, reply));
  EXPECT_EQ(alice.open_from(bob, bob.seal_for(alice, "three")), "three");
}

TEST_F(RatchetStoreTest, RefusesAStartFromAnotherSecret) {
  EXPECT_FALSE(bob.ratchets.accept(alice.key, next_secret, alice.ratchets.begin(bob.key, secret)));
  EXPECT_TRUE(bob.store.entries().empty());
}

TEST_F(RatchetStoreTest, BeginningAgainKeepsTheOfferThatThePeerTook) {
  const auto start = alice.ratchets.begin(bob.key, secret);
  ASSERT_TRUE(bob.ratchets.accept(alice.key, secret, start));

  // The same secret gives the same offer again, so what Bob accepted before still fits.
  EXPECT_EQ(alice.ratchets.begin(bob.key, secret).offer, start.offer);
  EXPECT_EQ(alice.open_from(bob, bob.seal_for(alice, "hello")), "!hello");
}

TEST_F(RatchetStoreTest, TheOldRatchetServesUntilANewStartCompletes) {
  establish(secret);
  (void)alice.ratchets.begin(bob.key, filled<Secret<32>>(6));
  // Takes the place of the unfinished start made just before from another secret. The established
  // ratchet is untouched, so Bob's next message opens without a "!".
  const auto start = alice.ratchets.begin(bob.key, next_secret);
  EXPECT_EQ(alice.open_from(bob, bob.seal_for(alice, "old")), "old");

  ASSERT_TRUE(bob.ratchets.accept(alice.key, next_secret, start));
  EXPECT_EQ(alice.open_from(bob, bob.seal_for(alice, "new")), "!new");
  EXPECT_EQ(alice.ratchets.session_id(bob.key), start.session_id);
}

TEST_F(RatchetStoreTest, NoMessageLeavesUnderAKeyThatARestartWouldUseAgain) {
  establish(secret);
  const Bytes incoming = bob.seal_for(alice, "still heard");

  alice.store.fail_writes();
  // More attempts than the peer could skip, had they advanced the chain.
  for (int attempt = 0; attempt < 1100; ++attempt) ASSERT_FALSE(alice.ratchets.encrypt(bob.key, bytes_of("held back")));
  EXPECT_EQ(alice.open_from(bob, incoming), "still heard");

  alice.store.allow_writes();
  EXPECT_EQ(bob.open_from(alice, alice.seal_for(bob, "at last")), "at last");
}

TEST_F(RatchetStoreTest, KnowsWhenOnlyANewStartCanFollowThePeer) {
  establish(secret);
  const Bytes heard = bob.seal_for(alice, "heard");
  EXPECT_FALSE(alice.open_from(bob, Bytes(200, 1)));
  EXPECT_EQ(alice.open_from(bob, heard), "heard");
  // Neither garbage nor a repeated message counts as losing track; below, a gap that is too long
  // does.
  EXPECT_FALSE(alice.open_from(bob, heard));
  EXPECT_FALSE(alice.ratchets.lost_track(bob.key));

  for (int lost = 0; lost < 1000; ++lost) (void)bob.seal_for(alice, "");
  EXPECT_EQ(alice.open_from(bob, bob.seal_for(alice, "just within reach")), "just within reach");
  // With 1000 messages lost the next one still opened. One more lost, 1001, puts the next out of
  // reach, and later messages only lie further away.
  for (int lost = 0; lost < 1001; ++lost) (void)bob.seal_for(alice, "");
  EXPECT_FALSE(alice.open_from(bob, bob.seal_for(alice, "too far")));
  EXPECT_TRUE(alice.ratchets.lost_track(bob.key));
  alice.restart();
  EXPECT_FALSE(alice.open_from(bob, bob.seal_for(alice, "still too far")));
  EXPECT_TRUE(alice.ratchets.lost_track(bob.key));

  const auto start = alice.ratchets.begin(bob.key, next_secret);
  EXPECT_EQ(start.session_id, RatchetStore::session_id_for(next_secret));
  ASSERT_TRUE(bob.ratchets.accept(alice.key, next_secret, start));
  EXPECT_EQ(alice.open_from(bob, bob.seal_for(alice, "again")), "!again");
  EXPECT_FALSE(alice.ratchets.lost_track(bob.key));
}

TEST_F(RatchetStoreTest, SkipsUnreadableEntriesAndForgets) {
  establish(secret);
  (void)alice.ratchets.begin(bob.key, next_secret);
  auto& entries = alice.store.entries();
  const auto stranger = filled<IdentityKey>(0);
  entries["rat/" + stranger.hex()] = Bytes(200, 1);
  entries["rat/not-a-key"] = entries[bobs_entry];
  // One byte short of the 144 that a waiting start takes up.
  entries["ratpk/" + stranger.hex()] = Bytes(143, 1);
  alice.restart();

  EXPECT_TRUE(alice.ratchets.session_id(stranger).is_zero());
  EXPECT_EQ(bob.open_from(alice, alice.seal_for(bob, "intact")), "intact");

  alice.ratchets.forget(bob.key);
  // Both entries existed: the session was established and a second start was waiting, so forget
  // has to remove the pair.
  EXPECT_FALSE(entries.contains(bobs_entry) || entries.contains(bobs_start));
  EXPECT_FALSE(alice.open_from(bob, bob.seal_for(alice, "gone")));
}

}  // namespace
}  // namespace tvq
