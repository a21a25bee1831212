#pragma once

#include "tvq/foundation/crypto/curve.hpp"

// Names and keys of the mailboxes in which a contact leaves messages for a peer that is offline.
namespace tvq {

using MailboxId = FixedBytes<32, struct MailboxIdTag>;

/// What two contacts need to use one mailbox.
struct MailboxKeys {
  /// Whoever holds it can sign requests for the mailbox: see `mbox::signing_key`.
  Secret<32> fetch_key;
  /// Made from `fetch_key` once, since every request is signed afresh.
  crypto::SigningKey signer;
  MailboxId id;
  /// Seals the items. It is the same in every epoch.
  Secret<32> seal_key;
};

/// The mailbox that answers to requests signed by `owner`.
[[nodiscard]] MailboxId mailbox_id(const IdentityKey& owner);

[[nodiscard]] Bytes mailbox_request_signing_input(std::uint8_t kind, std::uint64_t time, ByteView body);

/// The mailbox of one epoch, whose secret stands in `fetch_key`. A relay cannot link it to those of other epochs.
[[nodiscard]] MailboxKeys mailbox_epoch_keys(crypto::KeyView contact_secret, const IdentityKey& key_a,
                                             const IdentityKey& key_b, std::uint64_t epoch);

namespace mbox {

/// The base keys, from which those of each epoch come. Swapping the two keys gives the other direction.
[[nodiscard]] MailboxKeys derive_mailbox_keys(crypto::KeyView contact_secret, const IdentityKey& key_a,
                                              const IdentityKey& key_b);

[[nodiscard]] crypto::SigningKey signing_key(crypto::KeyView fetch_key);

}  // namespace mbox
}  // namespace tvq
