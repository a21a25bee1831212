// engine-host STORE_DIR KEY_HEX CONFIG_JSON: one real engine, driven by JSON lines. See docs/api.md.
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>

#include "tvq-ffi/engine.hpp"
#include "tvq/foundation/hex.hpp"
#include "tvq/foundation/json.hpp"

namespace {

using namespace tvq;

void print_line(std::string_view line) {
  static std::mutex output;
  const std::lock_guard lock{output};
  std::cout << line << std::endl;
}

std::vector<HostPort> hosts_from(const char* variable) {
  const char* const list = std::getenv(variable);
  return parse_host_list(list == nullptr ? "" : list);
}

std::optional<std::string_view> method_of(const Json& call) { return json::as_text(json::member(call, "method")); }

void serve(ffi::EngineHandle& engine, const Json& call) {
  const auto method = method_of(call);
  const Json& params = json::member(call, "params");
  const ffi::Result<std::string> result =
      method ? ffi::request(engine, *method, params.is_null() ? "" : json::dump(params))
             : ffi::invalid_argument("missing method");
  print_line(R"({"id":)" + json::dump(json::member(call, "id")) +
             (result ? R"(,"result":)" + *result : R"(,"error":)" + json::dump(result.error().text())) + "}");
}

/// Requests are served in order, except that the rest do not wait while a file is hashed or the messages are indexed,
/// which the shell's requests do not either.
void serve_input(ffi::EngineHandle& engine) {
  std::vector<std::future<void>> slow_calls;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    Json call = json::parse(line).value_or(nullptr);
    if (const auto method = method_of(call); method == "file.share" || method == "search") {
      slow_calls.push_back(std::async(std::launch::async, serve, std::ref(engine), std::move(call)));
    } else {
      serve(engine, call);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: engine-host STORE_DIR KEY_HEX CONFIG_JSON\n";
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  // Reading would otherwise flush the output without its lock.
  std::cin.tie(nullptr);

  const auto engine = ffi::start_engine(argv[1], hex::decode(argv[2]).value_or(Bytes{}), argv[3],
                                        {.stun = hosts_from("TAVRIN_STUN"), .mainline = hosts_from("TAVRIN_MAINLINE")});
  if (!engine) {
    std::cerr << engine.error().text() << '\n';
    return 1;
  }
  ffi::set_event_sink(**engine, [](const std::string& event) { print_line(R"({"event":)" + event + "}"); });
  serve_input(**engine);
  return 0;
}
