#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "shell/core/app.hpp"
#include "shell/platform/keychain.hpp"
#include "shell/window/main_window.hpp"
#include "shell/window/page.hpp"
#include "shell/window/page_channel.hpp"

namespace shell {

/// The running program: the window and the tray around `App`. Its own functions are for the window's thread.
class Program final : public Desktop {
 public:
  /// Exit codes of the event loop.
  enum Ending { Quit = 0, RestartAfresh = 100 };

  Program(const Folders& folders, std::vector<std::string> start_links, bool start_hidden);

  void show_main_window();
  void on_second_instance(const std::string& link);

  /// Lets the page end its calls first, but not for ever.
  void request_quit();

  /// After the event loop: stops the engine and closes the page, so that both have written all they hold.
  void shut_down();

  void emit_event(std::string_view name, const Json& payload) override;
  void stream(std::uint32_t channel, Bytes batch) override;
  std::vector<Path> open_files_dialog() override;
  std::optional<Path> open_image_dialog() override;
  std::optional<Path> save_file_dialog(std::string_view suggested_name) override;
  bool confirm_account_removal() override;
  Outcome<> os_owner_check(std::string_view reason) override;
  Outcome<> open_url(std::string_view url) override;
  Outcome<> open_path(const Path& path) override;
  Outcome<> reveal(const Path& path) override;
  void notify(std::string_view title, std::string_view body) override;
  void set_badge(std::uint32_t count) override;
  bool clear_clipboard_holding(std::string_view text) override;
  std::vector<std::string> take_start_links() override;
  void put_window_away() override;
  void quit() override;
  void restart_afresh() override;

 private:
  void build_tray();
  void set_foreground(bool front);
  void on_files_dropped(const std::vector<Path>& paths);

  SystemKeychain keychain_;
  App app_;
  QThreadPool commands_;
  /// One thread, so that the engine hears the changes in the order in which they happened.
  QThreadPool foreground_changes_;
  PageChannel channel_;
  std::unique_ptr<Profile> profile_;
  std::unique_ptr<Page> page_;
  std::unique_ptr<MainWindow> window_;
  QMenu tray_menu_;
  QSystemTrayIcon tray_;
  std::vector<std::string> start_links_;
  bool in_front_ = true;
  bool quit_requested_ = false;
};

}  // namespace shell
