/*
 * Keeps the contacts with their secrets and marks, in the key-value store and in maps built from
 * it at start. Only a contact's secret is stored; its keys are derived again whenever it is
 * indexed, and two maps lead from a handshake id or a relay token back to the peer. The node's
 * table of pre-shared keys is kept in step with them, leaving out revoked devices. Verification
 * compares a stored hash of the safety number with one worked out afresh. What a peer tells about
 * itself lives in a separate map, which needs no contact.
 */
#include "tvq/client/contacts.hpp"

#include "tvq/foundation/safety.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr std::string_view contact_prefix = "contact/";
constexpr std::string_view verified_prefix = "verif/";
constexpr std::string_view attested_prefix = "vatt/";
constexpr std::string_view notice_prefix = "vout/";
constexpr std::string_view name_prefix = "pname/";
constexpr std::string_view relay_prefix = "prelay/";
constexpr std::string_view last_address_prefix = "plast/";
constexpr std::string_view addresses_prefix = "paddrs/";
constexpr std::string_view push_token_prefix = "ptoken/";

constexpr std::uint8_t attestation_version = 2;
constexpr std::size_t max_addresses = msg::PeerHello::max_addresses;

// The version byte, 2, and then the hash. The receiver compares the whole of it, so a notice with
// another version does not match.
Bytes attestation_notice(const Hash& attestation) { return concat(big_endian(attestation_version), attestation); }

Bytes encode_addresses(std::span<const SocketAddress> addresses) {
  WireWriter out;
  out.u8(static_cast<std::uint8_t>(addresses.size()));
  for (const SocketAddress& address : addresses) out.socket_address(address);
  return out.take();
}

// The count comes from the record, so it is capped before anything is read by it. A larger one
// yields the first `max_addresses`.
Decoded<std::vector<SocketAddress>> decode_addresses(ByteView value) {
  WireReader in{value};
  TVQ_TRY(count, in.u8());
  return in.repeat(std::min<std::size_t>(count, max_addresses), &WireReader::socket_address);
}

}  // namespace

// Both ends hold the same relay token, so each can work this out without a further exchange.
BindingKey chain_token(const BindingKey& relay_token) {
  return crypto::blake3_derive_key<BindingKey>("tvq/v3/chain-token", relay_token);
}

// The result depends on the secret alone, so two ends with the same secret get the same keys. The
// labels are part of the derivation: with one changed, this end would no longer agree with a peer
// that uses the old one.
Contact Contact::from_secret(const Secret<32>& secret) {
  constexpr std::string_view label = "tvq/v1/contact";
  return {secret,
          {.relay_token = derive_contact_relay_token(secret),
           .psk = crypto::hkdf32(label, secret, "psk"),
           .psk_id = crypto::hkdf<PskId>(label, secret, "psk-id"),
           .signal_key = crypto::hkdf32(label, secret, "signal-key")}};
}

Secret<32> Contact::secret_of_session(const Secret<32>& exporter) {
  return crypto::hkdf32("tvq/v2/contact", exporter, "secret");
}

ContactCheckValue Contact::check_value() const {
  return crypto::blake3_derive_key<ContactCheckValue>("tvq/v1/contact-check", secret);
}

// The last address is taken out before it goes to the front, so it is not listed twice: {A, B, C}
// with the last address B gives {B, A, C}.
std::vector<SocketAddress> PeerDetails::dialling_order() const {
  std::vector<SocketAddress> ordered = addresses;
  if (last_address) {
    std::erase(ordered, *last_address);
    ordered.insert(ordered.begin(), *last_address);
  }
  return ordered;
}

Contacts::Contacts(Context& context, const Account& account)
    : context_(context), store_(*context.store), account_(account) {
  // The marks are members with initialisers, so they are ready here when `index` asks whether a
  // peer is revoked.
  for (const IdentityKey& peer : records::ids<IdentityKey>(store_, contact_prefix)) {
    if (const auto secret = records::get_fixed<Secret<32>>(store_, records::key(contact_prefix, peer))) {
      index(peer, *secret);
    }
  }
  load_details();
}

void Contacts::load_details() {
  records::scan<IdentityKey>(store_, name_prefix, [&](const IdentityKey& peer, ByteView value) {
    // A name that is not valid UTF-8 becomes an empty string, which still counts as a known name.
    details_[peer].name = text::is_utf8(value) ? text_of(value) : "";
  });
  records::scan<IdentityKey>(store_, relay_prefix, [&](const IdentityKey& peer, ByteView value) {
    details_[peer].relay = records::read_address(value);
  });
  records::scan<IdentityKey>(store_, last_address_prefix, [&](const IdentityKey& peer, ByteView value) {
    details_[peer].last_address = records::read_address(value);
  });
  records::scan<IdentityKey>(store_, addresses_prefix, [&](const IdentityKey& peer, ByteView value) {
    if (auto addresses = decode_addresses(value)) details_[peer].addresses = std::move(*addresses);
  });
}

const Contact* Contacts::find(const IdentityKey& peer) const {
  const auto found = contacts_.find(peer);
  return found == contacts_.end() ? nullptr : &found->second;
}

bool Contacts::is_in_use(const IdentityKey& peer) const {
  return contains(peer) && !is_blocked(peer) && !is_revoked(peer);
}

std::optional<IdentityKey> Contacts::owner_of(const PskId& psk_id) const {
  const auto found = by_psk_id_.find(psk_id);
  return found == by_psk_id_.end() ? std::nullopt : std::optional{found->second};
}

std::optional<IdentityKey> Contacts::owner_of(const BindingKey& token) const {
  const auto found = by_token_.find(token);
  return found == by_token_.end() ? std::nullopt : std::optional{found->second};
}

// The store is written before the maps and the node's table are touched. `unindex` must come
// before `index`: `emplace` keeps an entry that is already there, so the old secret would stay in
// use.
bool Contacts::register_contact(const IdentityKey& peer, const Secret<32>& secret) {
  if (!store_.put(records::key(contact_prefix, peer), secret)) return false;
  unindex(peer);
  index(peer, secret);
  return true;
}

void Contacts::index(const IdentityKey& peer, const Secret<32>& secret) {
  const MeetingKeys& keys = contacts_.emplace(peer, Contact::from_secret(secret)).first->second.keys;
  by_psk_id_[keys.psk_id] = peer;
  by_token_[keys.relay_token] = peer;
  by_token_[chain_token(keys.relay_token)] = peer;
  // A revoked device can still be looked up but gets no key here, so neither a restart nor a new
  // secret puts it back in the node's table.
  if (!is_revoked(peer)) context_.node.psks()[keys.psk_id] = {.psk = keys.psk, .status = PskStatus::Unlimited};
}

// The contact is moved out of the map, not just erased, because its keys are needed to find the
// other entries.
void Contacts::unindex(const IdentityKey& peer) {
  const auto contact = contacts_.extract(peer);
  if (!contact) return;
  const MeetingKeys& keys = contact.mapped().keys;
  by_psk_id_.erase(keys.psk_id);
  by_token_.erase(keys.relay_token);
  by_token_.erase(chain_token(keys.relay_token));
  context_.node.psks().erase(keys.psk_id);
}

// A revoked mark stays too, so a device that is added again still gets no handshake key.
void Contacts::remove(const IdentityKey& peer) {
  unindex(peer);
  store_.erase(records::key(contact_prefix, peer));
  store_.erase(records::key("cver/", peer));
  key_changes_.set(peer, false);
  store_.erase(records::key(last_address_prefix, peer));
  if (const auto known = details_.find(peer); known != details_.end()) known->second.last_address.reset();
  requests_.set(peer, false);
  forget_verification(peer);
}

void Contacts::mark_revoked(const IdentityKey& peer) {
  revoked_.set(peer, true);
  if (const Contact* contact = find(peer)) context_.node.psks().erase(contact->keys.psk_id);
}

void Contacts::on_key_change(const IdentityKey& peer) {
  key_changes_.set(peer, true);
  // Read before the record is erased, and straight from the store: `is_verified` would already say
  // no because of the mark set above.
  const bool was_verified = store_.get(records::key(verified_prefix, peer)).has_value();
  forget_verification(peer);
  context_.push_event(event::KeyChanged{peer, was_verified});
}

void Contacts::forget_verification(const IdentityKey& peer) {
  for (const auto prefix : {verified_prefix, attested_prefix, notice_prefix}) store_.erase(records::key(prefix, peer));
}

std::string Contacts::safety_number(const IdentityKey& peer) const {
  const IdentityKey& own = context_.own_key();
  return tvq::safety_number(own, account_.fingerprint(own), peer, account_.fingerprint(peer));
}

Hash Contacts::safety_attestation(const IdentityKey& peer) const {
  return safety_attestation_hash(safety_number(peer));
}

// The hash is worked out at each call, so a record stops counting once the safety number changes,
// even while it is still stored. An unacknowledged key change has the same effect.
bool Contacts::holds_attestation(std::string_view prefix, const IdentityKey& peer) const {
  const auto stored = records::get_fixed<Hash>(store_, records::key(prefix, peer));
  return stored && !has_key_change(peer) && *stored == safety_attestation(peer);
}

bool Contacts::is_verified(const IdentityKey& peer) const {
  return contains(peer) && holds_attestation(verified_prefix, peer);
}

bool Contacts::is_attested(const IdentityKey& peer) const { return holds_attestation(attested_prefix, peer); }

bool Contacts::set_verified(const IdentityKey& peer, bool on, std::optional<std::string_view> code) {
  if (!contains(peer)) return false;
  if (on) {
    const Hash attestation = safety_attestation(peer);
    const bool mismatch = code && safety_attestation_hash(*code) != attestation;
    if (mismatch || has_key_change(peer) || !store_.put(records::key(verified_prefix, peer), attestation)) {
      // Returns the standing state, not simply false: a wrong code leaves an earlier verification
      // in force.
      return is_verified(peer);
    }
  } else {
    store_.erase(records::key(verified_prefix, peer));
  }
  // The user has now decided, either way, so the peer's claim no longer waits for an answer.
  store_.erase(records::key(attested_prefix, peer));
  return on;
}

// No code is needed. The peer's notice matched our own hash when it was stored, and `is_attested`
// checks that it still does.
bool Contacts::accept_attestation(const IdentityKey& peer) { return is_attested(peer) && set_verified(peer, true); }

bool Contacts::queue_attestation(const IdentityKey& peer) {
  return is_verified(peer) && !is_blocked(peer) &&
         store_.put(records::key(notice_prefix, peer), safety_attestation(peer));
}

std::optional<Bytes> Contacts::take_attestation(const IdentityKey& peer) {
  const bool holds = holds_attestation(notice_prefix, peer) && is_verified(peer);
  // Erased whether or not it holds, but only after the check above has read it. A notice that is
  // taken and then lost must be queued again.
  store_.erase(records::key(notice_prefix, peer));
  if (!holds) return std::nullopt;
  return attestation_notice(safety_attestation(peer));
}

void Contacts::on_attestation(const IdentityKey& peer, ByteView notice) {
  if (!is_in_use(peer) || has_key_change(peer)) return;
  const Hash attestation = safety_attestation(peer);
  // The notice must equal the one that this side would build, so it counts only if both ends
  // arrive at the same safety number. Until the user verifies the peer, a repeated notice raises
  // the event again.
  if (!same_bytes(notice, attestation_notice(attestation)) || is_verified(peer)) return;
  if (store_.put(records::key(attested_prefix, peer), attestation)) context_.push_event(event::VerifyAttested{peer});
}

const PeerDetails& Contacts::details(const IdentityKey& peer) const {
  static const PeerDetails unknown;
  const auto found = details_.find(peer);
  return found == details_.end() ? unknown : found->second;
}

// Each part is compared first, so a repeated hello neither writes nor raises an event. An empty
// address list or a missing relay leaves the known one in place.
void Contacts::note_hello(const IdentityKey& peer, const msg::PeerHello& hello) {
  PeerDetails& known = details_[peer];
  if (!hello.addresses.empty() && hello.addresses != known.addresses) {
    known.addresses = hello.addresses;
    store_.put(records::key(addresses_prefix, peer), encode_addresses(known.addresses));
  }
  // An unknown name differs even from an empty one, so the first hello raises the event in any
  // case.
  if (std::string name = clip_profile_name(hello.name); name != known.name) {
    known.name = name;
    store_.put(records::key(name_prefix, peer), name);
    context_.push_event(event::Profile{peer, std::move(name)});
  }
  if (hello.relay && hello.relay != known.relay) {
    known.relay = hello.relay;
    records::put_address(store_, records::key(relay_prefix, peer), *hello.relay);
  }
}

void Contacts::note_last_address(const IdentityKey& peer, const SocketAddress& address) {
  // Memory is updated and the old value handed back in one step; an unchanged address costs no
  // write.
  if (std::exchange(details_[peer].last_address, address) == address) return;
  records::put_address(store_, records::key(last_address_prefix, peer), address);
}

void Contacts::note_nearby_address(const IdentityKey& peer, const SocketAddress& address) {
  std::vector<SocketAddress>& addresses = details_[peer].addresses;
  // Erased first so that the address is not held twice. If the list is then too long, its last
  // address drops out.
  std::erase(addresses, address);
  addresses.insert(addresses.begin(), address);
  if (addresses.size() > max_addresses) addresses.pop_back();
}

std::optional<Bytes> Contacts::push_token(const IdentityKey& peer) const {
  return store_.get(records::key(push_token_prefix, peer));
}

// A peer whose request is still open cannot set a token. An empty token withdraws the stored one.
void Contacts::note_push_token(const IdentityKey& peer, ByteView token) {
  if (has_request(peer)) return;
  if (token.empty()) return store_.erase(records::key(push_token_prefix, peer));
  store_.put(records::key(push_token_prefix, peer), token);
}

}  // namespace tvq
