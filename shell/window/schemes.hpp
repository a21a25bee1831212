#pragma once

#include <QUrl>

#include "shell/core/folders.hpp"

class QWebEngineProfile;

namespace shell {

/// Must come before the application object is made.
void declare_url_schemes();

/// Serves the embedded page on one scheme and the cache folder on the other.
void install_url_schemes(QWebEngineProfile& profile, const Folders& folders);

[[nodiscard]] QUrl page_url();
[[nodiscard]] bool is_own_origin(const QUrl& url);

}  // namespace shell
