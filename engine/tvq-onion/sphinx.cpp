#include "tvq-onion/sphinx.hpp"

#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

using Mac = FixedBytes<16, struct MacTag>;
using Kind = SphinxDestination::Kind;

constexpr std::size_t slot_size = 64;
constexpr std::size_t beta_size = sphinx::max_hops * slot_size;
static_assert(sphinx::Header::size() == DhPublicKey::size() + beta_size + Mac::size());

constexpr std::size_t delay_offset = 1;
constexpr std::size_t target_offset = 5;
constexpr std::size_t mac_offset = slot_size - Mac::size();
constexpr std::uint8_t forward_command = 1;

constexpr std::array<std::uint8_t, sphinx::Payload::size() - sphinx::Data::size()> integrity_block{};

Mac mac_of(const HopKeys& keys, ByteView beta) { return crypto::blake3_keyed<Mac>(keys.mu, beta); }

Bytes encode_slot(std::uint8_t command, std::uint32_t delay_ms, ByteView target, const Mac& next_gamma) {
  Bytes slot = WireWriter{slot_size}.u8(command).u32(delay_ms).raw(target).take();
  slot.resize(mac_offset);
  append(slot, next_gamma);
  return slot;
}

OnionResult<DhPublicKey> blind(const Secret<32>& factor, const DhPublicKey& alpha) {
  TVQ_TRY(blinded, onion_dh(factor, alpha));
  return DhPublicKey::from_prefix(blinded);
}

/// The keys that each hop will derive from the alpha that reaches it.
OnionResult<std::vector<HopKeys>> agree_with_hops(std::span<const SphinxHop> hops, const Secret<32>& ephemeral,
                                                  DhPublicKey alpha) {
  std::vector<HopKeys> keys;
  std::vector<Secret<32>> factors;
  for (const SphinxHop& hop : hops) {
    if (!factors.empty()) TVQ_ASSIGN(alpha, blind(factors.back(), alpha));
    TVQ_TRY(shared, onion_dh(ephemeral, hop.key));
    for (const Secret<32>& factor : factors) {
      auto point = DhPublicKey::from_prefix(shared);
      const OnionResult<Secret<32>> blinded = onion_dh(factor, point);
      crypto::wipe(point);
      TVQ_ASSIGN(shared, blinded);
    }
    factors.push_back(blinding_factor(alpha, shared));
    keys.push_back(derive_hop_keys(shared));
  }
  return keys;
}

/// Each hop shifts beta by a slot and pads it with keystream. This is what they will have appended, by the last hop.
Bytes make_filler(std::span<const HopKeys> forwarding_hops) {
  Bytes filler;
  for (const HopKeys& keys : forwarding_hops) {
    const std::size_t position = beta_size - filler.size();
    filler.resize(filler.size() + slot_size);
    keystream_xor(keys.rho, position, filler);
  }
  return filler;
}

}  // namespace

OnionResult<sphinx::Payload> sphinx::wrap_payload(ByteView data, RandomSource& random) {
  if (data.size() > Data::size()) return std::unexpected(OnionError::TooLong);
  return Payload::from_prefix(concat(integrity_block, data, random.bytes(Data::size() - data.size())));
}

OnionResult<sphinx::Data> sphinx::unwrap_payload(const Payload& payload) {
  const ByteView bytes = payload;
  if (!crypto::ct_eq(bytes.first(integrity_block.size()), integrity_block)) {
    return std::unexpected(OnionError::BadPayload);
  }
  return Data::from_prefix(bytes.subspan(integrity_block.size()));
}

SphinxPacket sphinx::join(const Header& header, const Payload& payload) {
  return SphinxPacket::from_prefix(concat(header, payload));
}

bool ReplayFilter::insert(const ReplayTag& tag) {
  if (current_.contains(tag) || previous_.contains(tag)) return false;
  if (current_.size() >= capacity_) previous_ = std::exchange(current_, {});
  current_.insert(tag);
  return true;
}

OnionResult<SphinxHeader> build_sphinx_header(std::span<const SphinxHop> hops, const SphinxDestination& destination,
                                              RandomSource& random) {
  if (hops.empty() || hops.size() > sphinx::max_hops) return std::unexpected(OnionError::Malformed);
  const Secret<32> ephemeral = random.bytes32();
  const DhPublicKey alpha = crypto::x25519_public(ephemeral);
  TVQ_TRY(keys, agree_with_hops(hops, ephemeral, alpha));

  // The unused slots are random: zeros would tell the last hop how long the path was.
  const std::size_t last = hops.size() - 1;
  Bytes beta = concat(encode_slot(std::to_underlying(destination.kind), hops[last].delay_ms, destination.reply, {}),
                      random.bytes(beta_size - hops.size() * slot_size));
  keystream_xor(keys[last].rho, 0, beta);
  append(beta, make_filler(std::span{keys}.first(last)));

  for (std::size_t next = last; next > 0; --next) {
    beta = concat(encode_slot(forward_command, hops[next - 1].delay_ms, hops[next].id, mac_of(keys[next], beta)),
                  ByteView{beta}.first(beta_size - slot_size));
    keystream_xor(keys[next - 1].rho, 0, beta);
  }
  const auto header = sphinx::Header::from_prefix(concat(alpha, beta, mac_of(keys.front(), beta)));
  return SphinxHeader{header, std::move(keys)};
}

OnionResult<SphinxPacket> build_sphinx_packet(std::span<const SphinxHop> hops, const SphinxDestination& destination,
                                              ByteView data, RandomSource& random) {
  TVQ_TRY(payload, sphinx::wrap_payload(data, random));
  if (destination.kind == Kind::Reply) return std::unexpected(OnionError::Malformed);
  TVQ_TRY(header, build_sphinx_header(hops, destination, random));
  for (auto keys = header.keys.rbegin(); keys != header.keys.rend(); ++keys) lioness_encrypt(keys->pi, payload);
  return sphinx::join(header.bytes, payload);
}

OnionResult<PeelResult> peel_sphinx_layer(crypto::KeyView node_secret, ByteView packet, ReplayFilter& replays) {
  if (packet.size() != SphinxPacket::size()) return std::unexpected(OnionError::Malformed);
  const auto alpha = DhPublicKey::from_prefix(packet);
  const ByteView beta = packet.subspan(alpha.size(), beta_size);
  const ByteView gamma = packet.subspan(alpha.size() + beta_size, Mac::size());

  TVQ_TRY(shared, onion_dh(node_secret, alpha));
  const HopKeys keys = derive_hop_keys(shared);
  if (!crypto::ct_eq(gamma, mac_of(keys, beta))) return std::unexpected(OnionError::BadMac);
  if (!replays.insert(keys.tag)) return std::unexpected(OnionError::Replay);

  std::array<std::uint8_t, slot_size + beta_size> routing{};
  std::ranges::copy(beta, routing.begin());
  keystream_xor(keys.rho, 0, routing);
  const ByteView slot = ByteView{routing}.first(slot_size);
  auto payload = sphinx::Payload::from_prefix(packet.subspan(sphinx::Header::size()));
  lioness_decrypt(keys.pi, payload);

  switch (slot.front()) {
    case forward_command: {
      TVQ_TRY(next_alpha, blind(blinding_factor(alpha, shared), alpha));
      const Bytes next = concat(next_alpha, ByteView{routing}.subspan(slot_size), slot.subspan(mac_offset), payload);
      return peeled::Forward{{OnionNodeId::from_prefix(slot.subspan(target_offset)), SphinxPacket::from_prefix(next)},
                             load_big_endian<std::uint32_t>(slot.subspan(delay_offset))};
    }
    case std::to_underlying(Kind::Deliver): {
      TVQ_TRY(data, sphinx::unwrap_payload(payload));
      return peeled::Deliver{data};
    }
    case std::to_underlying(Kind::Reply):
      return peeled::Reply{ReplyId::from_prefix(slot.subspan(target_offset)), payload};
    case std::to_underlying(Kind::Drop):
      return peeled::Drop{};
    default:
      return std::unexpected(OnionError::Malformed);
  }
}

}  // namespace tvq
