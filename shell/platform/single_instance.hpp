#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <functional>

namespace shell {

/// Keeps a user to one running copy of the program, through a socket that only that user can reach.
class SingleInstance {
 public:
  SingleInstance();

  /// True if this is the first copy. Otherwise the first has been handed `link`, which may be empty.
  [[nodiscard]] bool claim(const std::string& link);

  /// Called on the window's thread with the link of each later start.
  void on_second_instance(std::function<void(std::string)> handler);

  /// For a copy on its way out: later starts wait for the lock, which ends with this copy, instead of handing their
  /// links to a copy that will open nothing.
  void stop_taking_links();

 private:
  [[nodiscard]] bool hand_over(const std::string& link) const;

  QString path_;
  QLockFile lock_;
  QLocalServer server_;
};

}  // namespace shell
