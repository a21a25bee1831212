#include "tvq-onion/surb.hpp"

namespace tvq {
namespace {

LionessKey payload_key(const Secret<32>& reply_key) {
  return crypto::hkdf<LionessKey>("tvq-onion/v1/surb", reply_key, "lioness");
}

}  // namespace

OnionResult<std::pair<Surb, SurbSecrets>> Surb::create(std::span<const SphinxHop> path, RandomSource& random) {
  SurbSecrets secrets{.id = random.draw<ReplyId>()};
  TVQ_TRY(built, build_sphinx_header(path, {SphinxDestination::Kind::Reply, secrets.id}, random));
  secrets.reply_key = random.bytes32();
  for (const HopKeys& keys : built.keys) secrets.pi_keys.push_back(keys.pi);
  const Surb block{path.front().id, built.bytes, secrets.reply_key};
  return std::pair{block, std::move(secrets)};
}

OnionResult<OnionDatagram> Surb::reply(ByteView data, RandomSource& random) const {
  TVQ_TRY(payload, sphinx::wrap_payload(data, random));
  lioness_encrypt(payload_key(reply_key), payload);
  return OnionDatagram{first_hop, sphinx::join(header, payload)};
}

void Surb::encode(SecretWriter& out) const { out.raw(first_hop).raw(header).raw(reply_key); }

Decoded<Surb> Surb::decode(WireReader& in) {
  Surb block;
  TVQ_ASSIGN(block.first_hop, in.fixed<OnionNodeId>());
  TVQ_ASSIGN(block.header, in.fixed<sphinx::Header>());
  TVQ_ASSIGN(block.reply_key, in.fixed<Secret<32>>());
  return block;
}

OnionResult<sphinx::Data> open_surb_reply(std::map<ReplyId, SurbSecrets>& issued, peeled::Reply reply) {
  const auto entry = issued.extract(reply.id);
  if (!entry) return std::unexpected(OnionError::UnknownReply);
  const SurbSecrets& secrets = entry.mapped();

  // Every hop took off a layer that was never put on.
  for (auto pi = secrets.pi_keys.rbegin(); pi != secrets.pi_keys.rend(); ++pi) lioness_encrypt(*pi, reply.payload);
  lioness_decrypt(payload_key(secrets.reply_key), reply.payload);
  return sphinx::unwrap_payload(reply.payload);
}

}  // namespace tvq
