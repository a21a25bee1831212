#pragma once

#include <map>
#include <optional>
#include <variant>

#include "tvq/foundation/bytes.hpp"

namespace tvq {

struct BencodeValue;
using BencodeList = std::vector<BencodeValue>;
/// Keys are byte strings, in the bytewise order in which they are written.
using BencodeDict = std::map<std::string, BencodeValue, std::less<>>;

/// A value in the encoding of BEP 3, which the Mainline DHT speaks.
struct BencodeValue {
  std::variant<std::int64_t, Bytes, BencodeList, BencodeDict> value;

  /// Null unless this is a dictionary with an entry of that type under the key.
  template <class T>
  [[nodiscard]] const T* find(std::string_view key) const {
    const BencodeValue* found = entry(key);
    return found ? std::get_if<T>(&found->value) : nullptr;
  }

  [[nodiscard]] const BencodeValue* entry(std::string_view key) const;

  friend bool operator==(const BencodeValue&, const BencodeValue&) = default;
};

namespace mainline {

struct BencodePrefix {
  BencodeValue value;
  std::size_t consumed = 0;
};

/// Reads the value at the start of the input: at most 9 levels deep, 64 entries a dictionary and 1,024 a list.
/// Keys may come in any order, and of two equal ones the later holds.
[[nodiscard]] std::optional<BencodePrefix> bencode_decode(ByteView input);

}  // namespace mainline

void bencode_write(const BencodeValue& value, Bytes& out);
[[nodiscard]] Bytes bencode_encode(const BencodeValue& value);

}  // namespace tvq
