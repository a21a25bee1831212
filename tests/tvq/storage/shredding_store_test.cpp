/*
 * Checks a store that keeps values under log/ sealed, with their keys under mk/ in the same inner
 * store. The tests go through put, get and erase, while the fixture's reference to the inner
 * entries lets them read and alter what is really stored. A sealed value can be read only while
 * its record and its key are both present under the name they were written for.
 */
#include "tvq/storage/shredding_store.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/memory_store.hpp"

namespace tvq {
namespace {

class Shredding : public testing::Test {
 protected:
  test::SeededRandom random;
  test::MemoryStore inner;
  ShreddingStore store{inner.share(), random};
  test::MemoryStore::Entries& entries = inner.entries();
};

TEST_F(Shredding, SealsLoggedMessagesAndNothingElse) {
  ASSERT_TRUE(store.put("contact/a", "plain"));
  ASSERT_TRUE(store.put("log/a", "first"));
  const Bytes first_key = entries.at("mk/a");
  ASSERT_TRUE(store.put("log/a", "hello"));

  EXPECT_EQ(store.list_prefix(""), (std::vector<std::string>{"contact/a", "log/a", "mk/a"}));
  EXPECT_EQ(entries.at("contact/a"), to_bytes("plain"));
  EXPECT_NE(entries.at("mk/a"), first_key);
  const auto key = crypto::AeadKey::chacha20_poly1305(Secret<32>::from(entries.at("mk/a")).value());
  // The nonce can stay 0 because a second put draws a new key. The entry's name is sealed in as
  // associated data.
  EXPECT_EQ(entries.at("log/a"), concat("TSH1", crypto::aead_seal(key, 0, "tavrin/shred/v1|log/a", "hello")));
  EXPECT_EQ(store.get("log/a"), to_bytes("hello"));

  // A value without the TSH1 mark is returned as it is.
  entries["log/old"] = to_bytes("from before");
  EXPECT_EQ(store.get("log/old"), to_bytes("from before"));
}

TEST_F(Shredding, ACopyIsWorthlessElsewhereAndAfterTheDeletion) {
  ASSERT_TRUE(store.put("log/a", "hello"));
  const Bytes record = entries["log/b"] = entries.at("log/a");
  entries["mk/b"] = entries.at("mk/a");
  // The key was copied too, but the record is bound to the name log/a and does not open as log/b.
  EXPECT_EQ(store.get("log/b"), std::nullopt);

  store.erase("log/a");
  EXPECT_FALSE(entries.contains("log/a") || entries.contains("mk/a"));
  entries["log/a"] = record;
  EXPECT_EQ(store.get("log/a"), std::nullopt);
}

TEST_F(Shredding, ValueIsTheOldOrTheNewAsReportedWhereverWritesStartToFail) {
  std::optional<Bytes> wanted;
  for (int round = 0; const int successes : {0, 1, 2, 1, 1, 1, 0, 2, 1, 3}) {
    const Bytes value = to_bytes(std::to_string(++round));
    // A put needs two writes. After 0 or 1 it reports failure, and get must still give the
    // previous value, or nothing before round 3.
    inner.fail_writes_after(successes);
    EXPECT_EQ(store.put("log/a", value).has_value(), successes >= 2);
    if (successes >= 2) wanted = value;
    EXPECT_EQ(store.get("log/a"), wanted) << round;
  }
  // The last round allows three writes, after which exactly one 32-byte key must be left.
  EXPECT_EQ(entries.at("mk/a").size(), 32);
}

}  // namespace
}  // namespace tvq
