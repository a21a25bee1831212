/*
 * Turns a ratchet state into bytes and back. Both directions pass the core through each_field,
 * once with a StateWriter and once with a StateReader, so the two cannot disagree on the order of
 * the fields. The suite is not among those fields: it follows the magic and is settled before the
 * rest is read. Reading collects faults in one flag, and decode_ratchet_state hands out a state
 * only if that flag is clean and the input is used up.
 */
#include "tvq-ratchet/state.hpp"

#include "tvq/foundation/wire.hpp"

// The saved form is the fields in the order of `each_field`, then the skipped keys, oldest first. Integers are
// big-endian, an optional value follows a byte of 0 or 1, and a list or a byte string follows its u32 count.
namespace tvq {
namespace {

constexpr std::string_view magic = "TVR1";
// Checked before the list is resized, so a damaged count cannot cause a huge allocation.
constexpr std::uint32_t max_own_kem_keys = 5;
constexpr std::uint32_t max_kem_item_size = 4096;

/// The one place that fixes the order, for writing and reading alike.
template <class Core, class Visit>
void each_field(Core& core, Visit&& visit) {
  // `core` is const when writing and mutable when reading. A change in the order or number of the
  // visits changes the saved form, and older saved states no longer decode.
  auto& kem = core.kem;
  visit(core.associated_data, core.root_key, core.own_secret, core.own_public, core.peer_public);
  visit(core.sending.chain_key, core.receiving.chain_key, core.sending.header_key, core.receiving.header_key);
  visit(core.sending.next_header_key, core.receiving.next_header_key);
  visit(core.sending.next_number, core.receiving.next_number, core.previous_chain_length);
  visit(kem.interval, kem.steps_since, kem.next_own_id, kem.own_keys);
  visit(kem.peer_key, kem.last_encapsulated_id, kem.advertised_key, kem.ciphertext);
  visit(core.root_steps, core.kem_steps);
}

class StateWriter {
 public:
  explicit StateWriter(SecretWriter& out) : out_(out) {}

  void operator()(const auto&... fields) { (write(fields), ...); }

 private:
  void write(std::uint32_t value) { out_.u32(value); }
  void write(std::uint64_t value) { out_.u64(value); }
  void write(ByteView fixed) { out_.raw(fixed); }
  void write(const KemItem& item) {
    out_.u32(item.key_id).u32(static_cast<std::uint32_t>(item.bytes.size())).raw(item.bytes);
  }

  void write(const std::vector<KemState::OwnKey>& keys) {
    out_.u32(static_cast<std::uint32_t>(keys.size()));
    for (const auto& key : keys) out_.u32(key.id).raw(key.seed);
  }

  template <class T>
  void write(const std::optional<T>& value) {
    out_.u8(value ? 1 : 0);
    if (value) write(*value);
  }

  SecretWriter& out_;
};

/// After the first fault it reads on harmlessly, so that the caller checks once, at the end.
class StateReader {
 public:
  explicit StateReader(WireReader& in) : in_(in) {}

  void operator()(auto&... fields) { (read(fields), ...); }

  [[nodiscard]] std::uint32_t count(std::uint32_t limit) {
    const std::uint32_t value = take(in_.u32());
    // After any fault the result is 0, so callers neither allocate nor loop on a doubtful count.
    ok_ = ok_ && value <= limit;
    return ok_ ? value : 0;
  }

  [[nodiscard]] bool ok() const { return ok_; }

 private:
  template <class T>
  T take(Decoded<T> decoded) {
    // The flag never returns to true, and a failed read yields a default value in place of the
    // missing one.
    ok_ = ok_ && decoded.has_value();
    return decoded.value_or(T{});
  }

  void read(std::uint32_t& value) { value = take(in_.u32()); }
  void read(std::uint64_t& value) { value = take(in_.u64()); }

  template <class Fixed>
  void read(Fixed& value) {
    value = take(in_.fixed<Fixed>());
  }

  void read(KemItem& item) {
    read(item.key_id);
    item.bytes = to_bytes(take(in_.raw(count(max_kem_item_size))));
  }

  void read(std::vector<KemState::OwnKey>& keys) {
    keys.resize(count(max_own_kem_keys));
    for (auto& key : keys) (*this)(key.id, key.seed);
  }

  template <class T>
  void read(std::optional<T>& value) {
    const std::uint8_t present = take(in_.u8());
    // Only 0 and 1 are accepted; a 2 marks the input as faulty and leaves the value empty.
    ok_ = ok_ && present <= 1;
    if (present == 1) read(value.emplace());
  }

  WireReader& in_;
  bool ok_ = true;
};

}  // namespace

SecretBytes encode_ratchet_state(const RatchetState& state) {
  SecretWriter out;
  out.raw(magic).u16(std::to_underlying(state.core.suite));
  StateWriter write{out};
  each_field(state.core, write);
  write(static_cast<std::uint32_t>(state.skipped.size()));
  // Oldest first matters: decoding inserts the keys in this order and numbers their ages anew, so
  // the same keys are still the first to give way.
  state.skipped.for_each_oldest_first([&](const SkippedKey& key) { write(key.header_key, key.number, key.seed); });
  return out.take();
}

RatchetResult<RatchetState> decode_ratchet_state(ByteView saved) {
  constexpr std::unexpected bad_format{RatchetError::BadFormat};
  WireReader in{saved};
  if (!in.expect(magic)) return bad_format;
  TVQ_TRY_OR(suite_number, bad_format, in.u16());
  TVQ_TRY_OR(suite, std::unexpected(RatchetError::SuiteMismatch), suite_from(suite_number));

  RatchetState state{.core = {.suite = suite}};
  StateReader read{in};
  each_field(state.core, read);
  // The limit equals the store's capacity, so no insert evicts a key. The loop ends at the first
  // fault.
  for (auto left = read.count(SkippedKeys::capacity); left > 0 && read.ok(); --left) {
    SkippedKey key;
    read(key.header_key, key.number, key.seed);
    state.skipped.insert(key);
  }
  // Bytes left over after the last key are refused as well.
  if (!read.ok() || !in.at_end()) return bad_format;
  return state;
}

}  // namespace tvq
