/*
 * Derives the keys and the name of a mailbox from a secret that two contacts share and their two
 * identity keys. The base secrets come first, an epoch replaces the fetch key alone, and
 * `mailbox_for` then makes the signer from the fetch key and the id from the signer's public key.
 */
#include "tvq/foundation/mailbox_keys.hpp"

#include "tvq/foundation/crypto/kdf.hpp"

namespace tvq {
namespace {

MailboxKeys mailbox_for(const Secret<32>& fetch_key, const Secret<32>& seal_key) {
  crypto::SigningKey signer = mbox::signing_key(fetch_key);
  // Must come before the return, which moves `signer` away.
  const MailboxId id = mailbox_id(signer.public_key());
  return {fetch_key, std::move(signer), id, seal_key};
}

struct BaseSecrets {
  Secret<32> fetch_key;
  Secret<32> seal_key;
};

BaseSecrets base_secrets(crypto::KeyView contact_secret, const IdentityKey& key_a, const IdentityKey& key_b) {
  // The order counts: both contacts must pass the keys in the same order to reach the same
  // mailbox.
  const Bytes parties = concat(key_a, key_b);
  return {crypto::hkdf32("tvq/v1/mbox-fetch", contact_secret, parties),
          crypto::hkdf32("tvq/v1/mbox-seal", contact_secret, parties)};
}

}  // namespace

MailboxId mailbox_id(const IdentityKey& owner) { return crypto::blake3_derive_key<MailboxId>("tvq/v2/mbox-id", owner); }

Bytes mailbox_request_signing_input(std::uint8_t kind, std::uint64_t time, ByteView body) {
  // The kind and the time have fixed widths, so the body that follows is unambiguous.
  return concat("tvq/v2/mbox-req", big_endian(kind), big_endian(time), body);
}

MailboxKeys mailbox_epoch_keys(crypto::KeyView contact_secret, const IdentityKey& key_a, const IdentityKey& key_b,
                               std::uint64_t epoch) {
  // The base mailbox itself is not needed, only its secrets.
  const BaseSecrets base = base_secrets(contact_secret, key_a, key_b);
  // The epoch takes the first argument, where the other derivations put their label, and the label
  // moves to the last.
  return mailbox_for(crypto::hkdf32(big_endian(epoch), base.fetch_key, "tvq/v1/mbox-epoch"), base.seal_key);
}

MailboxKeys mbox::derive_mailbox_keys(crypto::KeyView contact_secret, const IdentityKey& key_a,
                                      const IdentityKey& key_b) {
  const BaseSecrets base = base_secrets(contact_secret, key_a, key_b);
  return mailbox_for(base.fetch_key, base.seal_key);
}

crypto::SigningKey mbox::signing_key(crypto::KeyView fetch_key) {
  return crypto::SigningKey::from_seed(crypto::hkdf32("tvq/v2/mbox-auth", fetch_key, "sign"));
}

}  // namespace tvq
