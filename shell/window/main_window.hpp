#pragma once

#include <QTimer>
#include <QWebEngineView>
#include <functional>

#include "shell/core/folders.hpp"

namespace shell {

/// The one window. It remembers its bounds, and leaves closing to whoever owns it.
class MainWindow final : public QWebEngineView {
 public:
  struct Handlers {
    std::function<void()> close_requested;
    std::function<void()> activated;
    std::function<void(std::vector<Path>)> files_dropped;
  };

  MainWindow(Folders folders, QWebEnginePage& page, Handlers handlers);

  void bring_to_front();
  void save_state();

 private:
  void restore_state();
  bool event(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

  Folders folders_;
  Handlers handlers_;
  /// Runs out once a move or resize has paused.
  QTimer settled_;
};

}  // namespace shell
