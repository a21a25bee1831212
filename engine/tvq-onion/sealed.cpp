#include "tvq-onion/sealed.hpp"

namespace tvq {
namespace {

using crypto::AeadKey;

constexpr std::size_t sealed_sender_size = DhPublicKey::size() + crypto::tag_size;

/// Every key here seals one message.
constexpr crypto::Nonce only_nonce{};

/// The two steps of the key schedule: the first hides the sender, the second proves who it is.
class EnvelopeKeys {
 public:
  EnvelopeKeys(const DhPublicKey& ephemeral, const DhPublicKey& recipient, const Secret<32>& ephemeral_shared)
      : keys_(crypto::hkdf64(concat(ephemeral, recipient), ephemeral_shared, "tvq-onion/v1/ss1")) {}

  [[nodiscard]] AeadKey for_sender() const { return AeadKey::chacha20_poly1305(keys_.slice<0, 32>()); }

  [[nodiscard]] AeadKey for_body(ByteView sealed_sender, const Secret<32>& static_shared) const {
    const auto salt = concat<SecretBytes>(keys_.slice<32, 32>(), sealed_sender);
    return AeadKey::chacha20_poly1305(crypto::hkdf32(salt, static_shared, "tvq-onion/v1/ss2"));
  }

 private:
  Secret<64> keys_;
};

std::optional<ByteView> sealed_part(ByteView envelope) {
  WireReader in{envelope};
  TVQ_TRY(length, in.u16());
  if (length < sealed::min_length) return std::nullopt;
  TVQ_TRY(part, in.raw(length));
  return part;
}

OnionResult<OpenedEnvelope> read_body(const DhPublicKey& sender, ByteView body) {
  constexpr std::unexpected malformed{OnionError::Malformed};
  WireReader in{body};
  TVQ_TRY_OR(flag, malformed, in.u8());
  if (flag > 1) return malformed;
  if (flag == 0) return OpenedEnvelope{sender, to_bytes(in.rest()), std::nullopt};
  TVQ_TRY_OR(surb, malformed, Surb::decode(in));
  return OpenedEnvelope{sender, to_bytes(in.rest()), surb};
}

}  // namespace

OnionResult<SealedEnvelope> seal_envelope(crypto::KeyView sender_secret, const DhPublicKey& recipient,
                                          const std::optional<Surb>& surb, ByteView message, RandomSource& random) {
  if (message.size() > (surb ? sealed::max_message_with_surb : sealed::max_message)) {
    return std::unexpected(OnionError::TooLong);
  }
  const Secret<32> ephemeral_secret = random.bytes32();
  const DhPublicKey ephemeral = crypto::x25519_public(ephemeral_secret);
  TVQ_TRY(ephemeral_shared, onion_dh(ephemeral_secret, recipient));
  TVQ_TRY(static_shared, onion_dh(sender_secret, recipient));
  const EnvelopeKeys keys{ephemeral, recipient, ephemeral_shared};

  SecretWriter body;
  body.u8(surb ? 1 : 0);
  if (surb) surb->encode(body);
  body.raw(message);

  const Bytes sender = keys.for_sender().seal(only_nonce, ephemeral, crypto::x25519_public(sender_secret));
  const Bytes part =
      concat(ephemeral, sender, keys.for_body(sender, static_shared).seal(only_nonce, sender, body.view()));
  WireWriter out{SealedEnvelope::size()};
  out.u16(static_cast<std::uint16_t>(part.size())).raw(part);
  out.raw(random.bytes(SealedEnvelope::size() - out.size()));
  return SealedEnvelope::from_prefix(out.view());
}

OnionResult<OpenedEnvelope> open_sealed_envelope(crypto::KeyView own_secret, ByteView envelope) {
  constexpr std::unexpected forged{OnionError::AeadFailure};
  TVQ_TRY_OR(part, std::unexpected(OnionError::Malformed), sealed_part(envelope));
  const auto ephemeral = DhPublicKey::from_prefix(part);
  const ByteView sealed_sender = part.subspan(ephemeral.size(), sealed_sender_size);
  const ByteView sealed_body = part.subspan(ephemeral.size() + sealed_sender_size);

  TVQ_TRY(ephemeral_shared, onion_dh(own_secret, ephemeral));
  const EnvelopeKeys keys{ephemeral, crypto::x25519_public(own_secret), ephemeral_shared};
  TVQ_TRY_OR(sender_bytes, forged, keys.for_sender().open(only_nonce, ephemeral, sealed_sender));
  const auto sender = DhPublicKey::from_prefix(sender_bytes);

  TVQ_TRY(static_shared, onion_dh(own_secret, sender));
  const AeadKey body_key = keys.for_body(sealed_sender, static_shared);
  TVQ_TRY_OR(body, forged, body_key.open<SecretBytes>(only_nonce, sealed_sender, sealed_body));
  return read_body(sender, body);
}

}  // namespace tvq
