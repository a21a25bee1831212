/*
 * Gives the shell tests an App that runs on an in-memory keychain, a desktop with preset answers
 * and folders under a temporary directory. A test sets fields on the two doubles, sends a command
 * through run and then checks the JSON answer or what the doubles recorded. Declaration order in
 * the fixture matters: home comes before the folders derived from it, and app, which is handed
 * folders, keychain and desktop, is built last and so destroyed first.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/core/command.hpp"
#include "support/fixtures.hpp"
#include "tvq-ffi/rkwords.hpp"

namespace shell {

struct MemoryKeychain final : Keychain {
  std::expected<std::optional<std::string>, KeychainError> read() override { return secret; }

  std::expected<void, KeychainError> write(std::string_view text) override {
    // A refused write leaves the earlier secret as it was; reading and erasing ignore this flag.
    if (read_only) return std::unexpected(KeychainError{KeychainError::Kind::Locked, "read-only"});
    secret = text;
    return {};
  }

  void erase() override { secret.reset(); }

  std::optional<std::string> secret;
  bool read_only = false;
};

/// A user who gives every dialog the same answer.
struct ScriptedDesktop final : Desktop {
  void emit_event(std::string_view, const Json&) override {}
  void stream(std::uint32_t, Bytes) override {}
  std::vector<Path> open_files_dialog() override { return {}; }
  std::optional<Path> open_image_dialog() override { return chosen; }
  // The comma keeps the offered name for the test and then answers with chosen, which is empty
  // when the user cancels.
  std::optional<Path> save_file_dialog(std::string_view name) override { return suggested = name, chosen; }
  bool confirm_account_removal() override { return true; }
  Outcome<> os_owner_check(std::string_view) override { return owner ? Outcome<>{} : refuse("AUTH_FAILED"); }
  Outcome<> open_url(std::string_view url) override { return open_path(url); }
  Outcome<> open_path(const Path& path) override { return opened.push_back(path), Outcome<>{}; }
  Outcome<> reveal(const Path&) override { return {}; }
  void notify(std::string_view, std::string_view) override {}
  void set_badge(std::uint32_t) override {}
  bool clear_clipboard_holding(std::string_view) override { return false; }
  std::vector<std::string> take_start_links() override { return {}; }
  void put_window_away() override {}
  void quit() override {}
  void restart_afresh() override {}

  std::optional<Path> chosen;
  bool owner = true;
  std::string suggested;
  std::vector<Path> opened;
};

class Shell : public testing::Test {
 protected:
  // The lock-out on wrong Recovery Keys is the process's, and would outlast the test that set it off.
  Shell() { tvq::ffi::rkwords::recovery_attempts().reset(); }

  /// The command's answer, or {"error": its text}.
  Json run(const Call& call) {
    // The command must be one that find_command knows, since its result is dereferenced at once.
    const Answer answer = find_command(call.command)->run(app, call);
    return answer ? *answer : error(answer.error());
  }

  Json run(std::string command, Json arguments = {}) { return run(Call{std::move(command), std::move(arguments)}); }

  static Json error(std::string_view text) { return {{"error", text}}; }

  /// A file that the user has picked.
  std::string picked(const std::string& name, std::string_view contents) {
    tvq::test::write_file(home / name, contents);
    app.granted.grant(home / name);
    return home / name;
  }

  tvq::test::TempDir home;
  Folders folders{home / "data", home / "cache", home / "config"};
  MemoryKeychain keychain;
  ScriptedDesktop desktop;
  App app{folders, keychain, desktop, {}};
};

}  // namespace shell
