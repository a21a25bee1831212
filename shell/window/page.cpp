/*
 * Sets up the web engine's profile and the one page that lives in it. The profile decides what is
 * stored and which features are on, and installs the URL schemes before a page exists to use them.
 * The page then publishes the bridge object on its web channel, injects the script that connects
 * to it, and answers navigation and permission requests by comparing URLs with its own address.
 */
#include "shell/window/page.hpp"

#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "shell/core/content.hpp"
#include "shell/platform/qt.hpp"
#include "shell/window/schemes.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

QString resource_text(const QString& name) {
  QFile file{name};
  if (!file.open(QFile::ReadOnly)) tvq::fatal("a resource is missing from the program");
  return QString::fromUtf8(file.readAll());
}

QWebEngineScript bridge_script() {
  QWebEngineScript script;
  // The wrapping function keeps the top-level names of both sources out of the page's global
  // scope. The newline keeps a line comment at the end of the first source from swallowing the
  // second.
  script.setSourceCode("(() => {" + resource_text(":/qtwebchannel/qwebchannel.js") + "\n" +
                       resource_text(":/shell/bridge.js") + "})();");
  // Runs before the page's own scripts, and in their world, so they can use what the bridge
  // defines.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  return script;
}

}  // namespace

Profile::Profile(const Folders& folders) : QWebEngineProfile(product::profile_name) {
  setPersistentStoragePath(qt_path(folders.browsing_data()));
  setCachePath(qt_path(folders.browsing_data() / "cache"));
  setHttpCacheType(NoCache);
  setPersistentCookiesPolicy(NoPersistentCookies);
  install_url_schemes(*this, folders);

  using Settings = QWebEngineSettings;
  for (const auto on : {Settings::PluginsEnabled, Settings::PdfViewerEnabled, Settings::ScreenCaptureEnabled,
                        Settings::JavascriptCanAccessClipboard, Settings::FullScreenSupportEnabled,
                        Settings::FocusOnNavigationEnabled}) {
    settings()->setAttribute(on, true);
  }
  for (const auto off : {Settings::PlaybackRequiresUserGesture, Settings::JavascriptCanOpenWindows,
                         Settings::NavigateOnDropEnabled, Settings::ErrorPageEnabled}) {
    settings()->setAttribute(off, false);
  }
  settings()->setUnknownUrlSchemePolicy(Settings::DisallowUnknownUrlSchemes);
}

Page::Page(Profile& profile, QObject& bridge) : QWebEnginePage(&profile) {
  channel_.registerObject("shell", &bridge);
  setWebChannel(&channel_);
  scripts().insert(bridge_script());
  connect(this, &Page::featurePermissionRequested, this, &Page::answer_permission);
  connect(this, &Page::renderProcessTerminated, this, [this](RenderProcessTerminationStatus status) {
    // The pause keeps a page that crashes while loading from restarting in a tight loop. With the
    // page as context, the timer dies with it.
    if (status != NormalTerminationStatus) QTimer::singleShot(1s, this, [this] { load(page_url()); });
  });
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
  // Only the fragment may differ: "index.html#a" passes, "index.html?a" does not.
  if (main_frame) return url.matches(page_url(), QUrl::RemoveFragment);
  // The web engine's PDF viewer is an extension that it loads into the frame of the file.
  return url.scheme() == asset_scheme || url.scheme() == "chrome-extension" || url.scheme() == "about";
}

void Page::answer_permission(const QUrl& origin, Feature feature) {
  // Every other feature is granted, but only to the page's own origin; a frame on the asset scheme
  // is denied.
  const bool wanted = feature != Notifications && feature != MouseLock;
  setFeaturePermission(origin, feature,
                       wanted && is_own_origin(origin) ? PermissionGrantedByUser : PermissionDeniedByUser);
}

}  // namespace shell
