#pragma once

#include "shell/core/app.hpp"
#include "tvq/foundation/json.hpp"

namespace shell {

/// One call from the page.
struct Call {
  std::string command;
  /// Named arguments, unless there is a raw body.
  Json arguments;
  std::optional<Bytes> body;
  Json headers;

  // A missing or mistyped argument is an error that names it.
  [[nodiscard]] Outcome<std::string_view> text(std::string_view name) const;
  [[nodiscard]] Outcome<bool> flag(std::string_view name) const;
  [[nodiscard]] Outcome<std::uint32_t> number(std::string_view name, std::uint32_t max = UINT32_MAX) const;

  [[nodiscard]] Outcome<ByteView> raw_body(std::size_t max_size = SIZE_MAX) const;

  // A header that is not printable ASCII counts as absent.
  [[nodiscard]] std::optional<std::string> text_header(std::string_view name) const;
  [[nodiscard]] std::optional<std::uint32_t> number_header(std::string_view name) const;
};

/// A binary value reaches the page as an ArrayBuffer.
using Answer = Outcome<Json>;

enum class Runs {
  /// On a pool thread, where it may wait for the engine, the disk or the user.
  Pooled,
  /// On the window's thread, in the order of the page's calls. It must be quick.
  InOrder,
};

struct Command {
  std::string_view name;
  Answer (*run)(App& app, const Call& call);
  Runs runs = Runs::Pooled;
};

/// Null for a name that no table has.
[[nodiscard]] const Command* find_command(std::string_view name);

/// Undoes encodeURIComponent. A '%' without two hex digits stays.
[[nodiscard]] std::string percent_decode(std::string_view text);

/// A path as the page gets it; null for none.
[[nodiscard]] Json path_answer(const std::optional<Path>& path);

/// Null, or the error.
[[nodiscard]] Answer null_answer(const Outcome<>& outcome);

// The tables, one a file in commands/.
using CommandTable = std::span<const Command>;
[[nodiscard]] CommandTable engine_commands();
[[nodiscard]] CommandTable desktop_commands();
[[nodiscard]] CommandTable file_commands();
[[nodiscard]] CommandTable media_commands();
[[nodiscard]] CommandTable qr_commands();

}  // namespace shell
