// The fixed digests in this file come from a second implementation.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "tvq/foundation/account_root.hpp"
#include "tvq/foundation/mailbox_keys.hpp"
#include "tvq/foundation/safety.hpp"

namespace tvq {
namespace {

using enum AccountError;
using test::filled;

// The number is narrowed to one byte, so device(257) is the same key as device(1).
IdentityKey device(std::size_t number) { return filled<IdentityKey>(static_cast<std::uint8_t>(number)); }

// Both ends are included: devices(1, 2) gives two keys, and a first above last gives none. Past
// 255 the keys repeat, so devices(1, 1024) has 1024 entries but only 256 different keys.
std::vector<IdentityKey> devices(std::size_t first, std::size_t last) {
  std::vector<IdentityKey> keys;
  for (std::size_t number = first; number <= last; ++number) keys.push_back(device(number));
  return keys;
}

// The default seed belongs to the account under test; a different seed makes a root that is
// foreign to it.
crypto::SigningKey root_key(std::uint8_t seed = 0xaa) {
  return crypto::SigningKey::from_seed(filled<Secret<32>>(seed));
}

// Signs whatever it is given, over-long lists and dropped revocations included, so the tests can
// build properly signed lists that must still be refused.
DeviceList signed_list(std::uint64_t epoch, std::vector<IdentityKey> listed, std::vector<IdentityKey> revoked = {}) {
  return DeviceList::sign(root_key(), epoch, std::move(listed), std::move(revoked));
}

constexpr UnixSeconds now{1000};

TEST(DeviceList, HasFixedBytesAndNeedsBothSignatures) {
  const DeviceList list = signed_list(3, devices(1, 2), {device(2)});
  const Bytes bytes = list.encode();
  // A fixed digest over the whole encoding holds only while signing is deterministic: a signature
  // with fresh randomness would change it on each run.
  EXPECT_EQ(crypto::blake3(bytes).hex(), "04ba34a2ce5706ac4521bcf26939b45fda3a36c5b226ba1ac3e87d5fc70e5d90");
  EXPECT_EQ(list.saved_conversation_id().hex(), "2a68a6fc96ff49a0238c018b22e984a9");
  EXPECT_TRUE(DeviceList::decode(bytes) == list);
  EXPECT_TRUE(list.verify());

  // In the root key, the ML-DSA key, the epoch, a device, a revocation, and each signature.
  for (const std::size_t offset : {18, 50, 2009, 2012, 2078, 2110, 2174}) {
    // The offsets follow from the sizes: the 32-byte root key at 18 ends at 50, the 1952-byte
    // ML-DSA key ends at 2002, and 2009 is the last of the eight epoch bytes. Two devices from
    // 2012 end at 2076, the revocation at 2078 ends at 2110, and the 64-byte signature there ends
    // at 2174, where the second one starts.
    Bytes altered = bytes;
    altered[offset] ^= 1;
    // Decoding has to succeed here, since value() throws otherwise: decode checks the form alone,
    // and the signatures are left to verify().
    EXPECT_FALSE(DeviceList::decode(altered).value().verify()) << offset;
  }
}

TEST(DeviceList, DecodingIsStrict) {
  // 64 devices and 1024 revocations are the most that decode takes. Repeated keys count as entries
  // of their own, or 1025 revocations could not be told from 1024.
  const Bytes longest = signed_list(1, devices(1, 64), devices(1, 1024)).encode();
  EXPECT_TRUE(DeviceList::decode(longest));
  EXPECT_FALSE(DeviceList::decode(concat(longest, "x")));
  EXPECT_FALSE(DeviceList::decode(ByteView{longest}.first(longest.size() - 1)));
  EXPECT_FALSE(DeviceList::decode(signed_list(1, devices(1, 65)).encode()));
  EXPECT_FALSE(DeviceList::decode(signed_list(1, {}, devices(1, 1025)).encode()));
}

TEST(DeviceList, ListsRevokedDevicesToo) {
  // The callback names every key "Tablet", so "Me" in the result shows that the own device takes
  // its name from the argument. The two flags of an entry are "is this device" and "is revoked".
  const auto entries = list_devices(signed_list(1, devices(1, 2), {device(1)}), device(2), "Me",
                                    [](const IdentityKey&) { return "Tablet"; });
  EXPECT_EQ(entries, (std::vector<DeviceEntry>{{"Tablet", device(1), false, true}, {"Me", device(2), true, false}}));
}

TEST(AccountList, TakesOnlyItsSuccessors) {
  const DeviceList held = signed_list(5, devices(1, 3), {device(3)});
  AccountList account = DeviceList{held}.into_verified().value();
  // Raising the epoch after signing leaves the signatures of epoch 5 on a list that claims epoch
  // 6.
  DeviceList forged = held;
  forged.epoch = 6;
  DeviceList other_pq_key = forged;
  other_pq_key.root_pq_key[0] ^= 1;

  EXPECT_EQ(DeviceList{forged}.into_verified().error(), SignatureInvalid);
  // The order of the checks matters too: other_pq_key has broken signatures as well, yet must be
  // reported as ForeignAccount, so the root keys are compared before the signatures are.
  for (const auto& [received, error] : std::vector<std::pair<DeviceList, AccountError>>{
           {DeviceList::sign(root_key(0xbb), 6, held.devices, held.revoked), ForeignAccount},
           {other_pq_key, ForeignAccount},
           {forged, SignatureInvalid},
           {signed_list(5, devices(1, 4), {device(3)}), EpochNotNewer},
           {signed_list(6, devices(1, 3)), RevocationMissing}}) {
    EXPECT_EQ(account.accept_device_list(received).error(), error);
    EXPECT_TRUE(account.list() == held);
  }

  using enum DeviceChange::Kind;
  // Epochs may skip, here from 5 to 9. Device 3 was revoked before and is not reported again;
  // device 4 arrives listed and revoked at once and is reported as Revoked only, never as Added.
  EXPECT_EQ(account.accept_device_list(signed_list(9, devices(1, 5), devices(2, 4))).value(),
            (std::vector<DeviceChange>{{Added, device(5)}, {Revoked, device(2)}, {Revoked, device(4)}}));
  EXPECT_EQ(account.list().epoch, 9);
}

TEST(AccountRoot, OnlyReadmissionUndoesARevocation) {
  AccountRoot account{root_key(), device(1)};
  ASSERT_TRUE(account.add_device(device(2)));
  // The first argument is the device that asks, the second the one to revoke. A device cannot
  // revoke itself, nor one that is not listed.
  EXPECT_EQ(account.revoke_device(device(1), device(1)).error(), NotPermitted);
  EXPECT_EQ(account.revoke_device(device(1), device(3)).error(), NotPermitted);
  ASSERT_TRUE(account.add_pending_link(now, device(2), device(3)));

  ASSERT_TRUE(account.revoke_device(device(1), device(2)));
  // The link that device 2 had requested goes away with its requester.
  EXPECT_TRUE(account.pending_links().empty());
  EXPECT_EQ(account.revoke_device(device(2), device(1)).error(), NotPermitted);
  EXPECT_EQ(account.add_pending_link(now, device(2), device(3)).error(), NotPermitted);
  // Adding the device again gives a newer list, but the revocation stays in it.
  EXPECT_TRUE(account.add_device(device(2)) == signed_list(4, devices(1, 2), {device(2)}));

  // Readmission builds a new account from the root key and the old list. The result drops the
  // revocation, a shape that AccountList answers with RevocationMissing above.
  const auto readmitted = AccountRoot::readmit_device(root_key(), account.list(), device(2));
  EXPECT_TRUE(readmitted.value().list() == signed_list(5, devices(1, 2)));
}

TEST(AccountRoot, LinksTakeEffectWhenApprovedOrUnlockedUnlessRefused) {
  AccountRoot account{root_key(), signed_list(1, {device(1), device(9)})};
  EXPECT_EQ(account.add_pending_link(now, device(1), device(2)).value().id.hex(), "e551777d8977ffd08504b36a1f285a9a");
  for (const IdentityKey& key : devices(3, 5)) ASSERT_TRUE(account.add_pending_link(now, device(1), key));
  // This link is requested by device 9, which is revoked before the waiting time ends.
  ASSERT_TRUE(account.add_pending_link(now, device(9), device(6)));
  EXPECT_FALSE(account.approve_link(device(7)));
  EXPECT_TRUE(account.approve_link(device(3)));
  EXPECT_TRUE(account.refuse_link(device(4), device(1)));

  // One second before the 24 hours are over, only the approved device 3 is linked.
  EXPECT_EQ(account.process_pending_links(now + (24h - 1s)).size(), 1);
  // The revocation comes in through replace_list and not revoke_device, and must still stop the
  // link that device 9 requested.
  account.replace_list(signed_list(3, account.list().devices, {device(9)}));
  // Devices 2 and 5 are now due, and each gets a list of its own: epoch 3 becomes 4, then 5.
  // Device 4 was refused and device 6 lost its requester.
  const auto linked = account.process_pending_links(now + 24h);
  ASSERT_EQ(linked.size(), 2);
  EXPECT_EQ(linked[0].device, device(2));
  EXPECT_EQ(linked[0].list.epoch, 4);
  EXPECT_TRUE(linked[1].list == signed_list(5, {device(1), device(9), device(3), device(2), device(5)}, {device(9)}));
  EXPECT_TRUE(account.pending_links().empty());
}

TEST(AccountRoot, LimitsHoldWhenRequestedAndAgainWhenProcessed) {
  // One place is left: among the active devices, then among the listed ones.
  for (const DeviceList& list : {signed_list(1, devices(1, 15)), signed_list(1, devices(1, 63), devices(2, 63))}) {
    AccountRoot account{root_key(), list};
    // With no waiting time both links are due at once. Each request passes because one place is
    // still free, so processing has to check the limit again and take only the first.
    ASSERT_TRUE(account.add_pending_link(now, device(1), device(100), 0s));
    ASSERT_TRUE(account.add_pending_link(now, device(1), device(101), 0s));
    EXPECT_EQ(account.process_pending_links(now).size(), 1);
    EXPECT_EQ(account.add_pending_link(now, device(1), device(102)).error(), DeviceLimit);
    EXPECT_TRUE(DeviceList::decode(account.list().encode()));
  }

  // All 64 places are listed, though only device 1 is active. A new key finds no place, while
  // readmitting device 2 reuses the one it has.
  const DeviceList full = signed_list(1, devices(1, 64), devices(2, 64));
  EXPECT_EQ(AccountRoot(root_key(), full).add_device(device(100)).error(), DeviceLimit);
  EXPECT_EQ(AccountRoot::readmit_device(root_key(), full, device(100)).error(), DeviceLimit);
  EXPECT_TRUE(AccountRoot::readmit_device(root_key(), full, device(2)));
}

TEST(SafetyNumber, IsFixedAndTheSameOnBothSides) {
  const auto extra = filled<Hash>(9);
  const std::string number = safety_number(device(1), extra, device(0x82), {});
  EXPECT_EQ(number, "44258 57926 96219 45585 87685 28377 38731 15290 82955 52721 57517 23911");
  // Swapping the two sides together with their extra hashes changes nothing, but moving the hash
  // to the other device does: each hash is bound to its device.
  EXPECT_EQ(safety_number(device(0x82), {}, device(1), extra), number);
  EXPECT_NE(safety_number(device(1), {}, device(0x82), extra), number);
  EXPECT_EQ(safety_attestation_hash(number).hex(), "50678b39aada9cd6f0e95f9d007fd890c10d27fc3d3d3531620b3a6cde0507e2");
}

TEST(MailboxKeys, ChangeWithTheEpochButForTheSealKey) {
  const auto secret = filled<Secret<32>>(7);
  const MailboxKeys keys = mailbox_epoch_keys(secret, device(1), device(2), 2900);
  EXPECT_EQ(keys.id.hex(), "7d44203710751866e684815545816ec700a6eed131f14b5956b9d924c277ede2");
  EXPECT_EQ(hex_encode(keys.seal_key), "527ecdcaa397b21f0082281e04af6b0888dab291b8590382df2c05ae8385333a");
  // The mailbox id is derived from the public half of the fetch key, so whoever holds the fetch
  // key can sign for that id.
  EXPECT_EQ(mailbox_id(mbox::signing_key(keys.fetch_key).public_key()), keys.id);

  const MailboxKeys next = mailbox_epoch_keys(secret, device(1), device(2), 2901);
  EXPECT_NE(next.id, keys.id);
  EXPECT_TRUE(next.seal_key == keys.seal_key);
  // The input is the label, one byte for 7, eight big-endian bytes for 5, and then the body, with
  // no separators between them.
  EXPECT_EQ(mailbox_request_signing_input(7, 5, bytes_of("hi")),
            concat("tvq/v2/mbox-req", test::unhex("07 0000000000000005"), "hi"));
}

}  // namespace
}  // namespace tvq
