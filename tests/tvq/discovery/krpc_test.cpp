/*
 * Checks the message layer of the mainline DHT: signed mutable items, queries, answers and errors
 * in bencode, compact addresses and announce tokens. Published vectors and literal strings pin the
 * exact bytes, because other implementations have to read them and signatures cover them. The rest
 * feeds damaged or odd input to the readers to see which fields cause a refusal and which are
 * merely treated as absent.
 */
#include "tvq/discovery/krpc.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/vectors.hpp"

namespace tvq::mainline {
namespace {

const crypto::SigningKey signer = crypto::SigningKey::from_seed(Secret<32>{});

std::string as_text(ByteView bytes) { return std::string{text_of(bytes)}; }

TEST(Vectors, MutableItemsSignAndHashAsPublished) {
  TVQ_VECTORS_OR_SKIP(vectors, "bep44.json");
  int checked = 0;
  for (const Json& row : vectors["cases"]) {
    // Rows without a signature are not mutable items and have nothing to verify.
    if (!row.contains("signature")) continue;
    const std::string value{json::as_text(row["value"])->substr(3)};  // "12:" is the bencoding
    const std::string salt = row.contains("salt") ? std::string{*json::as_text(row["salt"])} : "";
    MainlineItem item{test::hex_field(row, "publicKey").size() == 32
                          ? IdentityKey::from(test::hex_field(row, "publicKey")).value()
                          : IdentityKey{},
                      to_bytes(bytes_of(salt)), row["seq"].get<std::int64_t>(), to_bytes(bytes_of(value)),
                      Signature::from(test::hex_field(row, "signature")).value()};
    EXPECT_EQ(as_text(MainlineItem::signing_buffer(item.salt, item.seq, item.v)), *json::as_text(row["signedBuffer"]));
    EXPECT_EQ(item.target().hex(), *json::as_text(row["target"]));
    EXPECT_TRUE(item.verify());
    // The sequence number is part of the signed bytes, so changing it alone must break the
    // signature.
    item.seq = 2;
    EXPECT_FALSE(item.verify());
    ++checked;
  }
  // Without this count the test would pass even if the loop skipped every row.
  EXPECT_EQ(checked, 2);
}

TEST(MainlineItem, VerifiesOnlyWithinItsBounds) {
  const MainlineItem plain = MainlineItem::new_signed(signer, {}, 7, bytes_of("hello"));
  EXPECT_TRUE(plain.verify());
  EXPECT_TRUE(as_text(MainlineItem::signing_buffer({}, 7, plain.v)).starts_with("3:seqi7e1:v5:hello"));
  // The signed bytes are the entries of a dictionary without its opening d and closing e. The salt
  // comes first and is left out when empty, as in the line above, while an empty value is still
  // written as 0:.
  EXPECT_EQ(as_text(MainlineItem::signing_buffer(bytes_of("ab"), -3, {})), "4:salt2:ab3:seqi-3e1:v0:");

  const std::pair<std::size_t, std::size_t> sizes[] = {{1000, 64}, {1001, 0}, {0, 65}};
  // Signing does not refuse an oversized item, verifying does. The first pair sits exactly on both
  // limits, and the others exceed one each by a single byte.
  for (const auto& [value, salt] : sizes) {
    const MainlineItem item = MainlineItem::new_signed(signer, Bytes(salt, 's'), 1, Bytes(value, 'v'));
    EXPECT_EQ(item.verify(), value <= 1000 && salt <= 64) << value << " " << salt;
  }

  MainlineItem other_salt = plain;
  // The salt is part of both the signed bytes and the target, so changing it breaks the one and
  // moves the other.
  other_salt.salt = to_bytes(bytes_of("x"));
  EXPECT_FALSE(other_salt.verify());
  EXPECT_NE(other_salt.target(), plain.target());
  MainlineItem bad_key = plain;
  bad_key.k = IdentityKey{};
  EXPECT_FALSE(bad_key.verify());
}

TEST(MainlineItem, IsReadFromAGetAnswerOrAPutQueryOnlyWhenWhole) {
  const MainlineItem item = MainlineItem::new_signed(signer, bytes_of("route"), 5, bytes_of("sealed"));
  BencodeDict with_salt;
  // The flag decides whether the salt is written. A put query carries it, but a get answer does
  // not, so the reader has to supply the salt it asked with.
  item.write_into(with_salt, true);
  EXPECT_TRUE(with_salt.contains("salt"));
  BencodeDict answer;
  item.write_into(answer, false);
  EXPECT_FALSE(answer.contains("salt"));

  EXPECT_EQ(MainlineItem::from_get_answer(BencodeValue{answer}, item.k, item.salt), item);
  EXPECT_EQ(MainlineItem::from_put_query(BencodeValue{with_salt}), item);

  IdentityKey other_key = item.k;
  other_key[0] ^= 1;
  EXPECT_FALSE(MainlineItem::from_get_answer(BencodeValue{answer}, other_key, item.salt));

  for (const char* field : {"k", "seq", "sig", "v"}) {
    BencodeDict broken = with_salt;
    // An empty list has the wrong type for each of these fields, which makes the item unreadable
    // in both forms.
    broken.insert_or_assign(field, BencodeValue{BencodeList{}});
    EXPECT_FALSE(MainlineItem::from_put_query(BencodeValue{broken})) << field;
    EXPECT_FALSE(MainlineItem::from_get_answer(BencodeValue{broken}, item.k, item.salt)) << field;
  }
  BencodeDict short_sig = with_salt;
  // One byte short of a signature.
  short_sig.insert_or_assign("sig", BencodeValue{Bytes(63)});
  EXPECT_FALSE(MainlineItem::from_put_query(BencodeValue{short_sig}));

  BencodeDict odd_salt = with_salt;
  // Unlike the required fields, a salt of the wrong type is read as no salt. The item then fails
  // to verify, since it was signed under "route".
  odd_salt.insert_or_assign("salt", BencodeValue{std::int64_t{3}});
  const auto unsalted = MainlineItem::from_put_query(BencodeValue{odd_salt});
  ASSERT_TRUE(unsalted);
  EXPECT_TRUE(unsalted->salt.empty());
  EXPECT_FALSE(unsalted->verify());
}

TEST(Krpc, WritesMessagesWithSortedKeys) {
  const NodeId own = NodeId::from(bytes_of("abcdefghij0123456789")).value();
  // The number 0x6161 is written as two big-endian bytes, which are the letters aa.
  EXPECT_EQ(as_text(encode_query(0x6161, "ping", own, {})),
            "d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:v4:TV011:y1:qe");
  // Port 258 is 0x0102, the last two of the six address bytes. The literal is split there because
  // a 1 right after \x02 would be read as part of the escape.
  EXPECT_EQ(as_text(encode_response(bytes_of("xyz"), test::address("1.2.3.4:258"), own, {})),
            "d2:ip6:\x01\x02\x03\x04\x01\x02"
            "1:rd2:id20:abcdefghij0123456789e1:t3:xyz1:y1:re");
  EXPECT_EQ(as_text(encode_error(bytes_of("aa"), krpc_error::bad_token, "bad token")),
            "d1:eli203e9:bad tokene1:t2:aa1:y1:ee");

  const auto error = KrpcMessage::decode(encode_error(bytes_of("aa"), krpc_error::invalid, "invalid"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, 'e');
  EXPECT_EQ(error->error(), (std::pair<std::int64_t, std::string>{206, "invalid"}));
}

TEST(Krpc, ReadsOnlyWhatItCanTrust) {
  // A y of two letters, a y that is a number, and a list in place of the dictionary.
  EXPECT_FALSE(KrpcMessage::decode(bytes_of("d1:y2:qqe")));
  EXPECT_FALSE(KrpcMessage::decode(bytes_of("d1:yi1ee")));
  EXPECT_FALSE(KrpcMessage::decode(bytes_of("l1:ye")));

  // Only a two-byte t converts to a transaction number. With three bytes the message is still
  // read, it just has no number to match a query of ours.
  const auto three_byte_t = KrpcMessage::decode(bytes_of("d1:rd2:id20:abcdefghij0123456789e1:t3:abc1:y1:re"));
  ASSERT_TRUE(three_byte_t);
  EXPECT_FALSE(three_byte_t->transaction_id());
  EXPECT_TRUE(three_byte_t->sender_id());

  // One whole IPv4 node, one whose port is cut off, one whole IPv6 node and a partial one.
  const CompactNode v4{NodeId{{1}}, test::address("10.0.0.1:6881")};
  const CompactNode v6{NodeId{{2}}, test::address("[2001:db8::1]:6882")};
  Bytes nodes = compact_nodes(std::array{v4, v6});
  // Only the IPv4 node is written: 20 bytes of id, 4 of address and 2 of port. Growing to 50
  // leaves 24 bytes behind it, two short of a second node.
  ASSERT_EQ(nodes.size(), 26U);
  nodes.resize(50);
  // An IPv6 node takes 38 bytes, so the 37 that follow it are one short.
  const Bytes nodes6 = concat(v6.id, compact_address(v6.address), Bytes(37));
  BencodeDict results{
      {"id", BencodeValue{Bytes(20)}}, {"nodes", BencodeValue{nodes}}, {"nodes6", BencodeValue{nodes6}}};
  BencodeDict answer{{"ip", BencodeValue{compact_address(test::address("[::ffff:5.6.7.8]:9"))}},
                     {"r", BencodeValue{results}},
                     {"t", BencodeValue{to_bytes(big_endian(std::uint16_t{513}))}},
                     {"y", BencodeValue{to_bytes(bytes_of("r"))}}};
  const auto message = KrpcMessage::decode(bencode_encode(BencodeValue{answer}));
  ASSERT_TRUE(message);
  // 513 is 0x0201, sent as the bytes 02 01.
  EXPECT_EQ(message->transaction_id(), 513);
  EXPECT_EQ(message->reported_address(), test::address("5.6.7.8:9"));
  EXPECT_EQ(message->nodes(), (std::vector{v4, v6}));
  // A mapped IPv4 address is written in the 6-byte form, not the 18-byte one for IPv6. Seven bytes
  // fit neither.
  EXPECT_EQ(compact_address(test::address("[::ffff:5.6.7.8]:9")).size(), 6U);
  EXPECT_EQ(compact_address(v6.address).size(), 18U);
  EXPECT_FALSE(read_compact_address(Bytes(7)));
}

TEST(Krpc, ATokenHoldsForOneAddressAndPortOnly) {
  const auto secret = Secret<32>::from(Bytes(32, 9)).value();
  const SocketAddress requester = test::address("192.0.2.7:6881");
  const Token token = write_token(secret, requester);
  EXPECT_TRUE(token_verifies(secret, requester, token));
  EXPECT_FALSE(token_verifies(secret, test::address("192.0.2.7:6882"), token));
  EXPECT_FALSE(token_verifies(Secret<32>::from(Bytes(32, 8)).value(), requester, token));
  // A token cut short is refused even though all the bytes that remain are right.
  EXPECT_FALSE(token_verifies(secret, requester, ByteView{token}.first(7)));
}

}  // namespace
}  // namespace tvq::mainline
