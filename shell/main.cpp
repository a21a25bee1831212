#include <QApplication>
#include <QResource>
#include <cstdio>

#include <unistd.h>

#include "shell/core/content.hpp"
#include "shell/core/desktop_entry.hpp"
#include "shell/platform/qt.hpp"
#include "shell/platform/services.hpp"
#include "shell/platform/signals.hpp"
#include "shell/platform/single_instance.hpp"
#include "shell/window/program.hpp"
#include "shell/window/schemes.hpp"

extern "C" const unsigned char tavrin_resources[];

namespace shell {
namespace {

using Arguments = std::span<char* const>;

void add_web_engine_flags() {
  // Calls reach the engine over loopback, and must go on at full rate behind other windows.
  QByteArray flags =
      "--allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns "
      "--disable-background-timer-throttling --disable-renderer-backgrounding "
      "--disable-backgrounding-occluded-windows ";
  if (geteuid() == 0) flags += "--no-sandbox ";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"));
}

void describe_application() {
  QApplication::setApplicationName(product::name);
  QApplication::setApplicationVersion(qt_text(product::version));
  QApplication::setDesktopFileName(QString{product::identifier} + ".desktop");
  QApplication::setQuitOnLastWindowClosed(false);
}

/// Runs the event loop, unless another copy does. Answers how the program is to end.
int run_window(const Folders& folders, Arguments arguments) {
  const std::string link = arguments.size() == 2 && is_deep_link(arguments[1]) ? arguments[1] : "";
  const bool hidden = std::ranges::count(arguments, std::string_view{autostart_argument}) > 0;

  // Qt and the web engine get none of the arguments: a link from a web page could pose as one of their switches.
  int qt_argument_count = 1;
  char* qt_arguments[] = {arguments[0], nullptr};
  describe_application();
  QApplication application{qt_argument_count, qt_arguments};
  QApplication::setWindowIcon(QIcon{":/shell/icon.svg"});
  // Without a desktop's theme, Qt draws odd icons on OK and Cancel, and on no other button.
  application.setStyleSheet("QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }");

  SingleInstance instance;
  if (!instance.claim(link)) return Program::Quit;

  // Never destroyed: commands may still be waiting on it, for a dialog that will not be answered.
  auto& program = *new Program{folders, link.empty() ? std::vector<std::string>{} : std::vector{link}, hidden};
  instance.on_second_instance([&program](const std::string& later) { program.on_second_instance(later); });
  on_termination_signal(application, [&program] { program.request_quit(); });
  register_url_schemes(folders);
  if (const auto installed = program_path()) (void)refresh_autostart(folders, *installed);

  const int ending = QApplication::exec();
  instance.stop_taking_links();
  program.shut_down();
  return ending;
}

void restart(const Path& program) {
  close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  execl(program.c_str(), program.c_str(), nullptr);
}

Outcome<> run(Arguments arguments) {
  TVQ_TRY(folders, Folders::of_user());
  TVQ_CHECK(make_private_folder(folders.app_data()));
  const auto program = program_path();
  const QByteArray own_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  add_web_engine_flags();
  QResource::registerResource(tavrin_resources);
  declare_url_schemes();

  if (run_window(folders, arguments) != Program::RestartAfresh) return {};
  std::error_code ignored;
  std::filesystem::remove_all(folders.browsing_data(), ignored);
  TVQ_CHECK(program);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", own_flags);
  restart(*program);
  return refuse_errno();
}

}  // namespace
}  // namespace shell

int main(int argc, char** argv) {
  const auto ended = shell::run({argv, static_cast<std::size_t>(argc)});
  if (!ended) std::fprintf(stderr, "Tavrin failed to start: %s\n", ended.error().c_str());
  // Without the destructors of statics, which the threads of unfinished commands may still be using.
  std::_Exit(ended ? EXIT_SUCCESS : EXIT_FAILURE);
}
