#pragma once

#include <string>
#include <vector>

#include "tvq/discovery/bencode.hpp"
#include "tvq/foundation/address.hpp"
#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/secret.hpp"

namespace tvq::mainline {

/// Node ids, info hashes and item targets of the Mainline DHT.
using NodeId = crypto::Sha1Digest;

/// An IPv4 (or IPv4-mapped) address as 4 bytes, any other IPv6 address as 16, then the port: 6 or 18 bytes.
[[nodiscard]] Bytes compact_address(const SocketAddress& address);
/// Nothing unless the input is exactly 6 or 18 bytes.
[[nodiscard]] std::optional<SocketAddress> read_compact_address(ByteView bytes);

struct CompactNode {
  NodeId id;
  SocketAddress address;

  friend bool operator==(const CompactNode&, const CompactNode&) = default;
};

/// 26-byte entries of the IPv4 nodes; others are left out.
[[nodiscard]] Bytes compact_nodes(std::span<const CompactNode> nodes);
/// The whole 26-byte ("nodes") or 38-byte ("nodes6") chunks; a trailing partial chunk is ignored.
[[nodiscard]] std::vector<CompactNode> read_compact_nodes(ByteView bytes, bool v6);

/// The write token for a requester: keyed by the node's secret, bound to its address and port.
using Token = FixedBytes<8, struct MainlineTokenTag>;
[[nodiscard]] Token write_token(const Secret<32>& secret, const SocketAddress& requester);
[[nodiscard]] bool token_verifies(const Secret<32>& secret, const SocketAddress& requester, ByteView presented);

/// A signed mutable item. `v` is the content of the value, which goes on the wire as a byte string.
struct MainlineItem {
  static constexpr std::size_t max_value = 1000;
  static constexpr std::size_t max_salt = 64;

  IdentityKey k;
  Bytes salt;
  std::int64_t seq = 0;
  Bytes v;
  Signature sig;

  [[nodiscard]] static MainlineItem new_signed(const crypto::SigningKey& key, ByteView salt, std::int64_t seq,
                                               ByteView value);
  [[nodiscard]] static NodeId target(const IdentityKey& k, ByteView salt);
  [[nodiscard]] NodeId target() const { return target(k, salt); }
  [[nodiscard]] static Bytes signing_buffer(ByteView salt, std::int64_t seq, ByteView value);
  [[nodiscard]] bool verify() const;

  /// From a "get" answer: the salt is the lookup's, and "k" must be the key wanted.
  [[nodiscard]] static std::optional<MainlineItem> from_get_answer(const BencodeValue& results,
                                                                   const IdentityKey& wanted, ByteView salt);
  /// From the arguments of a "put" query; a salt that is absent or not a byte string counts as empty.
  [[nodiscard]] static std::optional<MainlineItem> from_put_query(const BencodeValue& arguments);

  /// "k", "seq", "sig", "v", and "salt" only when it is not empty, into a dictionary of arguments or results.
  void write_into(BencodeDict& out, bool with_salt) const;

  friend bool operator==(const MainlineItem&, const MainlineItem&) = default;
};

inline constexpr std::string_view client_version = "TV01";

/// A decoded message: a dictionary whose "y" is one byte. Everything else is read as needed.
struct KrpcMessage {
  char kind = 0;  ///< 'q', 'r' or 'e' (or any other byte, which nobody acts on)
  BencodeValue message;

  [[nodiscard]] static std::optional<KrpcMessage> decode(ByteView bytes);

  /// "t" when it is a byte string.
  [[nodiscard]] const Bytes* transaction() const { return message.find<Bytes>("t"); }
  /// The 2-byte "t" of an answer to one of our queries.
  [[nodiscard]] std::optional<std::uint16_t> transaction_id() const;
  [[nodiscard]] std::optional<std::string_view> method() const;
  /// "a" of a query or "r" of a response, when it is a dictionary.
  [[nodiscard]] const BencodeValue* body() const;
  /// The 20-byte "id" in the body.
  [[nodiscard]] std::optional<NodeId> sender_id() const;
  /// The top-level "ip": where the responder saw us.
  [[nodiscard]] std::optional<SocketAddress> reported_address() const;
  /// Every node of "nodes" and "nodes6" in the body.
  [[nodiscard]] std::vector<CompactNode> nodes() const;
  [[nodiscard]] std::optional<std::pair<std::int64_t, std::string>> error() const;
};

[[nodiscard]] Bytes encode_query(std::uint16_t transaction, std::string_view method, const NodeId& own,
                                 BencodeDict arguments);
[[nodiscard]] Bytes encode_response(ByteView transaction, const SocketAddress& requester, const NodeId& own,
                                    BencodeDict results);
[[nodiscard]] Bytes encode_error(ByteView transaction, std::int64_t code, std::string_view text);

namespace krpc_error {
inline constexpr std::int64_t bad_token = 203;
inline constexpr std::int64_t invalid = 206;
}  // namespace krpc_error

}  // namespace tvq::mainline
