#pragma once

#include <functional>

#include "shell/core/outcome.hpp"

namespace shell {

struct KeychainError {
  enum class Kind { Unavailable, Locked };

  Kind kind;
  std::string text;
};

/// The one entry of the user's keychain that holds the store key. Calls block, perhaps on a prompt.
class Keychain {
 public:
  virtual ~Keychain() = default;

  /// Nothing when there is no entry.
  [[nodiscard]] virtual std::expected<std::optional<std::string>, KeychainError> read() = 0;
  [[nodiscard]] virtual std::expected<void, KeychainError> write(std::string_view secret) = 0;
  virtual void erase() = 0;
};

/// What commands ask of the window and the desktop around it. Any thread may call; those that wait for the user are
/// not for the window's own thread.
class Desktop {
 public:
  virtual ~Desktop() = default;

  /// Sends the page a window event.
  virtual void emit_event(std::string_view name, const Json& payload) = 0;
  /// Sends the page's channel a batch: records of a big-endian u16 length and that many bytes.
  virtual void stream(std::uint32_t channel, Bytes batch) = 0;

  // These wait for the user.
  [[nodiscard]] virtual std::vector<Path> open_files_dialog() = 0;
  [[nodiscard]] virtual std::optional<Path> open_image_dialog() = 0;
  [[nodiscard]] virtual std::optional<Path> save_file_dialog(std::string_view suggested_name) = 0;
  [[nodiscard]] virtual bool confirm_account_removal() = 0;
  [[nodiscard]] virtual Outcome<> os_owner_check(std::string_view reason) = 0;

  [[nodiscard]] virtual Outcome<> open_url(std::string_view url) = 0;
  [[nodiscard]] virtual Outcome<> open_path(const Path& path) = 0;
  [[nodiscard]] virtual Outcome<> reveal(const Path& path) = 0;
  virtual void notify(std::string_view title, std::string_view body) = 0;
  virtual void set_badge(std::uint32_t count) = 0;
  /// Empties the clipboard if this program still owns it and it holds exactly this text; whether it did.
  [[nodiscard]] virtual bool clear_clipboard_holding(std::string_view text) = 0;

  /// The links among the program's own arguments; given out once, so that a reload does not follow them again.
  [[nodiscard]] virtual std::vector<std::string> take_start_links() = 0;

  virtual void put_window_away() = 0;
  virtual void quit() = 0;
  /// Ends the program, clears the page's browsing data and starts again.
  virtual void restart_afresh() = 0;
};

}  // namespace shell
