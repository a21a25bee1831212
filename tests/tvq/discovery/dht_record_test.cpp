/*
 * Checks the byte layout and signature of a DHT record, then the rules by which a store accepts,
 * replaces, expires and refuses records. The helpers sign all records with one key, so the number
 * passed as name decides which DHT key a record falls under. Time is passed in with each call,
 * which lets a test step hours ahead without waiting. The later tests cover limits per source and
 * the choice of what to drop when the store is full.
 */
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/discovery/dht/record_store.hpp"

namespace tvq::dht {
namespace {

const UnixSeconds now = unix_seconds(test::start_time);

DhtRecord record(std::uint32_t name, std::uint64_t seq = 1, UnixSeconds expires = now + 24h, Bytes value = {}) {
  // Ed25519 signatures are deterministic, so two calls with equal arguments give equal records,
  // and a test can offer "the same" record twice.
  static const auto key = crypto::SigningKey::from_seed(test::filled<Secret<32>>(1));
  return DhtRecord::new_signed(key, crypto::blake3<DhtName>(big_endian(name)), seq, expires, std::move(value));
}

RecordSource source(std::string_view ip, bool proven = true) { return {*IpAddress::parse(ip), proven}; }

TEST(DhtRecord, IsSignedAndKeyedOverTheAgreedBytes) {
  const DhtRecord original = record(1, 2, UnixSeconds{3}, {0xAA});
  // After the name come eight bytes of sequence number, eight of expiry, the length 01 and the
  // value. The signature covers these with a tag in front, while the DHT key hashes just signer
  // and name and so stays the same from version to version.
  const Bytes content = concat(original.name, test::unhex("0000000000000002 0000000000000003 01 aa"));
  WireWriter out;
  original.write(out);
  EXPECT_EQ(out.take(), concat(original.signer, content, original.signature));
  EXPECT_TRUE(crypto::ed25519_verify(original.signer, concat("tvq/v1/dht-record", content), original.signature));
  EXPECT_EQ(original.key(), crypto::blake3<DhtId>("tvq/v1/dht-key", original.signer, original.name));

  // Writing does not enforce the limit on the value, reading does: 1024 bytes are accepted and
  // 1025 are not.
  for (const std::size_t size : {1024, 1025}) {
    record(1, 1, now, Bytes(size)).write(out);
    const Bytes encoded = out.take();
    WireReader in{encoded};
    EXPECT_EQ(DhtRecord::read(in).has_value(), size == 1024);
  }
}

TEST(RecordStore, KeepsTheNewestGenuineRecordUntilItLapses) {
  RecordStore store;
  const auto put = [&](const DhtRecord& offered) { return store.store(offered, now, std::nullopt); };
  DhtRecord forged = record(1, 5);
  // Changed after signing, so the signature no longer fits, however new the number looks.
  forged.seq = 9;

  EXPECT_TRUE(put(record(1, 5)));
  EXPECT_TRUE(put(record(1, 5)));
  // With an equal sequence number the identical record is welcome again, but one with other
  // contents is not.
  EXPECT_FALSE(put(record(1, 5, now + 24h, {1})));
  EXPECT_FALSE(put(record(1, 4)));
  EXPECT_FALSE(put(forged));
  // A newer version wins even though it expires sooner than the one it replaces.
  EXPECT_TRUE(put(record(1, 6, now + 10s)));
  EXPECT_TRUE(put(record(2, 1, now + 2'678'700s)));
  EXPECT_FALSE(put(record(3, 1, now + 2'678'701s)));
  EXPECT_FALSE(put(record(3, 1, now - 300s)));

  const DhtId key = record(1).key();
  // A record outlives its expiry by 300 s: expiring at now + 10 s, it is found at 309 s and gone
  // at 310 s, even before expire is called.
  EXPECT_EQ(store.find(key, now + 309s)->seq, 6U);
  EXPECT_EQ(store.find(key, now + 310s), nullptr);
  store.expire(now + 310s);
  EXPECT_EQ(store.size(), 1U);
}

TEST(RecordStore, RationsAnUnprovenSourceByTheHour) {
  RecordStore store;
  const RecordSource stranger = source("44.0.0.1", false);
  // Thirty-two new names use up what an unproven source may store within an hour.
  for (std::uint32_t name = 0; name < 32; ++name) ASSERT_TRUE(store.store(record(name), now, stranger));

  EXPECT_FALSE(store.store(record(32), now + 59min, stranger));
  // A newer version of a name already held is accepted though the ration is spent, and so is a new
  // name from the same address once it is proven.
  EXPECT_TRUE(store.store(record(0, 2), now, stranger));
  EXPECT_TRUE(store.store(record(33), now, source("44.0.0.1")));
  EXPECT_TRUE(store.store(record(32), now + 1h, stranger));
}

TEST(RecordStore, LimitsASubscriberHoweverItWritesItsAddress) {
  // IPv6 addresses count as one subscriber when their first 64 bits agree, so ::ffff:2 is the same
  // and 0:1::1 another. An IPv4 address written in mapped form counts as the plain one.
  for (const auto& [first, same, other] : {std::tuple{"2001:db8::1", "2001:db8::ffff:2", "2001:db8:0:1::1"},
                                           std::tuple{"10.1.2.3", "::ffff:10.1.2.3", "10.1.2.4"}}) {
    RecordStore store;
    // This record expires at once but keeps its place for the 300 s of grace, so it still counts
    // towards the 512 below and lapses just in time for the last line.
    ASSERT_TRUE(store.store(record(0, 1, now), now, source(first)));
    for (std::uint32_t name = 1; name < 512; ++name) ASSERT_TRUE(store.store(record(name), now, source(first)));
    EXPECT_FALSE(store.store(record(512), now, source(same)));
    EXPECT_TRUE(store.store(record(512), now, source(other)));
    EXPECT_TRUE(store.store(record(513), now + 300s, source(same))) << "a lapsed record frees its place";
  }
}

TEST(RecordStore, WhenFullTrimsOnlyAGroupAboveItsShare) {
  RecordStore store;
  const auto group = [](std::uint32_t n) { return RecordSource{IpAddress::v4(44, 0, 0, n), true}; };
  // A hundred groups of a hundred, but the first has taken one place from the last.
  ASSERT_TRUE(store.store(record(0, 1, now + 1h), now, group(0)));
  // Records 1 to 100 join record 0 in group 0, which makes 101, while group 99 gets 9901 to 9999,
  // which is 99. Record 0 has the earliest expiry of all.
  for (std::uint32_t i = 0; i < 9999; ++i) ASSERT_TRUE(store.store(record(i + 1), now, group(i / 100)));
  const DhtId soonest = record(0).key();

  EXPECT_FALSE(store.store(record(10'000), now, source("44.0.1.1", false)));
  EXPECT_NE(store.find(soonest, now), nullptr) << "a refused record displaces nothing";
  // Group 99 rises from 99 to 100 at the cost of record 0, which brings group 0 down to 100. Now
  // no group is above its share, so the next offer from group 99 is refused.
  EXPECT_TRUE(store.store(record(10'000), now, group(99)));
  EXPECT_EQ(store.find(soonest, now), nullptr);
  EXPECT_FALSE(store.store(record(10'001), now, group(99)));
  EXPECT_EQ(store.size(), RecordStore::max_records);
}

}  // namespace
}  // namespace tvq::dht
