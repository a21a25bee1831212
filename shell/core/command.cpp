/*
 * Finds the handler for a command name and gives handlers checked access to what the page sent.
 * The readers for arguments and the raw body turn a bad value into an error for the page, while
 * those for headers just give nothing. The helpers at the end turn results into answers.
 */
#include "shell/core/command.hpp"

#include <fmt/core.h>

#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

namespace json = tvq::json;

template <class T>
Outcome<T> required(const Call& call, std::string_view name, std::optional<T> value) {
  if (!value) return refuse(fmt::format("invalid argument {} for command {}", name, call.command));
  return *value;
}

std::optional<std::string_view> header(const Call& call, std::string_view name) {
  TVQ_TRY(value, json::as_text(json::member(call.headers, name)));
  // One character outside tab and printable ASCII discards the whole value, not just that
  // character.
  const auto printable = [](char symbol) { return symbol == '\t' || (symbol >= ' ' && symbol <= '~'); };
  if (!std::ranges::all_of(value, printable)) return std::nullopt;
  return value;
}

}  // namespace

Outcome<std::string_view> Call::text(std::string_view name) const {
  return required(*this, name, json::as_text(json::member(arguments, name)));
}

Outcome<bool> Call::flag(std::string_view name) const {
  return required(*this, name, json::as_bool(json::member(arguments, name)));
}

Outcome<std::uint32_t> Call::number(std::string_view name, std::uint32_t max) const {
  const auto value = json::as_u64(json::member(arguments, name));
  // An empty optional compares less than any number, so a missing value passes this test still
  // empty and `required` reports it, as it does one above `max`. Checking before narrowing keeps
  // large values from wrapping.
  return required<std::uint32_t>(*this, name, value <= max ? value : std::nullopt);
}

// The view borrows from this call's body and must not outlive it.
Outcome<ByteView> Call::raw_body(std::size_t max_size) const {
  if (!body) return refuse("raw body expected");
  if (body->size() > max_size) return refuse("too large");
  return *body;
}

std::optional<std::string> Call::text_header(std::string_view name) const {
  TVQ_TRY(value, header(*this, name));
  // The check in `header` saw the escaped form, so the decoded text may hold line breaks or
  // characters beyond ASCII.
  return percent_decode(value);
}

std::optional<std::uint32_t> Call::number_header(std::string_view name) const {
  TVQ_TRY(value, header(*this, name));
  return tvq::text::parse_number<std::uint32_t>(value.substr(value.starts_with('+') ? 1 : 0));
}

const Command* find_command(std::string_view name) {
  for (const CommandTable table :
       {engine_commands(), media_commands(), file_commands(), desktop_commands(), qr_commands()}) {
    // The first table with the name wins. The pointer leads to the table's own entry, not to a
    // copy.
    if (const auto found = std::ranges::find(table, name, &Command::name); found != table.end()) return &*found;
  }
  return nullptr;
}

std::string percent_decode(std::string_view text) {
  Bytes decoded;
  while (!text.empty()) {
    const bool escape = text.front() == '%' && text.size() >= 3;
    const auto byte = escape ? tvq::text::parse_number<std::uint8_t>(text.substr(1, 2), 16) : std::nullopt;
    decoded.push_back(byte.value_or(text.front()));
    // Decoded bytes are not read again, so "%2541" gives "%41" and not "A".
    text.remove_prefix(byte ? 3 : 1);
  }
  // Converted only at the end, because one character may span several escapes: "%C3%A9" is a
  // single "é".
  return tvq::text::lossy(decoded);
}

Json path_answer(const std::optional<Path>& path) { return path ? Json(path->native()) : Json(); }

Answer null_answer(const Outcome<>& outcome) {
  if (!outcome) return refuse(outcome.error());
  return Json();
}

}  // namespace shell
