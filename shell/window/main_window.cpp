/*
 * Hosts the web page in a window that remembers its place and passes closing, activation and
 * dropped files to its owner's handlers. The constructor applies default bounds and then any saved
 * ones. Later moves and resizes restart a timer that saves when they pause; losing focus or a
 * request to close saves at once. Drags of local files are taken from the page, and all others go
 * on to it.
 */
#include "shell/window/main_window.hpp"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineFullScreenRequest>

#include "shell/core/window_state.hpp"
#include "shell/platform/qt.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

constexpr QSize default_size{1120, 740};
constexpr QSize least_size{760, 520};

// Saved bounds are in physical pixels: at a scale of 1.5, 1120 by 740 becomes 1680 by 1110.
// restore_state() divides by the scale to get back.
Bounds physical(QPoint position, QSize size, qreal scale) {
  position *= scale;
  size *= scale;
  return {position.x(), position.y(), size.width(), size.height()};
}

std::vector<Path> local_files(const QDropEvent& event) {
  std::vector<Path> paths;
  // What is dragged within the page could claim to be any file.
  if (event.source() != nullptr) return paths;
  // Other URLs, such as web links, are skipped; with no local file among them the page handles the
  // drag.
  for (const QUrl& url : event.mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(std_path(url.toLocalFile()));
  }
  return paths;
}

}  // namespace

MainWindow::MainWindow(Folders folders, QWebEnginePage& page, Handlers handlers)
    : folders_(std::move(folders)), handlers_(std::move(handlers)) {
  setPage(&page);
  setWindowTitle(product::name);
  setMinimumSize(least_size);
  resize(default_size);
  // Must follow the default size, which would otherwise overwrite the restored one.
  restore_state();

  settled_.setSingleShot(true);
  settled_.setInterval(500ms);
  connect(&settled_, &QTimer::timeout, this, &MainWindow::save_state);
  connect(this, &MainWindow::titleChanged, this, [this](const QString& title) {
    // Until the page has a title, its address stands in for it.
    if (!title.contains(url().scheme())) setWindowTitle(title);
  });
  connect(&page, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
    request.accept();
    // Accepting only lets the page fill the view, so the window has to follow. Changing this one
    // flag keeps the maximised state for when full screen ends.
    setWindowState(windowState().setFlag(Qt::WindowFullScreen, request.toggleOn()));
  });
}

void MainWindow::bring_to_front() {
  // Clears only the minimised flag, so a maximised window comes back maximised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::restore_state() {
  const qreal scale = devicePixelRatio();
  std::vector<Bounds> monitors;
  for (const QScreen* monitor : QGuiApplication::screens()) {
    monitors.push_back(physical(monitor->geometry().topLeft(), monitor->size(), scale));
  }
  // The monitors are given in physical pixels as well, to match the units of the saved bounds.
  const auto saved = load_window_state(folders_, monitors);
  if (!saved) return;
  resize(QSize{saved->bounds.width, saved->bounds.height} / scale);
  move(QPoint{saved->bounds.x, saved->bounds.y} / scale);
  if (saved->maximised) setWindowState(Qt::WindowMaximized);
}

void MainWindow::save_state() {
  // The bounds of a hidden, minimised or full-screen window are not those to open with next time,
  // so the last saved ones stay.
  if (!isVisible() || isMinimized() || isFullScreen()) return;
  save_window_state(folders_, {physical(pos(), size(), devicePixelRatio()), isMaximized()});
}

bool MainWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Close:
      save_state();
      // Ignoring the event and returning before the base class sees it keeps the window open; what
      // happens next is up to the handler.
      event->ignore();
      handlers_.close_requested();
      return true;
    case QEvent::Move:
    case QEvent::Resize:
      // Starting a running timer begins its 500 ms again, so a long drag of the window is saved
      // once, not at every step.
      settled_.start();
      break;
    case QEvent::WindowDeactivate:
      save_state();
      break;
    case QEvent::WindowActivate:
      handlers_.activated();
      break;
    default:
      break;
  }
  return QWebEngineView::event(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Without a local file the page gets the event, so dragging text within it still works.
  if (local_files(*event).empty()) return QWebEngineView::dragEnterEvent(event);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (local_files(*event).empty()) return QWebEngineView::dragMoveEvent(event);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void MainWindow::dropEvent(QDropEvent* event) {
  std::vector<Path> paths = local_files(*event);
  if (paths.empty()) return QWebEngineView::dropEvent(event);
  // A move would have the file manager delete the file.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  // Accepted files go to the handler alone; the page does not see this drop.
  handlers_.files_dropped(std::move(paths));
}

/// Editing only: a browser's "Back", "Save page" and "View source" have no place here.
void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  // With nothing to edit and nothing selected, no menu appears.
  if (!request->isContentEditable() && request->selectedText().isEmpty()) return;
  auto* menu = new QMenu{this};
  // popup() returns at once, so the menu has to free itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto action : {QWebEnginePage::Cut, QWebEnginePage::Copy, QWebEnginePage::Paste}) {
    // Selected text that cannot be edited offers Copy alone. These are the page's own actions, so
    // triggering one acts on the page directly.
    if (request->isContentEditable() || action == QWebEnginePage::Copy) menu->addAction(pageAction(action));
  }
  menu->popup(event->globalPos());
}

}  // namespace shell
