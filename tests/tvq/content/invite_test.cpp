/*
 * Pins down the text form of invites from both sides. One side is the program's own to_link() and
 * parse_link(); the other is link_around(), which builds a link bit by bit so that a mistake
 * shared by writer and reader still shows. It can also wrap ill-formed fields in a correct check,
 * which lets tests reach the refusals behind the checksum. The rest covers the group suffix of
 * shared links and fixed values for derived keys.
 */
#include "tvq/content/invite.hpp"

#include <bitset>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tvq {
namespace {

// Every fourth address is IPv4 and the rest are IPv6, with the position as port. All differ, so a
// list that is cut or reordered no longer compares equal.
std::vector<SocketAddress> some_addresses(std::uint16_t count) {
  std::vector<SocketAddress> addresses;
  for (std::uint16_t i = 0; i < count; ++i) {
    addresses.push_back({test::address(i % 4 == 3 ? "192.0.2.1:1" : "[2001:db8::1]:1").ip, i});
  }
  return addresses;
}

Invite sample(std::uint16_t relays, std::uint16_t addresses, std::uint16_t nodes) {
  return {some_addresses(relays),      some_addresses(addresses), some_addresses(nodes),
          test::filled<Secret<32>>(1), UnixSeconds{0x1234},       test::filled<IdentityKey>(2)};
}

/// A link with a good check around a version, a mode, the fixed fields of `sample` and any lists.
std::string link_around(std::string_view version_and_mode, std::string_view lists) {
  // Three bytes of version and mode, 32 bytes of secret, eight of time, 32 of identity key, then
  // the lists. Four bytes of BLAKE3 over all of this follow as the check.
  const Bytes payload = concat(test::unhex(version_and_mode), Bytes(32, 1), big_endian(std::uint64_t{0x1234}),
                               Bytes(32, 2), test::unhex(lists));
  std::string bits;
  for (const auto byte : concat(payload, crypto::blake3<std::array<std::uint8_t, 4>>(payload))) {
    bits += std::bitset<8>{byte}.to_string();
  }
  std::string link = "tavrin://i/";
  for (std::size_t at = 0; at < bits.size(); at += 5) {
    // Each five bits, highest first, pick a letter; the last group is filled up with zeros. With
    // one IPv6 relay the link holds 99 bytes or 792 bits, which makes 159 letters, the last with
    // two real bits. Four zeros suffice because a group has at least one bit.
    link += "abcdefghijklmnopqrstuvwxyz234567"[std::bitset<5>{(bits.substr(at, 5) + "0000").substr(0, 5)}.to_ulong()];
  }
  return link;
}

TEST(Invite, LinksUseTheOldestVersionThatHoldsTheirLists) {
  // Family 06, sixteen address bytes and port 0, which is the position of the first address.
  const std::string address = "06 20010db8000000000000000000000001 0000";
  // Version 1 carries only relays, version 2 adds addresses and version 3 adds nodes. Lists before
  // the one in use are written as a zero count.
  EXPECT_EQ(sample(1, 0, 0).to_link(), link_around("01 0001", "01" + address));
  EXPECT_EQ(sample(0, 1, 0).to_link(), link_around("02 0001", "00 01" + address));
  EXPECT_EQ(sample(0, 0, 1).to_link(), link_around("03 0001", "00 00 01" + address));
}

TEST(Invite, LinksReadBackWithTheirListsCut) {
  for (const Invite& invite : {sample(0, 0, 0), sample(1, 0, 0), sample(2, 3, 0), sample(0, 0, 1), sample(4, 8, 4)}) {
    EXPECT_EQ(Invite::parse_link(invite.to_link()), invite);
  }
  // Writing keeps at most the first 4 relays, 8 addresses and 4 nodes.
  EXPECT_EQ(Invite::parse_link(sample(5, 10, 6).to_link()), sample(4, 8, 4));
}

TEST(Invite, EveryMistypedLetterIsNoticed) {
  const std::string link = sample(1, 2, 1).to_link();
  // Starts behind the prefix, since a wrong prefix is reported as malformed and not as a checksum
  // error.
  for (std::size_t at = std::string_view{"tavrin://i/"}.size(); at < link.size(); ++at) {
    std::string typed = link;
    // Letters a to p stand for 0 to 15 and have a first bit of 0, so z (25) flips it; q to z and
    // the digits have a 1, so a (0) does. The lower bound is needed because digits sort before
    // letters.
    typed[at] = link[at] < 'q' && link[at] >= 'a' ? 'z' : 'a';  // Differs in the first bit, which is never padding.
    EXPECT_EQ(Invite::parse_link(typed), std::unexpected(InviteError::Checksum)) << at;
  }
}

TEST(Invite, RefusesWhatIsNoLink) {
  std::string five_relays = "05";
  for (int i = 0; i < 5; ++i) five_relays += "04 c0000201 0001";
  const std::string good = link_around("01 0002", "00");
  // The base link is valid, with mode 2, so the variants made from it below fail only for what was
  // changed.
  ASSERT_TRUE(Invite::parse_link(good));

  // The built links carry a correct check, so they fail for their content: unknown versions 0 and
  // 4, mode 3, a fifth relay, a byte left over, a missing third list and address family 5.
  for (const std::string& bad : {
           std::string{"tavrin://i/"},
           "tavrin://i/" + std::string(701, 'a'),
           "T" + good.substr(1),
           good + "A",
           good + "=",
           link_around("00 0001", "00"),
           link_around("04 0001", "00 00 00"),
           link_around("01 0003", "00"),
           link_around("01 0001", five_relays),
           link_around("01 0001", "00 00"),
           link_around("03 0001", "00 00"),
           link_around("01 0001", "01 05 c0000201 0001"),
       }) {
    EXPECT_EQ(Invite::parse_link(bad), std::unexpected(InviteError::Malformed)) << bad;
  }
}

TEST(Invite, OnlyGroupAndEventLinksNameTheirGroup) {
  const std::string link = sample(1, 0, 0).to_link();
  const auto group = test::filled<ConvId>(0xab);
  for (const std::string_view word : {"group", "event", "channel", "live", "Group", ""}) {
    const std::string shared = with_group_suffix(link, parse_invite_target(word), group);
    const SplitLink split = split_group_suffix(shared);
    EXPECT_EQ(split.bare, link);
    EXPECT_EQ(split.group, word == "group" || word == "event" ? std::optional{group} : std::nullopt) << word;
  }
  // Four digits name no group, so the suffix stays on the link and parsing then refuses it.
  EXPECT_FALSE(Invite::parse_link(split_group_suffix(link + "?g=abcd").bare));

  // What follows the group's 32 digits, or other parameters around it, take nothing away.
  const std::string hex = group.hex();
  // The name must be exactly g, in any place, followed by 32 hex digits. With 31 digits, or 30 and
  // two other letters, nothing is split off.
  const std::pair<std::string, bool> suffixes[] = {
      {"?g=" + hex + "&from=chat", true}, {"?g=" + hex + "xyz", true},           {"?via=qr&g=" + hex, true},
      {"?g=" + hex.substr(1), false},     {"?g=" + hex.substr(2) + "zz", false}, {"?gg=" + hex, false},
  };
  for (const auto& [suffix, named] : suffixes) {
    const std::string shared = link + suffix;
    const SplitLink split = split_group_suffix(shared);
    EXPECT_EQ(split.group, named ? std::optional{group} : std::nullopt) << suffix;
    // Without a valid group the text comes back whole, not cut at the question mark.
    EXPECT_EQ(split.bare, named ? link : shared) << suffix;
  }
}

// Other devices derive the same values; these were computed with another implementation of HKDF.
TEST(Invite, DerivedKeysStayTheSame) {
  const InviteKeys keys = sample(0, 0, 0).keys();
  EXPECT_EQ(keys.relay_token.hex(), "19dc9f51cfcfad6853c8a15fc70105ee0ca7de53362756962a06c5915c01de4d");
  EXPECT_EQ(hex_encode(keys.psk), "d510908511b4cdc88c2fc117b565ca90e02d9a3f590a5fcc6f69e8b856fe8657");
  EXPECT_EQ(keys.psk_id.hex(), "b27f5e03985341904049637769bb1d44");
  EXPECT_EQ(hex_encode(keys.signal_key), "377094e3bb24046f35b294025aac8f358a6c5452024ffe91b38278e7aac5dae2");

  // The same secret as in the sample, used directly: these two derivations need no invite.
  const auto secret = test::filled<Secret<32>>(1);
  EXPECT_EQ(derive_contact_relay_token(secret).hex(),
            "5fc3452f45ffd3c754bd469cd1a9fbcd66075d44fb5ac5edf2f15375d461b402");
  EXPECT_EQ(hex_encode(session::own_rendezvous(secret).secret),
            "4c8a4b1ee8e3f0b02836370ab49d6c2c783a09ab69d7ac0ac98d02549a55ba29");
}

}  // namespace
}  // namespace tvq
