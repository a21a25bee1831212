#pragma once

#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <thread>

#include "support/fixtures.hpp"
#include "tvq/foundation/json.hpp"

// Real engines, each an engine-host process, for tests and benchmarks that run under scripts/isolated. What goes wrong
// throws, which fails the test with a message.
namespace tvq::test {

/// How long anything may take on a loaded machine.
constexpr Micros patience = 60s;

/// Asks until the condition holds.
void await(std::string_view what, const std::function<bool()>& condition, Micros limit = patience);

/// Whether `value` has every member of `wanted`, with the same value.
[[nodiscard]] bool has_members(const Json& value, const Json& wanted);

struct EngineOptions {
  /// Laid over {"ipHideDefault": "off"}.
  Json config = Json::object();
  /// What the command line begins with, such as {"ip", "netns", "exec", "left"} or {"env", "TAVRIN_STUN=..."}.
  std::vector<std::string> launcher;
  /// Where its log goes (appended), when not to the test's own.
  std::string log_file;
};

/// One engine with a store of its own, running from the start. Any thread may make calls and await events.
class EngineProcess {
 public:
  static constexpr std::string_view key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

  EngineProcess() : EngineProcess(EngineOptions{}) {}
  explicit EngineProcess(EngineOptions options);
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  /// Ends the test program unless the engine stops cleanly, so that no crash or sanitizer report goes unnoticed.
  ~EngineProcess();

  /// Starts it again on the same store, and returns once it answers.
  void start();
  /// Closes its input and returns its exit status.
  int stop();
  /// With SIGKILL.
  void kill();

  /// The result, or the text of the error.
  [[nodiscard]] std::expected<Json, std::string> try_call(std::string_view method, const Json& params = Json::object());
  Json call(std::string_view method, const Json& params = Json::object());
  /// The text of the error; empty after a success.
  [[nodiscard]] std::string error_of(std::string_view method, const Json& params = Json::object());

  /// Takes the oldest event of that type which has these members, waiting for one if need be.
  Json await_event(std::string_view type, const Json& members = Json::object(), Micros limit = patience);
  /// Takes all such events that have come so far.
  std::vector<Json> take_events(std::string_view type, const Json& members = Json::object());

  /// Its entry for the other in "contacts"; null when there is none.
  [[nodiscard]] Json contact(const EngineProcess& other);
  /// Returns the message's id.
  std::string send(const std::string& conv, std::string_view body);
  /// The bodies of the whole conversation, oldest first.
  [[nodiscard]] std::vector<std::string> bodies(const std::string& conv);

  [[nodiscard]] const std::string& identity() const { return identity_; }
  [[nodiscard]] std::filesystem::path store_dir() const { return folder_ / "store"; }
  [[nodiscard]] int pid() const { return pid_; }
  /// Changes take effect at the next start.
  [[nodiscard]] EngineOptions& options() { return options_; }

 private:
  void read_output();
  int reap();

  EngineOptions options_;
  TempDir folder_;
  std::string identity_;
  int pid_ = 0;
  /// Its standard input and output.
  int socket_ = -1;
  std::thread reader_;
  std::mutex writing_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, Json> replies_;
  std::map<std::string, std::vector<Json>, std::less<>> events_;
};

/// Makes them contacts by link and returns the id of their conversation, once either can write to the other.
std::string befriend(EngineProcess& inviter, EngineProcess& redeemer);

}  // namespace tvq::test
