#pragma once

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "shell/core/folders.hpp"

namespace shell {

/// The web engine's settings and storage for the page.
class Profile final : public QWebEngineProfile {
 public:
  explicit Profile(const Folders& folders);
};

/// Our own page and nothing else: it cannot be navigated away, and only its main frame gets the bridge.
class Page final : public QWebEnginePage {
 public:
  Page(Profile& profile, QObject& bridge);

 private:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
  void answer_permission(const QUrl& origin, Feature feature);

  QWebChannel channel_;
};

}  // namespace shell
