/*
 * Builds, serialises, checks and replaces the signed list of an account's devices. Signing and
 * verifying both work on `signing_input`, and `encode` appends the two signatures to those same
 * bytes, so `read_list` must take the fields in exactly the order in which they are written there.
 * A decoded list is unverified until `into_verified` turns it into an `AccountList`, which then
 * moves to newer lists through `accept_device_list`.
 */
#include "tvq/foundation/device_list.hpp"

#include "tvq/foundation/crypto.hpp"

namespace tvq {
namespace {

/// Opens the encoding, and is the context of the ML-DSA signature.
constexpr std::string_view label = "tvq/v2/device-list";

// The count is part of the signed bytes and fixes where `devices` ends and `revoked` begins.
// Without it a key could pass from one list to the other under the same signature.
void write_keys(WireWriter& out, std::span<const IdentityKey> keys) {
  out.u16(static_cast<std::uint16_t>(keys.size()));
  for (const IdentityKey& key : keys) out.raw(key);
}

Decoded<std::vector<IdentityKey>> read_keys(WireReader& in, std::size_t max_count) {
  TVQ_TRY(count, in.u16());
  // A count above the limit is refused before any key is read.
  if (count > max_count) return std::unexpected(DecodeError::TooLong);
  return in.repeat(count, &WireReader::fixed<IdentityKey>);
}

std::optional<DeviceList> read_list(WireReader& in) {
  DeviceList list;
  TVQ_CHECK(in.expect(label));
  TVQ_ASSIGN(list.root_key, in.fixed<IdentityKey>());
  TVQ_TRY(pq_key, in.raw(pqsig::public_key_size));
  TVQ_ASSIGN(list.epoch, in.u64());
  TVQ_ASSIGN(list.devices, read_keys(in, DeviceList::max_devices));
  TVQ_ASSIGN(list.revoked, read_keys(in, DeviceList::max_revoked));
  TVQ_ASSIGN(list.signature, in.fixed<Signature>());
  TVQ_TRY(pq_signature, in.raw(pqsig::signature_size));
  list.root_pq_key = to_bytes(pq_key);
  list.pq_signature = to_bytes(pq_signature);
  return list;
}

}  // namespace

DeviceList DeviceList::sign(const crypto::SigningKey& root, std::uint64_t epoch, std::vector<IdentityKey> devices,
                            std::vector<IdentityKey> revoked) {
  // The ML-DSA key is derived from the seed of the Ed25519 root, so the root alone suffices to
  // sign. The same root gives the same `root_pq_key` each time, which `accept_device_list` relies
  // on.
  const auto pq_key = pqsig::keypair_from_seed(crypto::hkdf32("tvq/v2/root-ml-dsa", root.seed(), "ml-dsa-65"));
  DeviceList list{root.public_key(), pqsig::public_key(pq_key), epoch, std::move(devices), std::move(revoked)};
  // Taken once the signed fields are set. The signatures are not part of it, so both cover the
  // same bytes.
  const Bytes input = list.signing_input();
  list.signature = root.sign(input);
  list.pq_signature = pqsig::sign(pq_key, input, label);
  return list;
}

Bytes DeviceList::signing_input() const {
  WireWriter out;
  out.raw(label).raw(root_key).raw(root_pq_key).u64(epoch);
  write_keys(out, devices);
  write_keys(out, revoked);
  return out.take();
}

Bytes DeviceList::encode() const { return concat(signing_input(), signature, pq_signature); }

Decoded<DeviceList> DeviceList::decode(ByteView bytes) {
  WireReader in{bytes};
  auto list = read_list(in);
  if (!list || !in.at_end()) return std::unexpected(DecodeError::TooLong);
  return std::move(*list);
}

bool DeviceList::verify() const {
  const Bytes input = signing_input();
  // The keys come from the list itself, so success shows that their holder signed it, not whose
  // account it is.
  return crypto::ed25519_verify(root_key, input, signature) && pqsig::verify(root_pq_key, input, pq_signature, label);
}

std::expected<AccountList, AccountError> DeviceList::into_verified() && {
  // The list is moved only after it has verified, so on an error the caller's object still holds
  // it.
  if (!verify()) return std::unexpected(AccountError::SignatureInvalid);
  return AccountList{std::move(*this)};
}

bool DeviceList::is_listed(const IdentityKey& device) const {
  return std::ranges::find(devices, device) != devices.end();
}

bool DeviceList::is_revoked(const IdentityKey& device) const {
  return std::ranges::find(revoked, device) != revoked.end();
}

bool DeviceList::is_active_device(const IdentityKey& device) const { return is_listed(device) && !is_revoked(device); }

ConvId DeviceList::saved_conversation_id() const { return crypto::hkdf<ConvId>("tvq/v1/saved", root_key, "conv"); }

std::expected<std::vector<DeviceChange>, AccountError> AccountList::accept_device_list(DeviceList received) {
  // `verify` uses the keys inside `received`, so these must first equal the held ones.
  if (received.root_key != list_.root_key || received.root_pq_key != list_.root_pq_key) {
    return std::unexpected(AccountError::ForeignAccount);
  }
  if (!received.verify()) return std::unexpected(AccountError::SignatureInvalid);
  // With epoch 5 held, 5 and below are refused, while 6 or 9 is accepted: gaps are allowed.
  if (received.epoch <= list_.epoch) return std::unexpected(AccountError::EpochNotNewer);
  // Revocations can only grow. If A and B are revoked here, a list that revokes only A is refused.
  if (!std::ranges::all_of(list_.revoked, std::bind_front(&DeviceList::is_revoked, &received))) {
    return std::unexpected(AccountError::RevocationMissing);
  }

  std::vector<DeviceChange> changes;
  for (const IdentityKey& device : received.devices) {
    // A device that is new and already revoked is reported once, by the loop below, as `Revoked`.
    if (!list_.is_listed(device) && !received.is_revoked(device))
      changes.push_back({DeviceChange::Kind::Added, device});
  }
  for (const IdentityKey& device : received.revoked) {
    if (!list_.is_revoked(device)) changes.push_back({DeviceChange::Kind::Revoked, device});
  }
  // Replaced last, because both loops compare with the old list.
  list_ = std::move(received);
  return changes;
}

std::vector<DeviceEntry> list_devices(const DeviceList& list, const IdentityKey& own_key, std::string_view own_name,
                                      const std::function<std::string(const IdentityKey&)>& peer_name) {
  std::vector<DeviceEntry> entries;
  for (const IdentityKey& device : list.devices) {
    const bool own = device == own_key;
    entries.push_back({own ? std::string{own_name} : peer_name(device), device, own, list.is_revoked(device)});
  }
  return entries;
}

}  // namespace tvq
