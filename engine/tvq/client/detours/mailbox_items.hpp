#pragma once

#include "tvq/transport/mailbox/message.hpp"

/// What contacts leave for each other at relays. A relay sees the id, the expiry and the size of an item.
namespace tvq::mbox {

constexpr Micros week = 7 * 24h;

/// The mailbox changes with the week.
[[nodiscard]] constexpr std::uint64_t epoch_at(Instant now) { return unix_micros(now) / to_micros(week); }

/// The item's key follows from its id, so the id is made to follow from the plaintext: whatever is retried or
/// restarted, no key seals two different texts.
[[nodiscard]] MailboxItem seal_item(const MailboxKeys& keys, ByteView plaintext, UnixSeconds expiry);
[[nodiscard]] std::optional<Bytes> open_item(const MailboxKeys& keys, const MailboxItem& item);

}  // namespace tvq::mbox
