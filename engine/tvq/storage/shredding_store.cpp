#include "tvq/storage/shredding_store.hpp"

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {
namespace {

constexpr std::string_view log_prefix = "log/";
constexpr std::string_view key_prefix = "mk/";
constexpr std::string_view magic = "TSH1";
constexpr std::string_view label = "tavrin/shred/v1|";

/// How many keys are carried along when it is unclear which of them is in use.
constexpr std::size_t max_doubtful_keys = 2;

std::optional<std::string> shred_key_name(std::string_view key) {
  if (!key.starts_with(log_prefix)) return std::nullopt;
  return std::string{key_prefix}.append(key.substr(log_prefix.size()));
}

// Every write takes a new key, so the counter can stay 0.
Bytes seal_record(const Secret<32>& secret, std::string_view key, ByteView value) {
  return concat(magic, crypto::aead_seal(crypto::AeadKey::chacha20_poly1305(secret), 0, concat(label, key), value));
}

std::optional<Bytes> open_record(const Secret<32>& secret, std::string_view key, ByteView record) {
  if (!starts_with(record, magic)) return std::nullopt;
  return crypto::aead_open(crypto::AeadKey::chacha20_poly1305(secret), 0, concat(label, key),
                           record.subspan(magic.size()));
}

}  // namespace

std::optional<Bytes> ShreddingStore::get(std::string_view key) const {
  TVQ_TRY(record, inner_->get(key));
  const auto key_name = shred_key_name(key);
  // Messages that were logged before there was shredding are not sealed.
  if (!key_name || !starts_with(record, magic)) return record;
  for (const Secret<32>& secret : read_keys(*key_name)) {
    if (auto value = open_record(secret, key, record)) return value;
  }
  return std::nullopt;
}

// Wherever this is cut short, the key record lists the key of the record that is there.
IoResult<> ShreddingStore::put(std::string_view key, ByteInput value) {
  const auto key_name = shred_key_name(key);
  if (!key_name) return inner_->put(key, value);

  const Secret<32> fresh = random_.bytes32();
  const std::vector<Secret<32>> kept = keys_to_keep(key, *key_name);
  auto listed = concat<SecretBytes>(fresh);
  for (const Secret<32>& secret : kept) append(listed, secret);
  TVQ_CHECK(inner_->put(*key_name, listed));

  const IoResult<> written = inner_->put(key, seal_record(fresh, key, value));
  if (!written && kept.empty()) inner_->erase(*key_name);
  // The value is stored even if this fails; the old key then goes with the next write or the deletion.
  if (written && !kept.empty()) inner_->put(*key_name, fresh);
  return written;
}

void ShreddingStore::erase(std::string_view key) {
  if (const auto key_name = shred_key_name(key)) inner_->erase(*key_name);
  inner_->erase(key);
}

std::vector<Secret<32>> ShreddingStore::read_keys(std::string_view key_name) const {
  Bytes listed = inner_->get(key_name).value_or(Bytes{});
  std::vector<Secret<32>> keys;
  WireReader in{listed};
  while (const auto secret = in.fixed<Secret<32>>()) keys.push_back(*secret);
  crypto::wipe(listed);
  return keys;
}

std::vector<Secret<32>> ShreddingStore::keys_to_keep(std::string_view key, std::string_view key_name) const {
  std::vector<Secret<32>> keys = read_keys(key_name);
  if (const auto record = keys.empty() ? std::nullopt : inner_->get(key)) {
    const auto opens = [&](const Secret<32>& secret) { return open_record(secret, key, *record).has_value(); };
    if (const auto in_use = std::ranges::find_if(keys, opens); in_use != keys.end()) return {*in_use};
  }
  keys.resize(std::min(keys.size(), max_doubtful_keys));
  return keys;
}

}  // namespace tvq
