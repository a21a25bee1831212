/*
 * Gives each message of a two-way conversation its own key, and renews the chains behind those
 * keys when the peer shows a new X25519 key. The responder starts with a sending chain; the
 * initiator gets one when ratchet_decrypt takes the first message through turn. root_step feeds
 * X25519 and sometimes ML-KEM secrets into the root key and keys one chain from it, and
 * advance_chain then yields one seed per message. Receiving works on copies, which replace the
 * state's core or chain only after the message body has opened. Keys passed over go to
 * state.skipped for late messages.
 */
#include "tvq-ratchet/ratchet.hpp"

#include "tvq-ratchet/message.hpp"

namespace tvq {
namespace {

using enum RatchetError;

// A header can name any 32-bit number, so without a bound a single message could demand billions
// of derivations and stored keys.
constexpr std::uint32_t max_skip_in_chain = 1000;
// Equal to SkippedKeys::capacity, so the keys that one message adds cannot push each other out of
// the store.
constexpr std::size_t max_skip_in_message = 2000;

/// Returns the seed of the next message's key.
Secret<32> advance_chain(RatchetChain& chain) {
  constexpr std::array<std::uint8_t, 1> seed_label{1};
  constexpr std::array<std::uint8_t, 1> chain_label{2};
  // The seed must be taken before the chain key is replaced. The two labels keep the results
  // apart, so a seed does not reveal the chain key that follows it. The chain must already have a
  // chain key.
  const auto seed = crypto::blake3_keyed<Secret<32>>(*chain.chain_key, seed_label);
  chain.chain_key = crypto::blake3_keyed<Secret<32>>(*chain.chain_key, chain_label);
  ++chain.next_number;
  return seed;
}

// A chain that has only its next_header_key is not running yet: it can recognise the message that
// starts it, but has no keys for a current one.
bool is_running(const RatchetChain& chain) { return chain.chain_key && chain.header_key; }

void set_own_key(RatchetCore& core, const Secret<32>& secret) {
  core.own_secret = secret;
  core.own_public = crypto::x25519_public(secret);
}

/// Mixes the current pair of ratchet keys, and a KEM secret if there is one, into the root key, and keys `chain` anew.
RatchetResult<void> root_step(RatchetCore& core, RatchetChain& chain, const std::optional<Secret<32>>& kem_secret) {
  // Needs peer_public to be set, and pairs it with whatever own_secret is current. That is why
  // turn and ratchet_send_step change one of the two keys before each call.
  TVQ_TRY_OR(agreed, std::unexpected(BadFormat), crypto::x25519_shared(core.own_secret, *core.peer_public));
  auto material = concat<SecretBytes>(agreed);
  if (kem_secret) append(material, *kem_secret);
  const Bytes info = concat("tvq-ratchet/v1/root", big_endian<std::uint8_t>(kem_secret ? 1 : 0));

  // One output of 96 bytes is cut into the new root key, the chain key and the header key of the
  // chain after this one. chain.header_key is left alone, because the callers have to settle it
  // from the old next_header_key first.
  const auto keys = crypto::hkdf<Secret<96>>(core.root_key, material, info);
  core.root_key = keys.slice<0, 32>();
  chain.chain_key = keys.slice<32, 32>();
  chain.next_header_key = keys.slice<64, 32>();
  ++core.root_steps;
  if (kem_secret) ++core.kem_steps;
  return {};
}

/// Uses up the peer's key. One that is missing or unusable only means that this step has no KEM secret.
std::optional<Secret<32>> encapsulate_to_peer(KemState& kem, RandomSource& random) {
  // The key leaves the state even if encapsulation then fails, so an unusable one is not tried
  // again.
  TVQ_TRY(peer_key, std::exchange(kem.peer_key, std::nullopt));
  TVQ_TRY(made, crypto::mlkem768_encapsulate(peer_key.bytes, random.bytes32()));
  kem.ciphertext = KemItem{peer_key.key_id, std::move(made.ciphertext)};
  kem.last_encapsulated_id = peer_key.key_id;
  // This step counts as the first of the next interval. With an interval of 3, the following steps
  // find 1, 2 and 3, and the third is due again.
  kem.steps_since = 1;
  return made.shared;
}

/// Settles what the headers of a new sending chain carry, and returns the secret for its root step.
std::optional<Secret<32>> kem_send_step(KemState& kem, RandomSource& random) {
  kem.advertised_key.reset();
  kem.ciphertext.reset();
  if (kem.interval == 0) return std::nullopt;
  const bool due = kem.steps_since >= kem.interval;
  // Stops at the maximum, since wrapping to 0 would put off an encapsulation that is due. If no
  // peer key was there, the count stays at or above the interval, and the next step is due too.
  if (kem.steps_since < UINT32_MAX) ++kem.steps_since;
  if (!due) return std::nullopt;

  auto secret = encapsulate_to_peer(kem, random);
  // A key that the peer has not used yet is advertised again under the same id; a new one is drawn
  // only after decapsulate has used up the last. This happens even when there was no peer key to
  // encapsulate to.
  if (kem.own_keys.empty()) kem.own_keys.push_back({kem.next_own_id++, random.draw<crypto::MlKemSeed>()});
  kem.advertised_key = KemItem{kem.own_keys.back().id, crypto::mlkem768_public_key(kem.own_keys.back().seed)};
  return secret;
}

/// Uses up the own key that the ciphertext was made for.
RatchetResult<Secret<32>> decapsulate(KemState& kem, const KemItem& ciphertext) {
  const auto key = std::ranges::find(kem.own_keys, ciphertext.key_id, &KemState::OwnKey::id);
  if (key == kem.own_keys.end()) return std::unexpected(MissingKemKey);
  TVQ_TRY_OR(secret, std::unexpected(BadFormat), crypto::mlkem768_decapsulate(key->seed, ciphertext.bytes));
  // Erased from a copy of the core, so the key survives in the state if the message body fails to
  // open later.
  kem.own_keys.erase(key);
  return secret;
}

/// Starts a sending chain under a fresh ratchet key.
RatchetResult<void> ratchet_send_step(RatchetCore& core, RandomSource& random) {
  // The new secret must be in place before root_step, which agrees on a secret between it and the
  // peer's key.
  set_own_key(core, random.bytes32());
  return root_step(core, core.sending, kem_send_step(core.kem, random));
}

/// Answers a new ratchet key of the peer's with new chains in both directions.
RatchetResult<void> turn(RatchetCore& core, const RatchetHeader& header, RandomSource& random) {
  std::optional<Secret<32>> kem_secret;
  if (header.kem_ciphertext) TVQ_ASSIGN(kem_secret, decapsulate(core.kem, *header.kem_ciphertext));
  // The peer repeats an unused key in later chains, so a key already encapsulated to may show up
  // again. Comparing ids keeps it from being used twice.
  if (header.kem_key && core.kem.interval != 0 && core.kem.last_encapsulated_id != header.kem_key->key_id) {
    core.kem.peer_key = header.kem_key;
  }

  // Order matters here: the length is read before the loop resets next_number, and each
  // next_header_key moves up before the root steps overwrite it.
  core.previous_chain_length = core.sending.next_number;
  for (RatchetChain* chain : {&core.sending, &core.receiving}) {
    chain->next_number = 0;
    chain->header_key = chain->next_header_key;
  }
  core.peer_public = header.dh_key;
  // The receiving chain pairs the peer's new key with our old secret, just as the peer did when it
  // sent. Only after that may ratchet_send_step replace our secret.
  TVQ_CHECK(root_step(core, core.receiving, kem_secret));
  return ratchet_send_step(core, random);
}

/// Runs the chain up to message `until`, keeping the keys that it passes. Its callers bound the distance.
void skip_message_keys(RatchetChain& chain, std::uint32_t until, std::vector<SkippedKey>& skipped) {
  // The key of `until` itself is not taken. From next_number 3 up to 5, the keys of 3 and 4 are
  // kept and the chain stops at 5.
  while (chain.next_number < until) {
    const std::uint32_t number = chain.next_number;
    skipped.push_back({*chain.header_key, number, advance_chain(chain)});
  }
}

/// Opens a message that lies ahead in `chain`, which is a copy: the caller keeps it only on success.
RatchetResult<Bytes> open_ahead(RatchetChain& chain, std::uint32_t number, const RatchetMessage& message,
                                std::vector<SkippedKey>& skipped) {
  // `number` must not be below next_number, or the subtraction wraps. `skipped` may already hold
  // keys from the previous chain, and they count towards the limit for the whole message.
  const std::uint32_t gap = number - chain.next_number;
  if (gap > max_skip_in_chain || skipped.size() + gap > max_skip_in_message) return std::unexpected(TooManySkipped);
  skip_message_keys(chain, number, skipped);
  TVQ_TRY(plaintext, message.open_body(advance_chain(chain)));
  // Stepping past the last number has wrapped next_number to 0, so this copy of the chain must not
  // be kept.
  if (number == UINT32_MAX) return std::unexpected(CounterExhausted);
  return plaintext;
}

RatchetResult<Bytes> open_skipped(SkippedKeys& keys, const Secret<32>& header_key, std::uint32_t number,
                                  const RatchetMessage& message, RatchetError if_not_kept) {
  const Secret<32>* const seed = keys.find(header_key, number);
  if (seed == nullptr) return std::unexpected(if_not_kept);
  // The key is erased only after the body opens, so a damaged copy does not use up the key of the
  // genuine message. A second arrival of an opened message finds no key and gets `if_not_kept`.
  TVQ_TRY(plaintext, message.open_body(*seed));
  keys.erase(header_key, number);
  return plaintext;
}

RatchetResult<Bytes> open_in_current_chain(RatchetState& state, const RatchetHeader& header,
                                           const RatchetMessage& message) {
  RatchetChain chain = state.core.receiving;
  if (header.number < chain.next_number) {
    return open_skipped(state.skipped, *chain.header_key, header.number, message, OldMessage);
  }
  std::vector<SkippedKey> skipped;
  TVQ_TRY(plaintext, open_ahead(chain, header.number, message, skipped));
  state.core.receiving = chain;
  for (const SkippedKey& key : skipped) state.skipped.insert(key);
  return plaintext;
}

RatchetResult<Bytes> open_in_next_chain(RatchetState& state, const RatchetHeader& header, const RatchetMessage& message,
                                        RandomSource& random) {
  RatchetCore core = state.core;
  std::vector<SkippedKey> skipped;
  // The keys left in the old chain must be saved before turn resets it. With next_number 4 and a
  // previous length of 7, the last message is 6, the distance is 2, and keys 4, 5 and 6 are kept.
  // The comparison also keeps both subtractions from wrapping. An initiator's first message finds
  // no running chain to finish.
  if (is_running(core.receiving) && core.receiving.next_number < header.previous_chain_length) {
    const std::uint32_t last = header.previous_chain_length - 1;
    if (last - core.receiving.next_number > max_skip_in_chain) return std::unexpected(TooManySkipped);
    skip_message_keys(core.receiving, header.previous_chain_length, skipped);
  }
  TVQ_CHECK(turn(core, header, random));
  TVQ_TRY(plaintext, open_ahead(core.receiving, header.number, message, skipped));
  // This brings in the new sending chain together with the receiving one, so the next encryption
  // already uses the fresh ratchet key.
  state.core = std::move(core);
  for (const SkippedKey& key : skipped) state.skipped.insert(key);
  return plaintext;
}

struct InitialState {
  RatchetCore core;
  Secret<32> responder_header_key;
  Secret<32> initiator_header_key;
};

InitialState ratchet_init_common(const RatchetParams& params) {
  // The suite and both identities enter the key derivation, so sides that disagree on one of them,
  // or on the order of the identities, end up with different keys.
  const Hash associated_data = crypto::blake3("tvq-ratchet/v1/ad", big_endian(std::to_underlying(params.suite)),
                                              params.first_identity, params.second_identity);
  const auto keys = crypto::hkdf<Secret<96>>("tvq-ratchet/v1/init", params.shared_secret, associated_data);
  // The very first sending step is due for an encapsulation.
  return {.core = {.suite = params.suite,
                   .associated_data = associated_data,
                   .root_key = keys.slice<0, 32>(),
                   .kem = {.interval = params.kem_interval, .steps_since = params.kem_interval}},
          .responder_header_key = keys.slice<32, 32>(),
          .initiator_header_key = keys.slice<64, 32>()};
}

}  // namespace

RatchetOffer RatchetInitKeys::offer() const {
  return {crypto::mlkem768_public_key(kem_seed), crypto::x25519_public(dh_secret)};
}

RatchetInitKeys new_initiator_keys(RandomSource& random) {
  return {random.draw<crypto::MlKemSeed>(), random.bytes32()};
}

RatchetState ratchet_init_initiator(const RatchetParams& params, const RatchetInitKeys& keys) {
  auto [core, responder_header_key, initiator_header_key] = ratchet_init_common(params);
  set_own_key(core, keys.dh_secret);
  // Neither chain is running yet, so ratchet_encrypt answers NotReady. The responder's first
  // header opens under receiving.next_header_key, and turn then starts both chains.
  core.sending.next_header_key = initiator_header_key;
  core.receiving.next_header_key = responder_header_key;
  // This key gets id 0, the number under which the responder files the offered key.
  if (params.kem_interval != 0) core.kem.own_keys.push_back({core.kem.next_own_id++, keys.kem_seed});
  return {.core = std::move(core)};
}

RatchetResult<RatchetState> ratchet_init_responder(const RatchetParams& params, const RatchetOffer& offer,
                                                   RandomSource& random) {
  if (offer.kem_key.size() != crypto::mlkem768_public_key_size) return std::unexpected(BadFormat);
  auto [core, responder_header_key, initiator_header_key] = ratchet_init_common(params);
  core.peer_public = offer.dh_key;
  // Set as the current header key, not the next, because ratchet_send_step does not move header
  // keys up as turn does.
  core.sending.header_key = responder_header_key;
  core.receiving.next_header_key = initiator_header_key;
  if (params.kem_interval != 0) core.kem.peer_key = KemItem{0, offer.kem_key};
  TVQ_CHECK(ratchet_send_step(core, random));
  return RatchetState{.core = std::move(core)};
}

RatchetResult<Bytes> ratchet_encrypt(RatchetState& state, ByteView plaintext, RandomSource& random) {
  RatchetCore& core = state.core;
  if (plaintext.size() > max_ratchet_plaintext) return std::unexpected(BadFormat);
  if (!is_running(core.sending)) return std::unexpected(NotReady);
  if (core.sending.next_number == UINT32_MAX) return std::unexpected(CounterExhausted);

  // Built before advance_chain, which raises next_number: the header must carry the number that
  // the seed belongs to.
  const RatchetHeader header{core.own_public, core.previous_chain_length, core.sending.next_number,
                             core.kem.advertised_key, core.kem.ciphertext};
  const Secret<32> seed = advance_chain(core.sending);
  return RatchetMessage::seal(core, *core.sending.header_key, header, seed, plaintext, random);
}

RatchetResult<Bytes> ratchet_decrypt(RatchetState& state, ByteView message, RandomSource& random) {
  TVQ_TRY(parts, RatchetMessage::parse(state.core, message));

  // A header opens under one key only. The likely ones come first, so that old chains cost nothing in ordinary use.
  const RatchetChain& receiving = state.core.receiving;
  if (is_running(receiving)) {
    if (const auto header = parts.open_header(*receiving.header_key))
      return open_in_current_chain(state, *header, parts);
  }
  // A header that opens under this key belongs to the peer's next chain, so its arrival is what
  // sets off a turn.
  if (const auto header = parts.open_header(receiving.next_header_key)) {
    return open_in_next_chain(state, *header, parts, random);
  }
  // header_keys returns copies, so the key passed on stays valid while open_skipped erases
  // entries.
  for (const Secret<32>& header_key : state.skipped.header_keys()) {
    if (const auto header = parts.open_header(header_key)) {
      return open_skipped(state.skipped, header_key, header->number, parts, DecryptFailed);
    }
  }
  return std::unexpected(DecryptFailed);
}

}  // namespace tvq
