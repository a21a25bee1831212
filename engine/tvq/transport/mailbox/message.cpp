/*
 * Translates mailbox messages to and from bytes, and signs and checks the requests that a mailbox
 * owner makes. An encoded message is one type byte followed by its fields; encode picks the type
 * from the variant's alternative, and decode reads it back and lets read_fields choose the reader.
 * Each field order therefore stands twice, once in encode and once in a reader, and the two must
 * change together. Signing and verifying likewise have to build the same input from type, time and
 * body.
 */
#include "tvq/transport/mailbox/message.hpp"

#include "tvq/foundation/crypto/verified.hpp"
#include "tvq/foundation/overloaded.hpp"

namespace tvq {
namespace {

using namespace mailbox;

// These values are the first byte on the wire and also enter the signing input, so renumbering one
// breaks both decoding and existing signatures.
enum class Type : std::uint8_t {
  Deposit = 1,
  DepositResult = 2,
  ReservedFetch = 3,
  Items = 4,
  ReservedDelete = 5,
  ReservedWake = 6,
  Fetch = 7,
  Delete = 8,
  WakeRegistration = 9,
  CookieOffer = 10,
  DepositWithCookie = 11,
  RelayTime = 12,
};

OwnerProof prove(const crypto::SigningKey& key, Type type, UnixSeconds time, ByteView body) {
  // An owner asks all its relays in the same second, in the same words, and Ed25519 signs them alike each time.
  struct Signed {
    IdentityKey key;
    Bytes input;
    Signature signature;
  };
  // One entry for each thread needs no lock. It helps only while consecutive calls agree in key,
  // type, time and body; a different request in between replaces it.
  thread_local Signed last;
  Bytes input = mailbox_request_signing_input(std::to_underlying(type), time.value, body);
  // The key is compared as well as the input, or a second identity asking the same thing would be
  // given the first one's signature.
  if (last.key != key.public_key() || last.input != input) {
    last = {key.public_key(), std::move(input), {}};
    last.signature = key.sign(last.input);
  }
  return {key.public_key(), time, last.signature};
}

// The body must be rebuilt exactly as it was for prove. As the type is part of the input, each
// request's verify passes its own.
bool holds(const OwnerProof& proof, Type type, ByteView body) {
  const Bytes input = mailbox_request_signing_input(std::to_underlying(type), proof.time.value, body);
  return crypto::ed25519_verify_remembered(proof.key, input, proof.signature);
}

// No count or separator is needed, because the ids all have the same size. The result serves both
// as the signed body and as the ids' form on the wire.
Bytes joined(const std::vector<MailboxItemId>& ids) {
  Bytes all;
  for (const MailboxItemId& id : ids) append(all, id);
  return all;
}

// Field order and sizes must agree with read_item and with MailboxItem::encoded_size.
void write_item(WireWriter& out, const MailboxItem& item) { out.raw(item.id).u64(item.expiry.value).bytes(item.body); }

Decoded<MailboxItem> read_item(WireReader& in) {
  MailboxItem item;
  TVQ_ASSIGN(item.id, in.fixed<MailboxItemId>());
  TVQ_ASSIGN(item.expiry.value, in.u64());
  TVQ_ASSIGN(item.body, in.owned_bytes(MailboxItem::max_body));
  return item;
}

Decoded<std::vector<MailboxItemId>> read_ids(WireReader& in, std::size_t max_count) {
  TVQ_TRY(count, in.u16());
  // The count comes from the sender, so it is checked before a single id is read.
  if (count > max_count) return std::unexpected(DecodeError::TooLong);
  return in.repeat(count, &WireReader::fixed<MailboxItemId>);
}

Decoded<MailboxMessage> read_deposit(WireReader& in, bool has_cookie) {
  Deposit deposit;
  TVQ_ASSIGN(deposit.mailbox, in.fixed<MailboxId>());
  TVQ_ASSIGN(deposit.item, read_item(in));
  // The type byte alone tells whether a cookie follows the item; the fields carry no flag for it.
  if (has_cookie) TVQ_ASSIGN(deposit.cookie, in.fixed<Cookie>());
  return deposit;
}

/// The key and the time stand before a request's own fields, the signature after them.
Decoded<MailboxMessage> read_signed(WireReader& in, Type type) {
  OwnerProof owner;
  TVQ_ASSIGN(owner.key, in.fixed<IdentityKey>());
  TVQ_ASSIGN(owner.time.value, in.u64());
  if (type == Type::Fetch) {
    TVQ_TRY(max_count, in.u16());
    TVQ_ASSIGN(owner.signature, in.fixed<Signature>());
    // The cookie stands after the signature and is not covered by it: Fetch::verify looks at the
    // owner's proof and max_count only. It can thus be filled in after signing.
    TVQ_TRY(cookie, in.fixed<Cookie>());
    return Fetch{owner, max_count, cookie};
  }
  if (type == Type::Delete) {
    TVQ_TRY(ids, read_ids(in, Delete::max_ids));
    TVQ_ASSIGN(owner.signature, in.fixed<Signature>());
    return Delete{owner, std::move(ids)};
  }
  // Only WakeRegistration is left here, since read_fields sends no other type to this function.
  TVQ_TRY(target, in.owned_bytes(WakeRegistration::max_target));
  TVQ_ASSIGN(owner.signature, in.fixed<Signature>());
  return WakeRegistration{owner, std::move(target)};
}

// The fields are read only to check their form and to find where the message ends. What is kept is
// the encoded message itself, which encode writes out without adding a type byte, so the kept
// bytes have to begin with the one decode read.
Decoded<MailboxMessage> read_reserved(WireReader& in, Type type) {
  TVQ_CHECK(in.fixed<MailboxId>());
  if (type == Type::ReservedFetch) TVQ_CHECK(in.u16());
  // The largest 16-bit count as the limit means that no count is refused; the ids must still be
  // present in full.
  if (type == Type::ReservedDelete) TVQ_CHECK(read_ids(in, UINT16_MAX));
  if (type == Type::ReservedWake) TVQ_CHECK(in.bytes(WakeRegistration::max_target));
  return Reserved{to_bytes(in.consumed())};
}

Decoded<MailboxMessage> read_fields(WireReader& in, Type type) {
  // The type may be any byte value, as decode converts it unchecked. One without a case leaves the
  // switch and is reported as malformed.
  switch (type) {
    case Type::Deposit:
    case Type::DepositWithCookie:
      return read_deposit(in, type == Type::DepositWithCookie);
    case Type::Fetch:
    case Type::Delete:
    case Type::WakeRegistration:
      return read_signed(in, type);
    case Type::ReservedFetch:
    case Type::ReservedDelete:
    case Type::ReservedWake:
      return read_reserved(in, type);
    case Type::DepositResult: {
      TVQ_TRY(item, in.fixed<MailboxItemId>());
      TVQ_TRY(status, in.u8());
      // The status byte is taken as it comes, so code that acts on it must expect values without a
      // name.
      return DepositResult{item, DepositStatus{status}};
    }
    case Type::Items: {
      TVQ_TRY(count, in.u16());
      TVQ_TRY(items, in.repeat(count, read_item));
      return Items{std::move(items)};
    }
    case Type::CookieOffer: {
      TVQ_TRY(cookie, in.fixed<Cookie>());
      return CookieOffer{cookie};
    }
    case Type::RelayTime: {
      TVQ_TRY(time, in.u64());
      return RelayTime{UnixSeconds{time}};
    }
  }
  return std::unexpected(DecodeError::Malformed);
}

}  // namespace

// Must equal what write_item produces, including the varint length in front of the body.
std::size_t MailboxItem::encoded_size() const {
  return id.size() + sizeof expiry.value + wire::varint_size(body.size()) + body.size();
}

Fetch Fetch::sign(const crypto::SigningKey& key, UnixSeconds time, std::uint16_t max_count) {
  return {prove(key, Type::Fetch, time, big_endian(max_count)), max_count};
}

bool Fetch::verify() const { return holds(owner, Type::Fetch, big_endian(max_count)); }

Delete Delete::sign(const crypto::SigningKey& key, UnixSeconds time, std::vector<MailboxItemId> ids) {
  // Braces evaluate their elements from left to right, so the ids are signed before they are moved
  // away. With a call in parentheses that order would not be guaranteed.
  return {prove(key, Type::Delete, time, joined(ids)), std::move(ids)};
}

bool Delete::verify() const { return holds(owner, Type::Delete, joined(ids)); }

WakeRegistration WakeRegistration::sign(const crypto::SigningKey& key, UnixSeconds time, Bytes target) {
  // The same left-to-right order matters here: prove reads the target before it is moved into the
  // result.
  return {prove(key, Type::WakeRegistration, time, target), std::move(target)};
}

bool WakeRegistration::verify() const { return holds(owner, Type::WakeRegistration, target); }

Bytes MailboxMessage::encode() const {
  WireWriter out;
  const auto begin = [&](Type type) -> WireWriter& { return out.u8(std::to_underlying(type)); };
  // Writes the part that read_signed reads first for every owner request; the signature is left to
  // each caller, because it follows the request's own fields.
  const auto begin_signed = [&](Type type, const OwnerProof& owner) -> WireWriter& {
    return begin(type).raw(owner.key).u64(owner.time.value);
  };
  std::visit(
      Overloaded{
          [&](const Deposit& deposit) {
            // Whether a cookie is set decides the type byte, so the cookie written after the item
            // is always announced by it.
            write_item(begin(deposit.cookie ? Type::DepositWithCookie : Type::Deposit).raw(deposit.mailbox),
                       deposit.item);
            if (deposit.cookie) out.raw(*deposit.cookie);
          },
          [&](const DepositResult& result) {
            begin(Type::DepositResult).raw(result.item).u8(std::to_underlying(result.status));
          },
          [&](const Fetch& fetch) {
            begin_signed(Type::Fetch, fetch.owner).u16(fetch.max_count).raw(fetch.owner.signature).raw(fetch.cookie);
          },
          [&](const Items& answer) {
            // The count has 16 bits, so one answer can describe at most 65535 items.
            begin(Type::Items).u16(static_cast<std::uint16_t>(answer.items.size()));
            for (const MailboxItem& item : answer.items) write_item(out, item);
          },
          [&](const Delete& request) {
            begin_signed(Type::Delete, request.owner).u16(static_cast<std::uint16_t>(request.ids.size()));
            out.raw(joined(request.ids)).raw(request.owner.signature);
          },
          [&](const WakeRegistration& request) {
            begin_signed(Type::WakeRegistration, request.owner).bytes(request.target).raw(request.owner.signature);
          },
          [&](const CookieOffer& offer) { begin(Type::CookieOffer).raw(offer.cookie); },
          [&](const RelayTime& answer) { begin(Type::RelayTime).u64(answer.time.value); },
          [&](const Reserved& reserved) { out.raw(reserved.encoded); },
      },
      *this);
  return out.take();
}

Decoded<MailboxMessage> MailboxMessage::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_TRY(type, in.u8());
  TVQ_TRY(message, read_fields(in, Type{type}));
  // Leftover bytes make the whole message malformed, so nothing can be appended to a known type
  // without decoders refusing it.
  if (!in.at_end()) return std::unexpected(DecodeError::Malformed);
  return message;
}

// Looks at the first byte only, so a message that counts as an answer here may still fail to
// decode. Requests, reserved types, unknown types and empty input all give false.
bool MailboxMessage::is_answer(ByteView bytes) {
  if (bytes.empty()) return false;
  const Type type{bytes.front()};
  return type == Type::DepositResult || type == Type::Items || type == Type::CookieOffer || type == Type::RelayTime;
}

}  // namespace tvq
