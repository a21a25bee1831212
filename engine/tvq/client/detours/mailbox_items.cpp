/*
 * Seals and opens mailbox items, each under a key derived from the mailbox's seal key and the
 * item's id.
 */
#include "tvq/client/detours/mailbox_items.hpp"

namespace tvq::mbox {
namespace {

crypto::AeadKey item_key(const MailboxKeys& keys, const MailboxItemId& id) {
  return crypto::AeadKey::chacha20_poly1305(crypto::hkdf32(keys.seal_key, id, "msg"));
}

}  // namespace

MailboxItem seal_item(const MailboxKeys& keys, ByteView plaintext, UnixSeconds expiry) {
  const auto id = crypto::blake3_derive_key<MailboxItemId>("tvq/v1/mbox-item-id", keys.seal_key, keys.id, plaintext);
  // The nonce can stay 0 because a key seals only one text. The id is also authenticated, so a
  // body does not open under another id.
  return {id, expiry, crypto::aead_seal(item_key(keys, id), 0, id, plaintext)};
}

std::optional<Bytes> open_item(const MailboxKeys& keys, const MailboxItem& item) {
  return crypto::aead_open(item_key(keys, item.id), 0, item.id, item.body);
}

}  // namespace tvq::mbox
