#pragma once

#include <variant>

#include "tvq/foundation/address_cookies.hpp"
#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/mailbox_keys.hpp"
#include "tvq/foundation/time.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq {

/// Chosen by the depositor.
using MailboxItemId = FixedBytes<16, struct MailboxItemIdTag>;
/// Drawn at random for each request to a mailbox relay, and repeated in the answer.
using MailboxRequestId = FixedBytes<32, struct MailboxRequestIdTag>;

struct MailboxItem {
  static constexpr std::size_t max_body = 65'536;

  MailboxItemId id;
  UnixSeconds expiry;
  Bytes body;

  [[nodiscard]] std::size_t encoded_size() const;

  friend bool operator==(const MailboxItem&, const MailboxItem&) = default;
};

enum class DepositStatus : std::uint8_t {
  Stored = 0,  ///< Also when an item with that id was there already.
  BodyTooLarge = 1,
  MailboxFull = 2,
  DepositRefused = 3,
};

namespace mailbox {

/// Anybody may deposit. Without a valid cookie the relay answers with a `CookieOffer`.
struct Deposit {
  MailboxId mailbox;
  MailboxItem item;
  std::optional<Cookie> cookie;
};

struct DepositResult {
  MailboxItemId item;
  /// As the relay wrote it: possibly none of the named values.
  DepositStatus status{};
};

/// Who asks, and when. Only the key that a mailbox is named after can read or change it.
struct OwnerProof {
  IdentityKey key;
  UnixSeconds time;
  Signature signature;
};

/// Reads the oldest items without removing them. The cookie is outside the signature and can be filled in later.
struct Fetch {
  OwnerProof owner;
  std::uint16_t max_count = 0;
  Cookie cookie;

  [[nodiscard]] static Fetch sign(const crypto::SigningKey& key, UnixSeconds time, std::uint16_t max_count);
  [[nodiscard]] bool verify() const;
};

struct Items {
  /// What the message takes besides its items.
  static constexpr std::size_t overhead = 3;

  std::vector<MailboxItem> items;
};

/// Never answered.
struct Delete {
  static constexpr std::size_t max_ids = 1024;

  OwnerProof owner;
  std::vector<MailboxItemId> ids;

  [[nodiscard]] static Delete sign(const crypto::SigningKey& key, UnixSeconds time, std::vector<MailboxItemId> ids);
  [[nodiscard]] bool verify() const;
};

/// Names whom the relay is to notify of a deposit. Never answered.
struct WakeRegistration {
  static constexpr std::size_t max_target = 512;

  OwnerProof owner;
  Bytes target;

  [[nodiscard]] static WakeRegistration sign(const crypto::SigningKey& key, UnixSeconds time, Bytes target);
  [[nodiscard]] bool verify() const;
};

/// Asks for the deposit or fetch again, with this cookie.
struct CookieOffer {
  Cookie cookie;
};

/// Answers a fetch whose time is too far from the relay's.
struct RelayTime {
  UnixSeconds time;
};

/// A well-formed message of a type that nothing sends or serves, kept whole.
struct Reserved {
  Bytes encoded;
};

}  // namespace mailbox

struct MailboxMessage
    : std::variant<mailbox::Deposit, mailbox::DepositResult, mailbox::Fetch, mailbox::Items, mailbox::Delete,
                   mailbox::WakeRegistration, mailbox::CookieOffer, mailbox::RelayTime, mailbox::Reserved> {
  using variant::variant;

  [[nodiscard]] Bytes encode() const;
  /// Bytes after the last field are an error.
  [[nodiscard]] static Decoded<MailboxMessage> decode(ByteView bytes);

  /// Whether the bytes claim to be one of the messages that a relay sends back.
  [[nodiscard]] static bool is_answer(ByteView bytes);
};

}  // namespace tvq
