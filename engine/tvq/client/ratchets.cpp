#include "tvq/client/ratchets.hpp"

#include "tvq/foundation/wire.hpp"
#include "tvq/storage/kv_store.hpp"

namespace tvq {
namespace {

/// Session id (16), confirmed (1), the ratchet's saved form.
constexpr std::string_view established_prefix = "rat/";
/// Session id (16), shared secret (32), X25519 secret (32), ML-KEM seed (64).
constexpr std::string_view pending_prefix = "ratpk/";

constexpr std::uint32_t kem_interval = 2;

std::string key_of(std::string_view prefix, const IdentityKey& peer) { return std::string{prefix} + peer.hex(); }

template <class Entry>
std::map<IdentityKey, Entry> load_entries(const KvStore& store, std::string_view prefix,
                                          std::optional<Entry> (*decode)(ByteView)) {
  std::map<IdentityKey, Entry> entries;
  for (const std::string& key : store.list_prefix(prefix)) {
    const auto peer = IdentityKey::from_hex(std::string_view{key}.substr(prefix.size()));
    auto value = peer ? store.get(key) : std::nullopt;
    if (!value) continue;
    if (auto entry = decode(*value)) entries.insert_or_assign(*peer, std::move(*entry));
    crypto::wipe(*value);
  }
  return entries;
}

}  // namespace

Secret<32> ratchet_secret(const Secret<32>& session_exporter, const Secret<32>& contact_secret) {
  return crypto::blake3_derive_key("tvq/v3/ratchet-ss", session_exporter, contact_secret);
}

RatchetSessionId RatchetStore::session_id_for(const Secret<32>& secret) {
  return crypto::blake3_derive_key<RatchetSessionId>("tvq/v3/ratchet-sid", secret);
}

RatchetStore RatchetStore::load(KvStore& store, const IdentityKey& own, RandomSource& random) {
  RatchetStore ratchets{store, own, random};
  ratchets.established_ = load_entries(store, established_prefix, &decode_entry);
  ratchets.pending_ = load_entries(store, pending_prefix, &decode_pending);
  return ratchets;
}

std::optional<RatchetStore::RatchetEntry> RatchetStore::decode_entry(ByteView value) {
  WireReader in{value};
  TVQ_TRY(id, in.fixed<RatchetSessionId>());
  TVQ_TRY(confirmed, in.u8());
  TVQ_TRY(state, decode_ratchet_state(in.rest()));
  return RatchetEntry{std::move(state), id, confirmed == 1};
}

std::optional<RatchetStore::PendingRatchet> RatchetStore::decode_pending(ByteView value) {
  WireReader in{value};
  PendingRatchet pending;
  TVQ_ASSIGN(pending.session_id, in.fixed<RatchetSessionId>());
  TVQ_ASSIGN(pending.secret, in.fixed<Secret<32>>());
  TVQ_ASSIGN(pending.keys.dh_secret, in.fixed<Secret<32>>());
  TVQ_ASSIGN(pending.keys.kem_seed, in.fixed<crypto::MlKemSeed>());
  if (!in.at_end()) return std::nullopt;
  return pending;
}

bool RatchetStore::persist(const IdentityKey& peer, const RatchetEntry& entry) {
  const auto value = concat<SecretBytes>(entry.session_id, big_endian<std::uint8_t>(entry.confirmed ? 1 : 0),
                                         encode_ratchet_state(entry.state));
  return store_->put(key_of(established_prefix, peer), value).has_value();
}

RatchetParams RatchetStore::params(const IdentityKey& peer, const Secret<32>& secret) const {
  return {secret, std::max(own_, peer), std::min(own_, peer), kem_interval, Suite::ChaCha20Poly1305};
}

RatchetStore::Start RatchetStore::begin(const IdentityKey& peer, const Secret<32>& secret) {
  const RatchetSessionId id = session_id_for(secret);
  // The peer takes the first offer under an id and ignores any other, so the keys behind it must not change.
  if (const auto same = pending_.find(peer); same != pending_.end() && same->second.session_id == id) {
    return {id, same->second.keys.offer()};
  }
  const RatchetInitKeys keys = new_initiator_keys(*random_);
  pending_.insert_or_assign(peer, PendingRatchet{id, secret, keys});
  // A start that a restart forgets is simply made again in the next session.
  (void)store_->put(key_of(pending_prefix, peer), concat<SecretBytes>(id, secret, keys.dh_secret, keys.kem_seed));
  return {id, keys.offer()};
}

bool RatchetStore::accept(const IdentityKey& peer, const Secret<32>& secret, const Start& start) {
  if (start.session_id != session_id_for(secret)) return false;
  TVQ_TRY_OR(state, false, ratchet_init_responder(params(peer, secret), start.offer, *random_));
  RatchetEntry entry{std::move(state), start.session_id, false};
  if (!persist(peer, entry)) return false;
  established_.insert_or_assign(peer, std::move(entry));
  lost_track_.erase(peer);
  return true;
}

std::optional<Bytes> RatchetStore::encrypt(const IdentityKey& peer, ByteView plaintext) {
  const auto found = established_.find(peer);
  if (found == established_.end()) return std::nullopt;
  RatchetEntry& entry = found->second;

  const RatchetChain before = entry.state.core.sending;
  TVQ_TRY(message, ratchet_encrypt(entry.state, plaintext, *random_));
  if (persist(peer, entry)) return message;
  // After a restart the stored state would seal another message under the same key and nonce: this one must not leave.
  entry.state.core.sending = before;
  return std::nullopt;
}

std::optional<RatchetStore::Decrypted> RatchetStore::decrypt(const IdentityKey& peer, ByteView message) {
  if (const auto found = established_.find(peer); found != established_.end()) {
    RatchetEntry& entry = found->second;
    auto plaintext = ratchet_decrypt(entry.state, message, *random_);
    if (plaintext) {
      entry.confirmed = true;
      lost_track_.erase(peer);
      // The message is good whether or not this succeeds, and nothing is sent until a later write has.
      (void)persist(peer, entry);
      return Decrypted{std::move(*plaintext), false};
    }
    // Only a header under our own keys gets this far, so it is the peer who has run too far ahead.
    if (plaintext.error() == RatchetError::TooManySkipped) lost_track_.insert(peer);
  }
  return complete_start(peer, message);
}

std::optional<RatchetStore::Decrypted> RatchetStore::complete_start(const IdentityKey& peer, ByteView message) {
  const auto found = pending_.find(peer);
  if (found == pending_.end()) return std::nullopt;
  const PendingRatchet& pending = found->second;
  RatchetEntry entry{ratchet_init_initiator(params(peer, pending.secret), pending.keys), pending.session_id, true};
  TVQ_TRY(plaintext, ratchet_decrypt(entry.state, message, *random_));

  // The start goes first: were it to survive a crash, a replay of this message could wind the ratchet back.
  pending_.erase(found);
  store_->erase(key_of(pending_prefix, peer));
  (void)persist(peer, entry);
  established_.insert_or_assign(peer, std::move(entry));
  lost_track_.erase(peer);
  return Decrypted{std::move(plaintext), true};
}

void RatchetStore::forget(const IdentityKey& peer) {
  established_.erase(peer);
  lost_track_.erase(peer);
  pending_.erase(peer);
  store_->erase(key_of(established_prefix, peer));
  store_->erase(key_of(pending_prefix, peer));
}

std::uint32_t RatchetStore::unanswered(const IdentityKey& peer) const {
  const auto found = established_.find(peer);
  return found == established_.end() ? 0 : found->second.state.core.sending.next_number;
}

RatchetSessionId RatchetStore::session_id(const IdentityKey& peer) const {
  const auto found = established_.find(peer);
  return found == established_.end() ? RatchetSessionId{} : found->second.session_id;
}

}  // namespace tvq
