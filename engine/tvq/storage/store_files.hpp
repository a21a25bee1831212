#pragma once

#include <map>

#include "platform/files.hpp"
#include "tvq/foundation/crypto/hash.hpp"

namespace tvq::store {

/// What the index knows of a key.
struct IndexEntry {
  static constexpr std::uint64_t tombstone = UINT64_MAX;

  std::uint64_t generation = 0;
  /// Whether the key has a readable file. Found out at each opening, never stored.
  bool present = false;
};

/// The generation of every key, by which an older copy of a file is told from the current one.
struct Index {
  /// The highest generation handed out.
  std::uint64_t counter = 0;
  std::map<std::string, IndexEntry, std::less<>> entries;

  [[nodiscard]] Bytes encode() const;
  /// Keeps what stands before the first entry that does not fit.
  [[nodiscard]] static Index decode(ByteView bytes);
};

/// The contents of one value file.
struct Record {
  std::string key;
  std::uint64_t generation = 0;
  Bytes value;
};

/// Names, seals, reads and writes the files of one store. It never changes, so any number of threads may share it.
class StoreFiles {
 public:
  StoreFiles(std::filesystem::path folder, crypto::KeyView key, std::filesystem::path counter_file);

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  /// A keyed hash, which tells nothing about the key.
  [[nodiscard]] std::string file_name(std::string_view key) const;
  [[nodiscard]] static bool is_value_file(std::string_view name);

  [[nodiscard]] std::optional<Record> read_value(const std::string& name) const;
  [[nodiscard]] IoResult<> write_value(std::string_view key, std::uint64_t generation, ByteView value,
                                       platform::Survives survives) const;

  /// A file of the oldest layout, named by its key in hex.
  [[nodiscard]] std::optional<Record> read_first_form(const std::string& name) const;

  /// True when the file is gone, also when there was none.
  bool remove(const std::string& name) const;

  [[nodiscard]] std::optional<Index> read_index() const;
  [[nodiscard]] std::optional<std::uint64_t> read_counter() const;

  /// Makes the values of `written_keys` durable, then the encoded index, then its counter: wherever this is cut short,
  /// nothing on disk promises more than is there.
  [[nodiscard]] IoResult<> commit(std::span<const std::string> written_keys, ByteView index,
                                  std::uint64_t counter) const;

 private:
  [[nodiscard]] Bytes encrypt(std::string_view label, ByteView plaintext) const;
  [[nodiscard]] std::optional<Bytes> decrypt(std::string_view label, ByteView sealed) const;
  [[nodiscard]] std::optional<Bytes> read_sealed(const std::filesystem::path& path, std::string_view label) const;
  [[nodiscard]] std::optional<Record> open_file(ByteView sealed) const;

  std::filesystem::path folder_;
  std::filesystem::path counter_file_;
  Secret<32> key_;
  Secret<32> names_key_;
};

}  // namespace tvq::store
