/*
 * Carries a drop from offer to finished file, for both sides. The sender's `create` makes an
 * offer, `on_offer` lets it wait, `accept_offer` derives a key and answers, and `on_accept`
 * derives the same key from that answer. Then `seal_chunk` makes what `receive_chunk` opens, and
 * the caller reports each stored chunk through `note_written`. Time comes in as an argument, and
 * expired state goes when `prune` runs.
 */
#include "tvq-mesh/drop.hpp"

#include <fmt/core.h>

#include "tvq-mesh/clean_text.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::mesh {
namespace {

constexpr std::string_view offer_magic = "TVD1";
constexpr std::string_view accept_magic = "TVA1";

constexpr std::size_t max_sender_name = 40;
constexpr std::size_t max_file_name = 120;
constexpr std::size_t max_media_type = 60;

constexpr Micros offer_lifetime = 60s;
constexpr std::size_t max_pending_offers = 5;
constexpr Micros rate_window = 60s;
constexpr std::size_t max_offers_in_window = 3;
constexpr Micros max_standstill = 600s;

// Both creating and decoding an offer pass through here, so an accepted size lies between 1 and
// `max_size`, which makes at most 65,536 chunks.
std::optional<DropFile> cleaned(DropFile file) {
  if (file.size == 0 || file.size > DropFile::max_size) return std::nullopt;
  file.sender_name = clean_text(file.sender_name, max_sender_name);
  file.file_name = clean_text(file.file_name, max_file_name);
  file.media_type = clean_text(file.media_type, max_media_type);
  return file;
}

std::optional<std::string> read_text(WireReader& in) {
  TVQ_TRY(length, in.u8());
  TVQ_TRY(bytes, in.raw(length));
  if (!text::is_utf8(bytes)) return std::nullopt;
  return std::string{text_of(bytes)};
}

struct Agreement {
  crypto::AeadKey key;
  std::string code;
};

// Both sides must pass the same offer id and public keys, in this order, or they end up with
// different keys and codes.
Agreement agree(const Secret<32>& shared, const DropOffer& offer, const DhPublicKey& receiver_key) {
  const auto key =
      crypto::blake3_keyed<Secret<32>>(shared, "tvq-mesh/v1/drop", offer.id, offer.sender_key, receiver_key);
  // The code is the last four decimal digits of a 16-bit number, with leading zeros: 12,345 gives
  // 2345, and 7 gives 0007.
  const auto number = load_big_endian<std::uint16_t>(crypto::blake3_keyed(key, "tvq-mesh/v1/drop-sas"));
  return {crypto::AeadKey::chacha20_poly1305(key), fmt::format("{:04}", number % 10'000)};
}

}  // namespace

// Rounds up: 40,000 bytes make two chunks, of 32,768 and 7,232 bytes.
std::uint32_t DropFile::chunk_count() const { return static_cast<std::uint32_t>((size + chunk_size - 1) / chunk_size); }

std::size_t DropFile::chunk_length(std::uint32_t index) const {
  // The index is tested first, since the unsigned subtraction would wrap for an offset past the
  // end.
  return index < chunk_count() ? std::min(size - chunk_offset(index), chunk_size) : 0;
}

Bytes DropOffer::encode() const {
  WireWriter out;
  out.raw(offer_magic).raw(id).raw(sender_key).u64(file.size).u64(time_ms);
  for (const std::string* whole : {&file.sender_name, &file.file_name, &file.media_type}) {
    // The length goes into one byte, so a text is cut to 255 bytes.
    const std::string_view clipped = text::clip_bytes(*whole, UINT8_MAX);
    out.u8(static_cast<std::uint8_t>(clipped.size())).raw(clipped);
  }
  return out.take();
}

std::optional<DropOffer> DropOffer::decode(ByteView bytes) {
  WireReader in{bytes};
  DropOffer offer;
  DropFile file;
  TVQ_CHECK(in.expect(offer_magic));
  TVQ_ASSIGN(offer.id, in.fixed<DropId>());
  TVQ_ASSIGN(offer.sender_key, in.fixed<DhPublicKey>());
  TVQ_ASSIGN(file.size, in.u64());
  TVQ_ASSIGN(offer.time_ms, in.u64());
  TVQ_ASSIGN(file.sender_name, read_text(in));
  TVQ_ASSIGN(file.file_name, read_text(in));
  TVQ_ASSIGN(file.media_type, read_text(in));
  TVQ_ASSIGN(offer.file, cleaned(std::move(file)));
  return offer;
}

Bytes DropAccept::encode() const { return concat(accept_magic, id, receiver_key); }

std::optional<DropAccept> DropAccept::decode(ByteView bytes) {
  WireReader in{bytes};
  DropAccept accept;
  TVQ_CHECK(in.expect(accept_magic));
  TVQ_ASSIGN(accept.id, in.fixed<DropId>());
  TVQ_ASSIGN(accept.receiver_key, in.fixed<DhPublicKey>());
  return accept;
}

std::optional<OutgoingDrop> OutgoingDrop::create(DropFile file, Instant now, RandomSource& random) {
  TVQ_TRY(clean, cleaned(std::move(file)));
  const Secret<32> secret = random.bytes32();
  return OutgoingDrop{{random.draw<DropId>(), crypto::x25519_public(secret), unix_millis(now), std::move(clean)},
                      secret};
}

std::optional<std::string> OutgoingDrop::on_accept(ByteView message) {
  TVQ_TRY(accept, DropAccept::decode(message));
  // A second acceptance must not replace the key: chunks may already be sealed under the first.
  if (accept.id != offer_.id || is_accepted()) return std::nullopt;
  TVQ_TRY(shared, crypto::x25519_shared(secret_, accept.receiver_key));
  Agreement agreement = agree(shared, offer_, accept.receiver_key);
  key_ = std::move(agreement.key);
  secret_ = {};
  return std::move(agreement.code);
}

std::expected<Bytes, OutgoingDrop::Refusal> OutgoingDrop::seal_chunk(std::uint32_t index, ByteView data) {
  if (!key_) return std::unexpected(Refusal::NotAccepted);
  if (index >= offer_.file.chunk_count()) return std::unexpected(Refusal::OutOfRange);
  if (data.size() != offer_.file.chunk_length(index)) return std::unexpected(Refusal::FileChanged);
  const Hash digest = crypto::blake3(data);
  // `try_emplace` keeps the first digest, so the same data may be sealed again while other data is
  // refused. Two different chunks under one key and nonce would break the cipher's secrecy.
  if (sealed_.try_emplace(index, digest).first->second != digest) return std::unexpected(Refusal::FileChanged);
  return concat(big_endian(index), crypto::aead_seal(*key_, index, offer_.id, data));
}

OfferVerdict NearbyDrops::on_offer(ByteView message, const DropPeer& peer, Instant now) {
  if (!enabled_) return OfferVerdict::Busy;
  TVQ_TRY_OR(offer, OfferVerdict::Invalid, DropOffer::decode(message));
  // Pruned first, so that expired offers take up no place and old times do not count against the
  // peer.
  prune(now);

  std::vector<Instant>& recent = recent_offers_[peer];
  if (recent.size() >= max_offers_in_window) return OfferVerdict::Spam;
  // Noted before the waiting offers are counted, so one turned away as busy still counts against
  // the peer. One refused as spam does not: after offers at 0, 10 and 20 seconds, the peer may try
  // again at 60.
  recent.push_back(now);
  if (pending_.size() >= max_pending_offers) return OfferVerdict::Busy;
  // An offer with the id of a waiting one replaces it.
  Pending& pending = pending_[offer.id];
  pending = {std::move(offer), now};
  return OfferVerdict::Ask;
}

std::optional<NearbyDrops::Acceptance> NearbyDrops::accept_offer(const DropId& id, Instant now, RandomSource& random) {
  prune(now);
  // Taken out at once, so a failed key agreement leaves no offer to retry.
  auto pending = pending_.extract(id);
  if (!pending) return std::nullopt;
  DropOffer& offer = pending.mapped().offer;

  const Secret<32> secret = random.bytes32();
  const DropAccept accept{id, crypto::x25519_public(secret)};
  TVQ_TRY(shared, crypto::x25519_shared(secret, offer.sender_key));
  Agreement agreement = agree(shared, offer, accept.receiver_key);
  // An accepted drop under the same id is replaced, and its written chunks are forgotten.
  accepted_.insert_or_assign(id, Accepted{std::move(offer.file), std::move(agreement.key), now});
  return Acceptance{accept.encode(), std::move(agreement.code)};
}

std::optional<NearbyDrops::Chunk> NearbyDrops::receive_chunk(const DropId& id, ByteView message) const {
  const auto known = accepted_.find(id);
  if (known == accepted_.end()) return std::nullopt;
  const Accepted& drop = known->second;
  WireReader in{message};
  TVQ_TRY(index, in.u32());
  // An index past the end has length 0, and so is refused before any decryption.
  const std::size_t length = drop.file.chunk_length(index);
  if (length == 0 || in.remaining() != length + crypto::tag_size) return std::nullopt;
  TVQ_TRY(data, crypto::aead_open(drop.key, index, id, in.rest()));
  return Chunk{index, std::move(data)};
}

void NearbyDrops::note_written(const DropId& id, std::uint32_t index, Instant now) {
  const auto known = accepted_.find(id);
  if (known == accepted_.end() || index >= known->second.file.chunk_count()) return;
  // A repeated chunk leaves the set as it is, but still refreshes `last_moved`.
  known->second.written.insert(index);
  known->second.last_moved = now;
}

std::optional<NearbyDrops::Progress> NearbyDrops::progress(const DropId& id) const {
  const auto known = accepted_.find(id);
  if (known == accepted_.end()) return std::nullopt;
  const Accepted& drop = known->second;
  return Progress{drop.file.size, drop.written.size() == drop.file.chunk_count()};
}

void NearbyDrops::prune(Instant now) {
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.received >= offer_lifetime; });
  std::erase_if(accepted_, [&](const auto& entry) { return now - entry.second.last_moved >= max_standstill; });
  for (auto& [peer, times] : recent_offers_)
    std::erase_if(times, [&](Instant time) { return now - time >= rate_window; });
  // Runs after the old times are gone. Without it, the map would keep an empty entry for each peer
  // that ever made an offer.
  std::erase_if(recent_offers_, [](const auto& entry) { return entry.second.empty(); });
}

}  // namespace tvq::mesh
