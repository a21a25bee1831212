/*
 * Serves two URL schemes to the web engine: one for the page from the program's embedded
 * resources, one for files in the cache folder. The schemes are declared first, then each profile
 * gets its handlers, which answer a request with a device or fail it as not found. The page's
 * address and the origin check share one host name, so they agree on what counts as the page.
 */
#include "shell/window/schemes.hpp"

#include <QBuffer>
#include <QMimeDatabase>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "shell/core/content.hpp"
#include "shell/platform/qt.hpp"

namespace shell {
namespace {

constexpr const char* page_host = "page";

QByteArray page_file_type(const QString& name) {
  static const std::pair<const char*, const char*> known[] = {
      {".html", "text/html;charset=utf-8"}, {".js", "text/javascript"},    {".css", "text/css"},
      {".json", "application/json"},        {".wasm", "application/wasm"},
  };
  for (const auto& [ending, type] : known) {
    // The fixed list comes first, so the types the page depends on do not vary with the MIME
    // database. Other names are judged by their ending alone, without reading contents.
    if (name.endsWith(ending)) return type;
  }
  return QMimeDatabase{}.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toUtf8();
}

class PageHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString name = job->requestUrl().path();
    // The URL's path begins with a slash, so "/index.html" becomes ":/page/index.html".
    QFile file{":/page" + name};
    // The tests run from left to right, so a file is opened only after the origin and the name
    // have passed.
    if (!is_own_origin(job->requestUrl()) || name.contains("..") || !file.open(QFile::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    QByteArray contents = file.readAll();
    if (name.endsWith(".html")) contents = QByteArray::fromStdString(with_security_policy(contents.toStdString()));
    // The engine reads the buffer after this function has returned, so the job owns it and deletes
    // it.
    auto* buffer = new QBuffer{job};
    buffer->setData(contents);
    job->reply(page_file_type(name), buffer);
  }
};

class AssetHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AssetHandler(Path cache, QObject* parent) : QWebEngineUrlSchemeHandler(parent), cache_(std::move(cache)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    // The URL's path is a full file system path, not one relative to the cache, hence the test
    // that it lies inside.
    const Path path = std_path(job->requestUrl().path());
    const auto head = really_inside(path, cache_) ? read_head(path, media_type_head_size) : refuse("outside the cache");
    if (!head) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The type comes from the file's first bytes, so a misleading ending has no effect.
    job->reply(qt_text(media_type(*head)).toUtf8(), new QFile{qt_path(path), job});
  }

 private:
  Path cache_;
};

void declare(const char* name, QWebEngineUrlScheme::Flags flags) {
  QWebEngineUrlScheme scheme{name};
  // Gives these URLs a host but no port or user part, which is what the origin check relies on.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(flags);
  QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace

void declare_url_schemes() {
  declare(page_scheme, QWebEngineUrlScheme::SecureScheme);
  // Page and assets have different origins, so the asset scheme must permit cross-origin requests.
  declare(asset_scheme, QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
}

void install_url_schemes(QWebEngineProfile& profile, const Folders& folders) {
  // The profile does not take ownership of a handler by installing it; being its child is what
  // gets the handler deleted.
  profile.installUrlSchemeHandler(page_scheme, new PageHandler{&profile});
  profile.installUrlSchemeHandler(asset_scheme, new AssetHandler{folders.app_cache(), &profile});
}

QUrl page_url() { return QUrl{QString{"%1://%2/index.html"}.arg(page_scheme, page_host)}; }

// The path is not looked at, so every address on the page's host counts.
bool is_own_origin(const QUrl& url) { return url.scheme() == page_scheme && url.host() == page_host; }

}  // namespace shell
