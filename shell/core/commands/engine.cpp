// The engine and the account that it holds.
#include "shell/core/command.hpp"
#include "shell/core/request_gate.hpp"
#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

Answer engine_start(App& app, const Call&) {
  TVQ_TRY(info, app.engine.start());
  return Json(std::move(info));
}

// The admission check comes before the engine sees anything, and it judges the method together
// with its parameters and the files granted so far. Ports are noted only from a request that
// succeeded, and before the page gets the answer that names them.
Answer engine_request(App& app, const Call& call) {
  TVQ_TRY(method, call.text("method"));
  const Json& params = tvq::json::member(call.arguments, "params");
  TVQ_CHECK(admit_request(method, params, app.granted));
  TVQ_TRY(answer, app.engine.request(method, params));
  app.bridges.note_issued_ports(method, answer);
  return Json(std::move(answer));
}

// The engine is checked first, so nobody has to prove who they are for a key that could not be
// fetched anyway. The key is requested only once the owner check has passed.
Answer recovery_show(App& app, const Call& call) {
  TVQ_TRY(lang, call.text("lang"));
  TVQ_CHECK(app.engine.ensure_running());
  TVQ_CHECK(app.desktop.os_owner_check(lang.starts_with("id") ? "menampilkan Kunci Pemulihan Tavrin"
                                                              : "show your Tavrin Recovery Key"));
  TVQ_TRY(answer, app.engine.request("recoveryKey", {{"lang", lang}}));
  const Json key = tvq::json::parse(answer).value_or(Json());
  // Just these two members go to the page, whatever else the engine answered.
  return Json{{"words", tvq::json::member(key, "words")}, {"qr", tvq::json::member(key, "qr")}};
}

/// Would let screen capture see the window again, but Linux has no way to keep it from that in the first place.
Answer recovery_hide(App&, const Call&) { return Json(); }

// Trimming first means that the result never starts or ends with a blank, and each inner run of
// whitespace, line breaks included, becomes one: "  oak \n elm " gives "oak elm".
std::string with_single_blanks(std::string_view words) {
  std::string joined;
  for (const char32_t character : tvq::text::code_points(tvq::text::trim(words))) {
    if (!tvq::text::is_whitespace(character)) {
      tvq::text::append_code_point(joined, character);
    } else if (!joined.ends_with(' ')) {
      joined += ' ';
    }
  }
  return joined;
}

// The name is set only after the restore succeeded. If setting it fails, the page gets the error
// although the restore has been done.
Answer recovery_restore(App& app, const Call& call) {
  TVQ_TRY(words, call.text("words"));
  TVQ_TRY(name, call.text("name"));
  TVQ_CHECK(app.engine.request("restore", {{"key", with_single_blanks(words)}}));
  TVQ_CHECK(app.engine.request("setName", {{"name", tvq::text::trim(name)}}));
  return Json();
}

// The restart comes only after a removal that succeeded; a failed one leaves the program running
// so that the page can show the error.
Answer account_remove(App& app, const Call&) {
  if (!app.desktop.confirm_account_removal()) return refuse("cancelled");
  TVQ_CHECK(app.engine.remove_profile());
  app.desktop.restart_afresh();
  return Json();
}

constexpr Command commands[] = {
    {"engine_start", engine_start},         {"engine_request", engine_request},
    {"recovery_show", recovery_show},       {"recovery_hide", recovery_hide, Runs::InOrder},
    {"recovery_restore", recovery_restore}, {"account_remove", account_remove},
};

}  // namespace

CommandTable engine_commands() { return commands; }

}  // namespace shell
