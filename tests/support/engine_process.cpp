/*
 * Runs engine-host as a child process and exchanges JSON lines with it over a socket pair that
 * serves as its standard input and output. A reader thread files each line under mutex_, replies
 * by id and events by type, and wakes callers through changed_. A separate lock, writing_, keeps
 * the lines of concurrent calls whole. Both stop and kill end in reap, which clears pid_ so that
 * start can be called again.
 */
#include "support/engine_process.hpp"

#include <csignal>

#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tvq/foundation/result.hpp"

namespace tvq::test {
namespace {

constexpr Micros poll_interval = 10ms;

template <class... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) {
  throw std::runtime_error{fmt::format(format, std::forward<Args>(args)...)};
}

int spawn_on(int socket, std::vector<std::string> command, const std::string& log_file) {
  // These pointers lead into the strings of command, which is taken by value so that they are
  // writable and last until the spawn. The list must end in a null pointer.
  std::vector<char*> arguments;
  for (std::string& word : command) arguments.push_back(word.data());
  arguments.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates stay open in the new program, while the socket pair itself is closed there by
  // SOCK_CLOEXEC. The child thus holds its end only as descriptors 0 and 1.
  posix_spawn_file_actions_adddup2(&actions, socket, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, socket, STDOUT_FILENO);
  if (!log_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  const int error = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) fail("cannot start {}: {}", command[0], std::strerror(error));
  return pid;
}

}  // namespace

// The condition is tested before the time, so one that already holds returns without sleeping. The
// limit is looked at only between tests and cannot cut short a slow condition.
void await(std::string_view what, const std::function<bool()>& condition, Micros limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) fail("gave up waiting until {}", what);
    std::this_thread::sleep_for(poll_interval);
  }
}

// Members of value that wanted does not name are ignored, and an empty wanted matches everything.
// A nested object has to be equal as a whole.
bool has_members(const Json& value, const Json& wanted) {
  for (const auto& [name, member] : wanted.items()) {
    if (!value.contains(name) || value[name] != member) return false;
  }
  return true;
}

EngineProcess::EngineProcess(EngineOptions options) : options_(std::move(options)) { start(); }

EngineProcess::~EngineProcess() {
  // A destructor must not throw, hence fatal. An engine that was stopped or killed earlier gives 0
  // here and passes quietly.
  if (const int status = stop(); status != 0) fatal(fmt::format("engine-host ended with status {}", status));
}

void EngineProcess::start() {
  if (pid_ != 0) fail("the engine is running already");
  Json config{{"ipHideDefault", "off"}};
  // The options are applied second, so they win over the default set above.
  config.update(options_.config);
  std::vector<std::string> command = options_.launcher;
  command.insert(command.end(), {ENGINE_HOST, store_dir(), std::string{key_hex}, json::dump(config)});

  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) fail("no socket pair");
  pid_ = spawn_on(ends[1], std::move(command), options_.log_file);
  // The parent must give up its copy of the child's end. While it stayed open, the reader would
  // never see the end of the stream when the engine exits.
  close(ends[1]);
  socket_ = ends[0];
  ended_ = false;
  reader_ = std::thread{&EngineProcess::read_output, this};

  // This first call doubles as the wait for startup. If the process dies instead, the reader sets
  // ended_, the call returns an error and stop supplies the exit status.
  const auto info = try_call("info");
  if (!info) fail("the engine did not start: status {}", stop());
  identity_ = (*info)["identity"];
}

int EngineProcess::stop() {
  if (pid_ == 0) return 0;
  // Closes just the sending direction: the engine reads the end of its input and can finish, while
  // its last output still reaches the reader. If the output has not ended when patience runs out,
  // the process is killed.
  shutdown(socket_, SHUT_WR);
  std::unique_lock lock{mutex_};
  if (!changed_.wait_for(lock, patience, [&] { return ended_; })) ::kill(pid_, SIGKILL);
  lock.unlock();
  return reap();
}

void EngineProcess::kill() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

int EngineProcess::reap() {
  int status = 0;
  waitpid(std::exchange(pid_, 0), &status, 0);
  // The reader uses the socket until the stream ends, so it is joined before the close. Holding
  // writing_ keeps a concurrent try_call from sending on a descriptor that has just been closed.
  reader_.join();
  const std::lock_guard lock{writing_};
  close(std::exchange(socket_, -1));
  // Follows the shell's convention for signals: SIGKILL, number 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void EngineProcess::read_output() {
  std::string unread;
  std::array<char, 65'536> buffer;
  for (ssize_t count = 0; (count = read(socket_, buffer.data(), buffer.size())) > 0;) {
    unread.append(buffer.data(), static_cast<std::size_t>(count));
    const std::lock_guard lock{mutex_};
    // A read may stop in the middle of a line. Complete lines are handled and erased, and the rest
    // waits in unread for the next read.
    for (std::size_t end = 0; (end = unread.find('\n')) != std::string::npos; unread.erase(0, end + 1)) {
      Json line = Json::parse(std::string_view{unread}.substr(0, end));
      if (line.contains("event")) {
        std::vector<Json>& of_type = events_[line["event"]["type"]];
        of_type.push_back(std::move(line["event"]));
      } else {
        // The slot is found before line is moved from, because the key is read out of line.
        Json& reply = replies_[line["id"]];
        reply = std::move(line);
      }
    }
    changed_.notify_all();
  }
  const std::lock_guard lock{mutex_};
  // Set under the lock, so that a caller between testing its condition and going to sleep cannot
  // miss the wake-up.
  ended_ = true;
  changed_.notify_all();
}

std::expected<Json, std::string> EngineProcess::try_call(std::string_view method, const Json& params) {
  std::unique_lock lock{mutex_};
  const std::uint64_t id = ++last_id_;
  // The lock is not held while sending. If the engine were stuck writing output, the send could
  // block too, and the reader needs mutex_ to drain that output.
  lock.unlock();
  {
    const std::string line = json::dump({{"id", id}, {"method", method}, {"params", params}}) + '\n';
    const std::lock_guard writing{writing_};
    ::send(socket_, line.data(), line.size(), MSG_NOSIGNAL);
  }

  lock.lock();
  if (!changed_.wait_for(lock, patience, [&] { return ended_ || replies_.contains(id); })) fail("{}: no reply", method);
  // Looked up before giving up on an ended process, so a reply that came just before the end still
  // counts. An error reported by the engine is returned, whereas a missing reply throws.
  auto reply = replies_.extract(id);
  if (!reply) return std::unexpected("the process has ended");
  if (reply.mapped().contains("error")) return std::unexpected(reply.mapped()["error"].get<std::string>());
  return std::move(reply.mapped()["result"]);
}

Json EngineProcess::call(std::string_view method, const Json& params) {
  auto result = try_call(method, params);
  if (!result) fail("{}: {}", method, result.error());
  return std::move(*result);
}

std::string EngineProcess::error_of(std::string_view method, const Json& params) {
  const auto result = try_call(method, params);
  return result ? "" : result.error();
}

Json EngineProcess::await_event(std::string_view type, const Json& members, Micros limit) {
  std::unique_lock lock{mutex_};
  std::vector<Json>& seen = events_[std::string{type}];
  const auto find = [&] {
    return std::ranges::find_if(seen, [&](const Json& event) { return has_members(event, members); });
  };
  // The outcome of the wait is not used; the search below decides. It has to run again because the
  // vector may have grown, which would make an earlier iterator invalid.
  changed_.wait_for(lock, limit, [&] { return ended_ || find() != seen.end(); });

  const auto found = find();
  if (found == seen.end()) fail("no event {} with {}; seen: {}", type, json::dump(members), json::dump(seen));
  Json event = std::move(*found);
  // Only the oldest match is taken, so a second await_event needs another event, and those passed
  // over remain for later calls.
  seen.erase(found);
  return event;
}

std::vector<Json> EngineProcess::take_events(std::string_view type, const Json& members) {
  const std::lock_guard lock{mutex_};
  std::vector<Json>& seen = events_[std::string{type}];
  std::vector<Json> taken;
  // Empties seen and deals its events out again, keeping their order: from A, B, A with A wanted,
  // both A are taken and B goes back.
  for (Json& event : std::exchange(seen, {})) (has_members(event, members) ? taken : seen).push_back(std::move(event));
  return taken;
}

Json EngineProcess::contact(const EngineProcess& other) {
  for (const Json& entry : call("contacts")) {
    if (entry["identity"] == other.identity()) return entry;
  }
  return nullptr;
}

std::string EngineProcess::send(const std::string& conv, std::string_view body) {
  return call("send", {{"conv", conv}, {"body", body}})["id"];
}

std::vector<std::string> EngineProcess::bodies(const std::string& conv) {
  std::vector<std::string> all;
  Json query{{"conv", conv}, {"limit", 1000}};
  // Each query asks for what precedes the first message of the last page, and older pages are put
  // in front. With full pages of 1000, 2500 messages take three pages and a fourth, empty one that
  // ends the loop.
  for (Json page; !(page = call("messages", query)).empty(); query["before"] = page.front()) {
    std::vector<std::string> older;
    for (const Json& message : page) older.push_back(message["body"]);
    all.insert(all.begin(), older.begin(), older.end());
  }
  return all;
}

std::string befriend(EngineProcess& inviter, EngineProcess& redeemer) {
  const Json redeemed = redeemer.call("invite.redeem", {{"link", inviter.call("invite.create")["link"]}});
  // Both sides must have reported the contact before the inviter accepts it. Waiting also uses up
  // these two events, so a later wait for a contact event does not find them.
  inviter.await_event("contact", {{"identity", redeemer.identity()}});
  redeemer.await_event("contact", {{"identity", inviter.identity()}});
  inviter.call("contact.accept", {{"identity", redeemer.identity()}});
  return redeemed["chatId"];
}

}  // namespace tvq::test
