/*
 * Reaches the desktop through D-Bus messages for notifications, the launcher's count and the file
 * manager, and through xdg-mime for link handling. The first two are sent without waiting, while
 * the file manager's answer is awaited because the caller needs to know whether it worked.
 */
#include "shell/platform/services.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "shell/core/desktop_entry.hpp"
#include "shell/platform/qt.hpp"

namespace shell {
namespace {

QString desktop_entry_name() { return QString{product::identifier} + ".desktop"; }

}  // namespace

void show_notification(std::string_view title, std::string_view body) {
  // A duration of -1 leaves the time on screen to the notification server, and a replaced id of 0
  // asks for a new notification. Their C++ types matter too, as D-Bus takes the signature from
  // them: a signed and an unsigned integer.
  constexpr int default_duration = -1;
  constexpr unsigned replaces_none = 0;
  auto message = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "Notify");
  const QVariantMap hints{{"desktop-entry", product::identifier}, {"category", "im.received"}};
  // The title is plain text by definition, but the body may hold links and pictures.
  message << product::name << replaces_none << product::identifier << qt_text(title) << qt_text(body).toHtmlEscaped()
          << QStringList{} << hints << default_duration;
  QDBusConnection::sessionBus().send(message);
}

void show_launcher_count(std::uint32_t count) {
  auto update = QDBusMessage::createSignal("/id/tavrin/desktop", "com.canonical.Unity.LauncherEntry", "Update");
  // A count of 0 also turns the badge's visibility off, so it vanishes instead of showing a zero.
  update << "application://" + desktop_entry_name()
         << QVariantMap{{"count", qint64{count}}, {"count-visible", count > 0}};
  QDBusConnection::sessionBus().send(update);
}

bool show_in_file_manager(const Path& path) {
  auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems");
  // The method takes URIs, not paths, so a space in a file name has to travel as %20.
  message << QStringList{QUrl::fromLocalFile(qt_path(path)).toString(QUrl::FullyEncoded)} << QString{};
  // An error or a timeout comes back as a message of another type, and so as false.
  return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
}

void register_url_schemes(const Folders& folders) {
  // Searches the user's and the system's application folders; an entry of this name in either ends
  // the work here.
  if (!QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktop_entry_name()).isEmpty()) return;
  const auto program = program_path();
  if (!program) return;
  if (const auto entry = write_link_handler(folders, *program)) {
    QProcess::startDetached("xdg-mime",
                            {"default", qt_text(*entry), "x-scheme-handler/tavrin", "x-scheme-handler/tavrin-live"});
  }
}

}  // namespace shell
