#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <future>

#include "shell/core/outcome.hpp"

// Between Qt's types and threads and the rest of the shell.
namespace shell {

[[nodiscard]] inline QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), std::ssize(text)); }
[[nodiscard]] inline QString qt_path(const Path& path) { return QFile::decodeName(path.c_str()); }
[[nodiscard]] inline Path std_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

/// Queues `work` for the window's thread, from any thread.
template <class Work>
void post_to_window_thread(Work work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

/// Runs `begin(finish)` on the window's thread and waits until `finish(value)` is called there, now or later.
/// Never from the window's thread itself.
template <class T, class Begin>
[[nodiscard]] T await_window_thread(Begin begin) {
  const auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  post_to_window_thread([begin, promise] { begin([promise](T value) { promise->set_value(std::move(value)); }); });
  return result.get();
}

}  // namespace shell
