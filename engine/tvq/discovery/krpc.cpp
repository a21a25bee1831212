/*
 * Translates between KRPC datagrams and the values a node works with: compact addresses and node
 * lists, write tokens, signed items, and whole queries, responses and errors. Incoming bytes go
 * through KrpcMessage::decode, which checks only the outer shape; the accessors then look up
 * fields on demand and report an absent or mistyped one as nothing. An item read from a message is
 * not yet verified, so whoever reads it must call verify before relying on it.
 */
#include "tvq/discovery/krpc.hpp"

#include <charconv>

namespace tvq::mainline {
namespace {

Bytes text(std::string_view value) { return to_bytes(bytes_of(value)); }

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace

Bytes compact_address(const SocketAddress& address) {
  return concat(address.ip.unmapped().bytes(), big_endian(address.port));
}

std::optional<SocketAddress> read_compact_address(ByteView bytes) {
  // Four or sixteen address bytes, plus two for the port.
  if (bytes.size() != 6 && bytes.size() != 18) return std::nullopt;
  const auto ip = IpAddress::from(bytes.first(bytes.size() - 2));
  if (!ip) return std::nullopt;
  // Unmapping makes an IPv4-mapped address in the 18-byte form equal to the same address in the
  // 6-byte form.
  return SocketAddress{ip->unmapped(), load_big_endian<std::uint16_t>(bytes.last(2))};
}

Bytes compact_nodes(std::span<const CompactNode> nodes) {
  Bytes out;
  for (const CompactNode& node : nodes) {
    // The reader steps through the list 26 bytes at a time, so one longer entry would shift all
    // that follow.
    if (!node.address.ip.unmapped().is_v4()) continue;
    append(out, node.id);
    append(out, compact_address(node.address));
  }
  return out;
}

std::vector<CompactNode> read_compact_nodes(ByteView bytes, bool v6) {
  // 20 id bytes, then a compact address of 18 or 6 bytes. With 26-byte entries, 60 bytes give two
  // nodes and the last 8 bytes are left over.
  const std::size_t entry = v6 ? 38 : 26;
  std::vector<CompactNode> nodes;
  for (std::size_t at = 0; at + entry <= bytes.size(); at += entry) {
    const ByteView chunk = bytes.subspan(at, entry);
    if (const auto address = read_compact_address(chunk.subspan(20))) {
      nodes.push_back({NodeId::from_prefix(chunk), *address});
    }
  }
  return nodes;
}

// Nothing is stored per requester: the token is recomputed when it comes back, so it no longer
// verifies once the secret, the address or the port has changed.
Token write_token(const Secret<32>& secret, const SocketAddress& requester) {
  return crypto::blake3_keyed<Token>(secret, compact_address(requester));
}

bool token_verifies(const Secret<32>& secret, const SocketAddress& requester, ByteView presented) {
  return presented.size() == Token::size() && crypto::ct_eq(write_token(secret, requester), presented);
}

// The size limits are not checked here but in verify, so an oversized item can be signed and still
// fail there.
MainlineItem MainlineItem::new_signed(const crypto::SigningKey& key, ByteView salt, std::int64_t seq, ByteView value) {
  MainlineItem item{key.public_key(), to_bytes(salt), seq, to_bytes(value), {}};
  item.sig = key.sign(signing_buffer(salt, seq, value));
  return item;
}

// The salt is part of the hash, so one key can hold several items, each under its own target.
NodeId MainlineItem::target(const IdentityKey& k, ByteView salt) { return crypto::sha1(concat(k, salt)); }

// Signer and verifier must build the same bytes. Salt "foo", seq 1 and value "Hello" give
// 4:salt3:foo3:seqi1e1:v5:Hello; with an empty salt the text starts at 3:seq.
Bytes MainlineItem::signing_buffer(ByteView salt, std::int64_t seq, ByteView value) {
  Bytes out;
  if (!salt.empty()) append(out, concat(bytes_of("4:salt" + decimal(std::ssize(salt)) + ":"), salt));
  append(out, bytes_of("3:seqi" + decimal(seq) + "e1:v"));
  bencode_write(BencodeValue{to_bytes(value)}, out);
  return out;
}

bool MainlineItem::verify() const {
  if (v.size() > max_value || salt.size() > max_salt) return false;
  return crypto::ed25519_verify(k, signing_buffer(salt, seq, v), sig);
}

std::optional<MainlineItem> MainlineItem::from_get_answer(const BencodeValue& results, const IdentityKey& wanted,
                                                          ByteView salt) {
  const auto* v = results.find<Bytes>("v");
  const auto* k = results.find<Bytes>("k");
  const auto* sig = results.find<Bytes>("sig");
  const auto* seq = results.find<std::int64_t>("seq");
  if (!v || !k || !sig || !seq || !same_bytes(*k, wanted)) return std::nullopt;
  const auto signature = Signature::from(*sig);
  if (!signature) return std::nullopt;
  return MainlineItem{wanted, to_bytes(salt), *seq, *v, *signature};
}

std::optional<MainlineItem> MainlineItem::from_put_query(const BencodeValue& arguments) {
  const auto* v = arguments.find<Bytes>("v");
  const auto* k = arguments.find<Bytes>("k");
  const auto* sig = arguments.find<Bytes>("sig");
  const auto* seq = arguments.find<std::int64_t>("seq");
  if (!v || !k || !sig || !seq) return std::nullopt;
  // The key comes from the message itself, so a good signature shows only that the item belongs to
  // that key; the target derived from it decides where the item is stored.
  const auto key = IdentityKey::from(*k);
  const auto signature = Signature::from(*sig);
  if (!key || !signature) return std::nullopt;
  const auto* salt = arguments.find<Bytes>("salt");
  return MainlineItem{*key, salt ? *salt : Bytes{}, *seq, *v, *signature};
}

void MainlineItem::write_into(BencodeDict& out, bool with_salt) const {
  out.insert_or_assign("k", BencodeValue{to_bytes(k)});
  out.insert_or_assign("seq", BencodeValue{seq});
  out.insert_or_assign("sig", BencodeValue{to_bytes(sig)});
  out.insert_or_assign("v", BencodeValue{v});
  // The asker of a get reads the answer with its own salt, so the salt is needed only in a put.
  if (with_salt && !salt.empty()) out.insert_or_assign("salt", BencodeValue{salt});
}

std::optional<KrpcMessage> KrpcMessage::decode(ByteView bytes) {
  auto decoded = bencode_decode(bytes);
  if (!decoded || !std::holds_alternative<BencodeDict>(decoded->value.value)) return std::nullopt;
  const auto* y = decoded->value.find<Bytes>("y");
  if (!y || y->size() != 1) return std::nullopt;
  // Pointers and views returned by the accessors lead into this dictionary and last only as long
  // as the message.
  return KrpcMessage{static_cast<char>(y->front()), std::move(decoded->value)};
}

std::optional<std::uint16_t> KrpcMessage::transaction_id() const {
  const Bytes* t = transaction();
  // encode_query writes two bytes, so an answer with any other length cannot belong to one of our
  // queries.
  if (!t || t->size() != 2) return std::nullopt;
  return load_big_endian<std::uint16_t>(*t);
}

std::optional<std::string_view> KrpcMessage::method() const {
  const auto* q = message.find<Bytes>("q");
  if (!q) return std::nullopt;
  return text_of(*q);
}

const BencodeValue* KrpcMessage::body() const {
  // An error is looked up under "r" as well, so one without that entry has no body and no sender
  // id.
  const BencodeValue* found = message.entry(kind == 'q' ? "a" : "r");
  return found && std::holds_alternative<BencodeDict>(found->value) ? found : nullptr;
}

std::optional<NodeId> KrpcMessage::sender_id() const {
  const BencodeValue* dict = body();
  const auto* id = dict ? dict->find<Bytes>("id") : nullptr;
  return id ? NodeId::from(*id) : std::nullopt;
}

std::optional<SocketAddress> KrpcMessage::reported_address() const {
  const auto* ip = message.find<Bytes>("ip");
  return ip ? read_compact_address(*ip) : std::nullopt;
}

std::vector<CompactNode> KrpcMessage::nodes() const {
  std::vector<CompactNode> nodes;
  const BencodeValue* dict = body();
  if (!dict) return nodes;
  if (const auto* v4 = dict->find<Bytes>("nodes")) nodes = read_compact_nodes(*v4, false);
  if (const auto* v6 = dict->find<Bytes>("nodes6"))
    std::ranges::move(read_compact_nodes(*v6, true), std::back_inserter(nodes));
  return nodes;
}

std::optional<std::pair<std::int64_t, std::string>> KrpcMessage::error() const {
  const auto* e = message.find<BencodeList>("e");
  // Entries after the second are tolerated and ignored.
  if (!e || e->size() < 2) return std::nullopt;
  const auto* code = std::get_if<std::int64_t>(&(*e)[0].value);
  const auto* what = std::get_if<Bytes>(&(*e)[1].value);
  if (!code || !what) return std::nullopt;
  return std::pair{*code, std::string{text_of(*what)}};
}

Bytes encode_query(std::uint16_t transaction, std::string_view method, const NodeId& own, BencodeDict arguments) {
  // Replaces any "id" that the caller put among the arguments.
  arguments.insert_or_assign("id", BencodeValue{to_bytes(own)});
  BencodeDict query;
  query.emplace("a", BencodeValue{std::move(arguments)});
  query.emplace("q", BencodeValue{text(method)});
  query.emplace("t", BencodeValue{to_bytes(big_endian(transaction))});
  query.emplace("v", BencodeValue{text(client_version)});
  query.emplace("y", BencodeValue{text("q")});
  return bencode_encode(BencodeValue{std::move(query)});
}

Bytes encode_response(ByteView transaction, const SocketAddress& requester, const NodeId& own, BencodeDict results) {
  results.insert_or_assign("id", BencodeValue{to_bytes(own)});
  BencodeDict response;
  // Stands beside "r", not in it, which is where reported_address looks on the other side.
  response.emplace("ip", BencodeValue{compact_address(requester)});
  response.emplace("r", BencodeValue{std::move(results)});
  // Echoed as received, whatever its length, since it means something only to the requester.
  response.emplace("t", BencodeValue{to_bytes(transaction)});
  response.emplace("y", BencodeValue{text("r")});
  return bencode_encode(BencodeValue{std::move(response)});
}

Bytes encode_error(ByteView transaction, std::int64_t code, std::string_view message) {
  BencodeDict error;
  error.emplace("e", BencodeValue{BencodeList{BencodeValue{code}, BencodeValue{text(message)}}});
  error.emplace("t", BencodeValue{to_bytes(transaction)});
  error.emplace("y", BencodeValue{text("e")});
  return bencode_encode(BencodeValue{std::move(error)});
}

}  // namespace tvq::mainline
