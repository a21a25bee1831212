/*
 * Seals each value together with its generation and key, in a file named by a hash of that key:
 * the name follows from the key, but the key can only be read from inside. The index and the
 * counter are sealed with the same secret under labels of their own. Reading yields nothing for a
 * file that is missing or does not open. Generations are only carried here; FileStore compares
 * them.
 */
#include "tvq/storage/store_files.hpp"

#include "tvq/foundation/crypto/aead.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

namespace tvq::store {
namespace {

using platform::Survives;

// Associated data, which keeps one kind of file from passing as another.
constexpr std::string_view value_label = "tvq/v3/store";
// Only read, never written: such a file takes the current form when its key is next put.
constexpr std::string_view second_form_label = "tvq/v2/store";
constexpr std::string_view index_label = "tvq/v3/gens";
constexpr std::string_view counter_label = "tvq/v3/counter";

constexpr std::string_view index_name = ".gens";
constexpr std::string_view index_temporary_name = ".gens.tmp";

using NameHash = FixedBytes<20, struct NameHashTag>;
// Not a hex digit, so a first-form name, which is pure hex, cannot pass for a value file.
constexpr char name_prefix = 'n';

template <class Writer>
Writer& write_key(Writer& out, std::string_view key) {
  // The length is cut to 16 bits, so callers must have refused keys above 65,535 bytes.
  return out.u16(static_cast<std::uint16_t>(key.size())).raw(key);
}

Decoded<ByteView> read_key(WireReader& in) {
  TVQ_TRY(length, in.u16());
  return in.raw(length);
}

/// Values hold keys, so the plaintext is wiped once the record has been copied out of it.
std::optional<Record> take_record(Bytes plaintext, bool has_generation) {
  // A failed read returns from this lambda only, so the wipe below is reached either way.
  const auto parse = [&]() -> std::optional<Record> {
    WireReader in{plaintext};
    std::uint64_t generation = 0;
    if (has_generation) TVQ_ASSIGN(generation, in.u64());
    TVQ_TRY(key, read_key(in));
    if (!text::is_utf8(key)) return std::nullopt;
    return Record{std::string{text_of(key)}, generation, to_bytes(in.rest())};
  };
  auto record = parse();
  crypto::wipe(plaintext);
  return record;
}

}  // namespace

Bytes Index::encode() const {
  WireWriter out;
  out.u64(counter);
  // Ascending key order, on which the insertion hint in `decode` relies. The key "ab" takes 2 + 2
  // + 8 = 12 bytes; `present` is left out.
  for (const auto& [key, entry] : entries) write_key(out, key).u64(entry.generation);
  return out.take();
}

Index Index::decode(ByteView bytes) {
  Index index;
  WireReader in{bytes};
  TVQ_TRY_OR(counter, index, in.u64());
  index.counter = counter;
  // Ends through the first read that fails, which at the end of the input is the normal way out.
  for (;;) {
    TVQ_TRY_OR(key, index, read_key(in));
    TVQ_TRY_OR(generation, index, in.u64());
    index.entries.insert_or_assign(index.entries.end(), text::lossy(key), IndexEntry{generation});
  }
}

StoreFiles::StoreFiles(std::filesystem::path folder, crypto::KeyView key, std::filesystem::path counter_file)
    : folder_(std::move(folder)),
      counter_file_(std::move(counter_file)),
      key_(Secret<32>::from_prefix(key)),
      names_key_(crypto::blake3_derive_key("tvq/v2/store-names", key)) {}

std::string StoreFiles::file_name(std::string_view key) const {
  return name_prefix + crypto::blake3_keyed<NameHash>(names_key_, key).hex();
}

bool StoreFiles::is_value_file(std::string_view name) {
  return name.size() == 1 + 2 * NameHash::size() && name.starts_with(name_prefix);
}

// Does not check that the key inside belongs to this name; FileStore::get compares the two.
std::optional<Record> StoreFiles::read_value(const std::string& name) const {
  TVQ_TRY(sealed, platform::read_file(folder_ / name));
  return open_file(sealed);
}

IoResult<> StoreFiles::write_value(std::string_view key, std::uint64_t generation, ByteView value,
                                   Survives survives) const {
  SecretWriter plaintext{sizeof(generation) + sizeof(std::uint16_t) + key.size() + value.size()};
  write_key(plaintext.u64(generation), key).raw(value);
  const std::string name = file_name(key);
  // A left-over temporary name starts with a dot, so it is taken neither for a value file nor for
  // a first-form one.
  return platform::replace_file(folder_ / name, folder_ / ("." + name + ".tmp"), encrypt(value_label, plaintext.view()),
                                survives);
}

std::optional<Record> StoreFiles::read_first_form(const std::string& name) const {
  TVQ_TRY(key, hex::decode_text(name));
  // The key is the associated data here, so a renamed file does not open.
  TVQ_TRY(value, read_sealed(folder_ / name, key));
  return Record{std::move(key), 0, std::move(value)};
}

bool StoreFiles::remove(const std::string& name) const {
  std::error_code error;
  // The return value is false for a file that never existed, so only the error tells a failure.
  std::filesystem::remove(folder_ / name, error);
  return !error;
}

std::optional<Index> StoreFiles::read_index() const {
  TVQ_TRY(plaintext, read_sealed(folder_ / index_name, index_label));
  return Index::decode(plaintext);
}

std::optional<std::uint64_t> StoreFiles::read_counter() const {
  TVQ_TRY(plaintext, read_sealed(counter_file_, counter_label));
  if (plaintext.size() != sizeof(std::uint64_t)) return std::nullopt;
  return load_big_endian<std::uint64_t>(plaintext);
}

IoResult<> StoreFiles::commit(std::span<const std::string> written_keys, ByteView index, std::uint64_t counter) const {
  std::vector<std::string> names;
  for (const std::string& key : written_keys) names.push_back(file_name(key));
  // Values go first: an index with a higher generation than the file on disk would make
  // FileStore::get refuse that value as stale.
  TVQ_CHECK(platform::sync_files(folder_, names));
  TVQ_CHECK(platform::replace_file(folder_ / index_name, folder_ / index_temporary_name, encrypt(index_label, index),
                                   Survives::PowerLoss));
  // The counter goes last. Cut short before this, an index at 12 beside a counter of 9 opens
  // normally; the reverse would be reported as a rollback. The temporary file differs only in its
  // extension, so the counter file must not itself end in ".tmp".
  return platform::replace_file(counter_file_, std::filesystem::path{counter_file_}.replace_extension("tmp"),
                                encrypt(counter_label, big_endian(counter)), Survives::PowerLoss);
}

Bytes StoreFiles::encrypt(std::string_view label, ByteView plaintext) const {
  return crypto::seal_counter_prefixed(key_, label, plaintext, os_random());
}

std::optional<Bytes> StoreFiles::decrypt(std::string_view label, ByteView sealed) const {
  return crypto::open_counter_prefixed(key_, label, sealed);
}

std::optional<Bytes> StoreFiles::read_sealed(const std::filesystem::path& path, std::string_view label) const {
  TVQ_TRY(sealed, platform::read_file(path));
  return decrypt(label, sealed);
}

std::optional<Record> StoreFiles::open_file(ByteView sealed) const {
  // The label that opens the file also settles its layout. The second form has no generation and
  // gets 0, below any that a write hands out.
  if (auto plaintext = decrypt(value_label, sealed)) return take_record(std::move(*plaintext), true);
  TVQ_TRY(plaintext, decrypt(second_form_label, sealed));
  return take_record(std::move(plaintext), false);
}

}  // namespace tvq::store
