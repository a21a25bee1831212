/*
 * Ties the engine, the command pool, the web page, the window and the tray together and gives
 * commands their access to the desktop. Events and streamed data are posted to the window's thread
 * and leave through the channel's signals. Quitting goes through the page: it is told first, then
 * either it calls quit or a timer does, and both end the event loop. The shutdown that follows
 * takes things apart in a fixed order.
 */
#include "shell/window/program.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>

#include "shell/core/content.hpp"
#include "shell/platform/aac_encoder.hpp"
#include "shell/platform/owner_check.hpp"
#include "shell/platform/qt.hpp"
#include "shell/platform/services.hpp"
#include "shell/window/dialogs.hpp"
#include "shell/window/schemes.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/secret.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

constexpr auto quit_patience = 20s;
/// Most commands wait, for the engine or for the user, so there are many more threads than cores.
constexpr int max_command_threads = 64;

Outcome<> open_with_default_application(const QUrl& url) {
  // Commands may call this from a pool thread, so the opening is handed to the window's thread and
  // its result awaited.
  if (await_window_thread<bool>([url](auto finish) { finish(QDesktopServices::openUrl(url)); })) return {};
  return refuse("no application can open this");
}

/// Leaving the event loop from within a call of the web view's would crash it.
void end_event_loop(Program::Ending ending) {
  post_to_window_thread([ending] { QCoreApplication::exit(ending); });
}

}  // namespace

// The app receives this object while the later members do not exist yet, so its constructor may
// keep the reference but must not call back through it. Members are built in the order of their
// declaration: the channel needs the app and the pool, and the page needs the profile and the
// channel.
Program::Program(const Folders& folders, std::vector<std::string> start_links, bool start_hidden)
    : app_(folders, keychain_, *this, tvq::default_public_hosts()),
      channel_(app_, commands_),
      profile_(std::make_unique<Profile>(folders)),
      page_(std::make_unique<Page>(*profile_, channel_)),
      start_links_(std::move(start_links)) {
  provide_aac(app_.sounds);
  commands_.setMaxThreadCount(max_command_threads);
  foreground_changes_.setMaxThreadCount(1);
  window_ = std::make_unique<MainWindow>(
      folders, *page_,
      MainWindow::Handlers{
          .close_requested = [this] { emit_event("close-requested", false); },
          .activated = [this] { set_foreground(true); },
          .files_dropped = [this](const std::vector<Path>& paths) { on_files_dropped(paths); },
      });
  // Connected before the first load, so every load begins with a cleared channel, including the
  // reload after a crashed renderer.
  QObject::connect(page_.get(), &Page::loadStarted, [this] { channel_.reset(); });
  page_->load(page_url());
  build_tray();
  // Hiding goes through the usual path, so without a tray the window starts minimized, and the
  // engine still hears that it is in the background.
  if (start_hidden) {
    put_window_away();
  } else {
    window_->show();
  }
}

void Program::build_tray() {
  tray_menu_.addAction("Show Tavrin", [this] { show_main_window(); });
  QAction* quit_action = tray_menu_.addAction("Quit Tavrin", [this] { request_quit(); });
  quit_action->setShortcut(Qt::CTRL | Qt::Key_Q);
  // A shortcut works only through a widget that holds the action, and the tray's menu is not part
  // of the window.
  window_->addAction(quit_action);

  tray_.setIcon(QApplication::windowIcon());
  tray_.setToolTip(product::name);
  tray_.setContextMenu(&tray_menu_);
  tray_.show();
}

void Program::show_main_window() {
  window_->bring_to_front();
  set_foreground(true);
}

void Program::put_window_away() {
  window_->save_state();
  // Without a tray, nothing on the screen would lead back to a hidden window.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    window_->hide();
  } else {
    window_->showMinimized();
  }
  set_foreground(false);
}

void Program::set_foreground(bool front) {
  // Stores the new state and compares it with the old one, so repeats never reach the engine. The
  // state starts as true: the reports true, false, false cause one call, with false.
  if (std::exchange(in_front_, front) == front) return;
  // Runs on the pool's single thread, so the window does not wait for the engine.
  foreground_changes_.start([this, front] { app_.engine.set_foreground(front); });
}

void Program::on_second_instance(const std::string& link) {
  show_main_window();
  // A second start brings the window up in any case; its link is passed on only if it is a deep
  // link.
  if (is_deep_link(link)) emit_event("deep-link", link);
}

void Program::on_files_dropped(const std::vector<Path>& paths) {
  // A file in a profile that has no key yet would make it look like one whose key is lost.
  if (!app_.engine.ensure_running()) return;
  // The grant comes before the event, so the page cannot ask for a dropped file that is not
  // granted yet.
  app_.granted.grant(paths);
  emit_event("file-drop", std::vector<std::string>(paths.begin(), paths.end()));
}

void Program::request_quit() {
  // The flag is never cleared, so a repeated request neither sends another event nor starts
  // another timer.
  if (std::exchange(quit_requested_, true)) return;
  // True marks a request to quit, while the window's own close request sends false.
  emit_event("close-requested", true);
  // The upper limit for a page that hangs or never answers; a page that is done calls quit and
  // ends the loop sooner.
  QTimer::singleShot(quit_patience, Qt::PreciseTimer, [] { end_event_loop(Quit); });
}

void Program::quit() { end_event_loop(Quit); }
void Program::restart_afresh() { end_event_loop(RestartAfresh); }

// The order matters. The window's state is saved while the window exists, and window and tray
// vanish before the engine closes, so the user does not watch it stop. The window goes before the
// page it was given, and the page before its profile, because a web engine profile must outlive
// its pages.
void Program::shut_down() {
  window_->save_state();
  window_->hide();
  tray_.hide();
  app_.engine.close();
  window_.reset();
  page_.reset();
  profile_.reset();
}

void Program::emit_event(std::string_view name, const Json& payload) {
  // The payload becomes text on the calling thread, so the caller's reference is not needed once
  // this returns; only the signal waits for the window's thread.
  post_to_window_thread([this, event = qt_text(name), json = qt_text(tvq::json::dump(payload))] {
    Q_EMIT channel_.happened(event, json);
  });
}

void Program::stream(std::uint32_t channel, Bytes batch) {
  post_to_window_thread([this, channel, encoded = to_base64(batch)] { Q_EMIT channel_.streamed(channel, encoded); });
}

std::vector<Path> Program::open_files_dialog() { return dialogs::open_files(*window_); }
std::optional<Path> Program::open_image_dialog() { return dialogs::open_image(*window_); }
bool Program::confirm_account_removal() { return dialogs::confirm_account_removal(*window_); }

std::optional<Path> Program::save_file_dialog(std::string_view suggested_name) {
  return dialogs::save_file(*window_, suggested_name);
}

Outcome<> Program::os_owner_check(std::string_view reason) {
  // A cancelled dialog ends here, before the page is told that a check is running.
  TVQ_TRY_OR(password, refuse("AUTH_CANCELLED"), dialogs::ask_password(*window_, reason));
  emit_event("owner-checking", true);
  auto verdict = check_login_password(password);
  // Must follow the check, which still reads the password, and precede the return, after which its
  // memory is released.
  tvq::crypto::wipe({reinterpret_cast<std::uint8_t*>(password.data()), password.size()});
  return verdict;
}

Outcome<> Program::open_url(std::string_view url) { return open_with_default_application(QUrl{qt_text(url)}); }
Outcome<> Program::open_path(const Path& path) {
  // A file path must not be parsed as URL text: in "a#b.pdf" the part after the hash would become
  // a fragment.
  return open_with_default_application(QUrl::fromLocalFile(qt_path(path)));
}
Outcome<> Program::reveal(const Path& path) {
  // When the file manager cannot show the item itself, the folder around it is opened instead.
  return show_in_file_manager(path) ? Outcome<>{} : open_path(path.parent_path());
}

void Program::notify(std::string_view title, std::string_view body) { show_notification(title, body); }
void Program::set_badge(std::uint32_t count) { show_launcher_count(count); }
// Returns true only if the text was there, had been copied by this program and is now cleared.
bool Program::clear_clipboard_holding(std::string_view text) {
  return await_window_thread<bool>([wanted = qt_text(text)](auto finish) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // What another program copied is never compared: the answer would tell the page whether it guessed it.
    const bool held = clipboard->ownsClipboard() && clipboard->text() == wanted;
    if (held) clipboard->clear();
    finish(held);
  });
}

// Hands the links out once; a second call gets an empty list.
std::vector<std::string> Program::take_start_links() { return std::exchange(start_links_, {}); }

}  // namespace shell
