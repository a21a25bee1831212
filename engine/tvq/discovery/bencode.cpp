/*
 * Reads and writes bencoded values. The parser calls itself for nested values and consumes a view
 * of the input from the front; a failure at any depth ends the whole decoding with nothing. It
 * stops after the first complete value and reports the bytes used, so other data may follow.
 * Dictionaries are sorted maps, so writing puts keys in order however they arrived.
 */
#include "tvq/discovery/bencode.hpp"

#include "tvq/foundation/overloaded.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

constexpr unsigned max_depth = 8;
constexpr std::size_t max_dict_entries = 64;
constexpr std::size_t max_list_elements = 1024;

class Parser {
 public:
  explicit Parser(std::string_view input) : rest_(input) {}

  std::optional<BencodeValue> value(unsigned depth) {
    // The outermost value has depth 0, so nine levels pass. The check bounds the recursion, and
    // with it the use of the stack.
    if (depth > max_depth) return std::nullopt;
    if (skip('d')) return dict(depth);
    if (skip('l')) return list(depth);
    if (skip('i')) return integer();
    // Strings have no letter of their own, so whatever is left must begin with a length.
    TVQ_TRY(content, string());
    return BencodeValue{to_bytes(content)};
  }

  [[nodiscard]] std::size_t remaining() const { return rest_.size(); }

 private:
  bool skip(char wanted) {
    if (!rest_.starts_with(wanted)) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // `exchange` returns the old view, whose front is the result. `count` may not exceed what
  // remains, or `substr` would throw; both callers see to that.
  std::string_view take(std::size_t count) { return std::exchange(rest_, rest_.substr(count)).substr(0, count); }

  std::optional<std::string_view> until(char end) {
    const std::size_t length = rest_.find(end);
    if (length == std::string_view::npos) return std::nullopt;
    // The end mark is consumed but not returned: from "12:ab" this yields "12" and leaves "ab".
    return take(length + 1).substr(0, length);
  }

  std::optional<std::string_view> string() {
    TVQ_TRY(digits, until(':'));
    TVQ_TRY(length, text::parse_number<std::size_t>(digits));
    // A length beyond the remaining input is refused here, before `take` relies on it.
    if (length > rest_.size()) return std::nullopt;
    return take(length);
  }

  std::optional<BencodeValue> integer() {
    // One leading plus is dropped, so "i+5e" reads like "i5e". A minus after it is refused, as
    // "+-5" would otherwise reach the number parser as "-5".
    if (skip('+') && rest_.starts_with('-')) return std::nullopt;
    TVQ_TRY(digits, until('e'));
    TVQ_TRY(number, text::parse_number<std::int64_t>(digits));
    return BencodeValue{number};
  }

  std::optional<BencodeValue> list(unsigned depth) {
    BencodeList elements;
    // At the end of the input `skip` fails and so does `value`, so a list without its closing mark
    // is refused and the loop cannot run on.
    while (!skip('e')) {
      if (elements.size() == max_list_elements) return std::nullopt;
      TVQ_TRY(element, value(depth + 1));
      elements.push_back(std::move(element));
    }
    return BencodeValue{std::move(elements)};
  }

  std::optional<BencodeValue> dict(unsigned depth) {
    BencodeDict entries;
    while (!skip('e')) {
      TVQ_TRY(key, string());
      TVQ_ASSIGN(entries[std::string{key}], value(depth + 1));
      // The size is checked after the insertion, when it is clear whether the key was new. A
      // repeated key replaces its value and does not count towards the limit.
      if (entries.size() > max_dict_entries) return std::nullopt;
    }
    return BencodeValue{std::move(entries)};
  }

  std::string_view rest_;
};

void write_string(ByteInput content, Bytes& out) {
  append(out, std::to_string(content.size()) + ':');
  append(out, content);
}

}  // namespace

const BencodeValue* BencodeValue::entry(std::string_view key) const {
  const auto* entries = std::get_if<BencodeDict>(&value);
  if (!entries) return nullptr;
  // The map's transparent comparison lets it search by the view without building a string.
  const auto found = entries->find(key);
  return found == entries->end() ? nullptr : &found->second;
}

std::optional<mainline::BencodePrefix> mainline::bencode_decode(ByteView input) {
  Parser parser{text_of(input)};
  TVQ_TRY(value, parser.value(0));
  // For "i7e" followed by two more bytes, 5 - 2 gives 3 consumed.
  return BencodePrefix{std::move(value), input.size() - parser.remaining()};
}

// Output is appended to what `out` already holds, so nested values are written straight into one
// buffer.
void bencode_write(const BencodeValue& value, Bytes& out) {
  std::visit(Overloaded{
                 [&](std::int64_t number) { append(out, 'i' + std::to_string(number) + 'e'); },
                 [&](const Bytes& content) { write_string(content, out); },
                 [&](const BencodeList& elements) {
                   out.push_back('l');
                   for (const BencodeValue& element : elements) bencode_write(element, out);
                   out.push_back('e');
                 },
                 [&](const BencodeDict& entries) {
                   out.push_back('d');
                   for (const auto& [key, entry] : entries) {
                     write_string(key, out);
                     bencode_write(entry, out);
                   }
                   out.push_back('e');
                 },
             },
             value.value);
}

Bytes bencode_encode(const BencodeValue& value) {
  Bytes encoded;
  bencode_write(value, encoded);
  return encoded;
}

}  // namespace tvq
