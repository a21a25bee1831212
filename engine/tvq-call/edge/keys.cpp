/*
 * Derives the secret that two linked nodes share and uses it to carry epoch keys from parent to
 * child. Each end feeds its own secret and the other's public key into the same derivation, so
 * both reach one link key without sending it. The sender turns its key sets into JSON and seals
 * them under that key; the receiver opens and parses them, then merges the result into what it
 * holds. Both merges build a full copy first and end in the same trimming step.
 */
#include "tvq-call/edge/keys.hpp"

#include <algorithm>
#include <cmath>

#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::call {
namespace {

constexpr std::string_view link_label = "tavrin-edge-link|";
constexpr std::string_view bundle_label = "keys";
/// Several times what a stage holds at once. A parent must not be able to grow an epoch without end.
constexpr std::size_t max_keys_per_epoch = 128;

std::optional<DhPublicKey> read_public_key(std::string_view text) {
  TVQ_TRY(bytes, base64_decode_any(text));
  return DhPublicKey::from(bytes);
}

/// Any whole number; saturates.
std::optional<std::int64_t> read_epoch(const Json& value) {
  if (const auto exact = json::as_i64(value)) return exact;
  TVQ_TRY(number, json::as_f64(value));
  // NaN fails here too, as it never equals itself. Infinities pass and are clamped below.
  if (number != std::trunc(number)) return std::nullopt;
  // 2^63 is one more than INT64_MAX, and casting it would be undefined, so 1e300 becomes INT64_MAX
  // and -1e300 becomes -2^63.
  return number >= 0x1p63 ? INT64_MAX : static_cast<std::int64_t>(std::max(number, -0x1p63));
}

std::optional<KeySet> read_key_set(const Json& pairs) {
  if (!pairs.is_array()) return std::nullopt;
  KeySet keys;
  for (const Json& pair : pairs) {
    const auto items = json::elements(pair);
    if (items.size() < 2) return std::nullopt;
    TVQ_TRY(sender_index, json::as_u64(items[0]));
    TVQ_TRY(text, json::as_text(items[1]));
    TVQ_TRY(key, base64_decode_any(text));
    // A sender index listed twice keeps its last key.
    keys[sender_index] = concat<SecretBytes>(key);
    crypto::wipe(key);
  }
  return keys;
}

/// Drops the oldest epochs, those in use last.
bool keep_newest(KeySets& held, KeySets merged, const std::set<std::int64_t>& in_use = {}) {
  while (merged.size() > keep_epochs) {
    // The map runs in ascending order, so the first match is the oldest. With epochs 1 to 7 and 1
    // in use, 2 goes; with all seven in use, 1 goes.
    const auto unused = std::ranges::find_if(merged, [&](const auto& entry) { return !in_use.contains(entry.first); });
    merged.erase(unused == merged.end() ? merged.begin() : unused);
  }
  held.swap(merged);
  // After the swap `merged` has the old content, so this compares new with old.
  return held != merged;
}

}  // namespace

std::optional<EdgeLinkKey> edge_link_key(crypto::KeyView secret, const DhPublicKey& peer, const DhPublicKey& child,
                                         const DhPublicKey& parent, std::string_view meeting_id) {
  TVQ_TRY(shared, crypto::x25519_shared(secret, peer));
  // Both ends must put the child's key first, or their link keys would differ.
  return crypto::hkdf32(concat(child, parent), shared, concat(link_label, meeting_id));
}

EdgeKeyPair::EdgeKeyPair(RandomSource& random) : secret_(random.bytes32()), public_(crypto::x25519_public(secret_)) {}

std::string EdgeKeyPair::public_text() const { return base64_encode(public_); }

std::optional<EdgeLinkKey> EdgeKeyPair::link_to_child(std::string_view child, std::string_view meeting_id) const {
  TVQ_TRY(peer, read_public_key(child));
  return edge_link_key(secret_, peer, peer, public_, meeting_id);
}

std::optional<EdgeLinkKey> EdgeKeyPair::link_to_parent(std::string_view parent, std::string_view meeting_id) const {
  TVQ_TRY(peer, read_public_key(parent));
  return edge_link_key(secret_, peer, public_, peer, meeting_id);
}

std::string seal_key_sets(const EdgeLinkKey& link_key, const KeySets& sets, RandomSource& random) {
  Json epochs = Json::array();
  for (const auto& [epoch, keys] : sets) {
    Json pairs = Json::array();
    for (const auto& [sender_index, key] : keys) pairs.push_back(Json::array({sender_index, base64_encode(key)}));
    epochs.push_back({{"e", epoch}, {"k", std::move(pairs)}});
  }
  // One link key seals many bundles, so each needs a fresh nonce, which travels in front of the
  // ciphertext.
  const auto nonce = random.draw<crypto::ExtendedNonce>();
  return base64_encode(concat(nonce, crypto::xchacha_seal(link_key, nonce, bundle_label, json::dump(epochs))));
}

std::optional<KeySets> open_key_sets(const EdgeLinkKey& link_key, std::string_view bundle) {
  TVQ_TRY(bytes, base64_decode_any(bundle));
  WireReader in{bytes};
  TVQ_TRY(nonce, in.fixed<crypto::ExtendedNonce>());
  TVQ_TRY(text, crypto::xchacha_open(link_key, nonce, bundle_label, in.rest()));
  TVQ_TRY(epochs, json::parse(text));
  if (!epochs.is_array()) return std::nullopt;

  KeySets sets;
  for (const Json& entry : epochs) {
    TVQ_TRY(epoch, read_epoch(json::member(entry, "e")));
    TVQ_ASSIGN(sets[epoch], read_key_set(json::member(entry, "k")));
  }
  return sets;
}

bool extend_key_sets(KeySets& held, const KeySets& received, const std::set<std::int64_t>& in_use) {
  KeySets merged = held;
  for (const auto& [epoch, keys] : received) {
    // Bringing a member on stage adds a key without starting a new epoch.
    KeySet& known = merged[epoch];
    for (const auto& key : keys) {
      // `insert` leaves a held sender's key as it is. Held keys count towards the limit: with 127
      // held, only the first new sender gets in.
      if (known.size() < max_keys_per_epoch) known.insert(key);
    }
  }
  return keep_newest(held, std::move(merged), in_use);
}

bool replace_key_sets(KeySets& held, const KeySets& given) {
  KeySets merged = given;
  // Epochs present in `given` are skipped whole, so a held sender missing from the given set is
  // dropped there.
  merged.insert(held.begin(), held.end());
  return keep_newest(held, std::move(merged));
}

}  // namespace tvq::call
