// The window, and the desktop around it.
#include "shell/core/command.hpp"
#include "shell/core/desktop_entry.hpp"
#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

Answer app_close(App& app, const Call& call) {
  TVQ_TRY(quit, call.flag("quit"));
  if (quit) {
    app.desktop.quit();
  } else {
    app.desktop.put_window_away();
  }
  return Json();
}

Answer autostart_get(App& app, const Call&) { return Json(autostart_enabled(app.folders)); }

Answer autostart_set(App& app, const Call& call) {
  TVQ_TRY(on, call.flag("on"));
  TVQ_TRY(program, program_path());
  TVQ_CHECK(set_autostart(app.folders, program, on));
  return autostart_get(app, call);
}

Answer notify(App& app, const Call& call) {
  TVQ_TRY(title, call.text("title"));
  TVQ_TRY(body, call.text("body"));
  app.desktop.notify(title, body);
  return Json();
}

Answer set_badge(App& app, const Call& call) {
  TVQ_TRY(count, call.number("count"));
  app.desktop.set_badge(count);
  return Json();
}

/// Other schemes could name a local file, or start whatever program has registered for them.
Answer open_url(App& app, const Call& call) {
  constexpr std::string_view openable[] = {"http", "https", "mailto", "tel"};
  TVQ_TRY(url, call.text("url"));
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || std::ranges::count(openable, tvq::text::to_lower(url.substr(0, colon))) == 0) {
    return refuse("only web, mail and telephone links are opened");
  }
  return null_answer(app.desktop.open_url(url));
}

/// The page may not read the clipboard, but may take back what it wrote there, and only that: a text copied since
/// stays.
Answer clipboard_clear(App& app, const Call& call) {
  TVQ_TRY(text, call.text("text"));
  return Json(app.desktop.clear_clipboard_holding(text));
}

Answer deep_link_current(App& app, const Call&) { return Json(app.desktop.take_start_links()); }

/// The page's automation hooks. They do nothing, so its automation mode never switches on.
Answer inert(App&, const Call&) { return Json(); }

constexpr Command commands[] = {
    {"app_close", app_close, Runs::InOrder},
    {"autostart_get", autostart_get, Runs::InOrder},
    {"autostart_set", autostart_set, Runs::InOrder},
    {"notify", notify, Runs::InOrder},
    {"set_badge", set_badge, Runs::InOrder},
    {"open_url", open_url},
    {"deep_link_current", deep_link_current, Runs::InOrder},
    {"clipboard_clear", clipboard_clear},
    {"e2e_get", inert, Runs::InOrder},
    {"e2e_read", inert, Runs::InOrder},
    {"e2e_write", inert, Runs::InOrder},
};

}  // namespace

CommandTable desktop_commands() { return commands; }

}  // namespace shell
