#include "shell/core/engine_slot.hpp"

#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include "shell/core/store_key.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

/// Its presence says that the user has set the IP protection, which a start then leaves alone.
constexpr const char* ip_mode_chosen_file = "ipmode.chosen";
/// How long closing waits for an engine that is starting.
constexpr auto close_patience = 20s;

std::string engine_config() {
  Json bootstrap = Json::array();
  for (const std::string_view node : tvq::text::split(product::bootstrap_nodes, ',')) {
    if (!node.empty()) bootstrap.push_back(node);
  }
  return tvq::json::dump({{"helpOthers", true}, {"bootstrap", bootstrap}, {"ipHideDefault", "off"}});
}

Outcome<std::string> ask(tvq::ffi::EngineHandle& engine, std::string_view method, const Json& params = Json::object()) {
  auto answer = tvq::ffi::request(engine, method, tvq::json::dump(params));
  if (!answer) return refuse(answer.error().text());
  return std::move(*answer);
}

/// The lock file goes last, so that a removal that fails leaves the profile locked.
std::error_code remove_profile_folder(const Path& profile) {
  std::error_code error;
  std::vector<Path> entries;
  for (std::filesystem::directory_iterator entry{profile, error};
       !error && entry != std::filesystem::directory_iterator{}; entry.increment(error)) {
    if (entry->path().filename() != lock_file_name) entries.push_back(entry->path());
  }
  for (const Path& entry : entries) {
    if (!error) std::filesystem::remove_all(entry, error);
  }
  if (!error) std::filesystem::remove_all(profile, error);
  return error;
}

Outcome<> remove_folder(const Path& profile) {
  constexpr int max_tries = 6;
  for (int tries = 1;; ++tries) {
    const std::error_code error = remove_profile_folder(profile);
    if (!error) return {};
    if (tries == max_tries) return refuse(error);
    std::this_thread::sleep_for(300ms);
  }
}

}  // namespace

Outcome<std::string> EngineSlot::start() {
  log_line(folders_, "engine_start");
  const std::scoped_lock gate{start_gate_};
  if (!set_work(Work::Busy)) return refuse("the program is closing");
  if (restore_staged_.exchange(false)) stop();
  const auto running = engine();
  auto info = running ? ask(**running, "info") : launch();
  (void)set_work(Work::None);
  log_line(folders_, info ? "engine ready" : "engine failed: " + info.error());
  return info;
}

Outcome<std::string> EngineSlot::launch() {
  const Path profile = folders_.profile_dir();
  TVQ_CHECK(make_private_folder(profile));
  TVQ_CHECK(lock_store());
  (void)set_work(Work::AwaitingKey);
  auto fetched = store_key(profile, keychain_);
  if (!set_work(Work::Busy)) return refuse("the program is closing");
  TVQ_TRY(key, std::move(fetched));

  const auto started = tvq::ffi::start_engine(profile, key, engine_config(), hosts_);
  if (!started) return refuse(started.error().text());
  tvq::ffi::EngineHandle& handle = **started;
  tvq::ffi::set_event_sink(handle, [this](std::string event) { desktop_.emit_event("engine", std::move(event)); });
  (void)ask(handle, "power", {{"charging", true}, {"unmetered", true}});
  if (!is_file(profile / ip_mode_chosen_file)) (void)ask(handle, "ip.mode", {{"mode", "off"}});
  (void)ask(handle, "foreground", {{"foreground", foreground_.load()}});

  TVQ_TRY(info, ask(handle, "info"));
  std::unique_lock lock{mutex_};
  if (closing_) {
    // The program began to close while this engine started; it ends here with everything flushed.
    lock.unlock();
    tvq::ffi::stop_engine(handle);
    return refuse("the program is closing");
  }
  engine_ = *started;
  return info;
}

Outcome<> EngineSlot::lock_store() {
  if (store_lock_) return {};
  const Path path = folders_.profile_dir() / lock_file_name;
  tvq::platform::Descriptor file{open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR)};
  if (!file) return refuse_errno();
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return refuse("STORE_BUSY: Tavrin is already open on this computer. Close the other window first.");
  }
  store_lock_ = std::move(file);
  return {};
}

Outcome<EngineSlot::Handle> EngineSlot::engine() {
  const std::scoped_lock lock{mutex_};
  if (!engine_) return refuse("engine not started");
  return engine_;
}

Outcome<> EngineSlot::ensure_running() {
  TVQ_CHECK(engine());
  return {};
}

Outcome<std::string> EngineSlot::request(std::string_view method, const Json& params) {
  TVQ_TRY(handle, engine());
  TVQ_TRY(answer, ask(*handle, method, params));
  if (method == "backup.stage") restore_staged_ = true;
  // A restore brings back the protection that was chosen before, and that counts as chosen too. The engine has
  // applied the request already, so a mark that cannot be written fails nothing: the next start asks for "off" again.
  if (method == "ip.mode" || method == "protect.set" || method == "backup.stage") {
    if (const auto marked = write_file(folders_.profile_dir() / ip_mode_chosen_file, ""); !marked) {
      log_line(folders_, "the chosen IP protection is not marked: " + marked.error());
    }
  }
  return answer;
}

void EngineSlot::set_foreground(bool front) {
  foreground_ = front;
  (void)request("foreground", {{"foreground", front}});
}

void EngineSlot::stop() {
  std::unique_lock lock{mutex_};
  const Handle handle = std::exchange(engine_, nullptr);
  lock.unlock();
  if (handle) tvq::ffi::stop_engine(*handle);
}

bool EngineSlot::set_work(Work work) {
  const std::scoped_lock lock{mutex_};
  if (closing_ && work == Work::Busy) return false;
  work_ = work;
  work_changed_.notify_all();
  return true;
}

void EngineSlot::close() {
  std::unique_lock lock{mutex_};
  closing_ = true;
  // A start under way ends its engine itself once it sees `closing_`; it is waited for while it is quick. One that
  // waits for the keychain has no engine yet, and may be waiting for this very thread, which shows the keyring's
  // prompt: it is not waited for, and starts nothing once the key comes.
  work_changed_.wait_for(lock, close_patience, [&] { return work_ != Work::Busy; });
  lock.unlock();
  stop();
}

Outcome<> EngineSlot::remove_profile() {
  const std::scoped_lock gate{start_gate_};
  if (!set_work(Work::Busy)) return refuse("the program is closing");
  auto removed = remove_locked_profile();
  (void)set_work(Work::None);
  return removed;
}

Outcome<> EngineSlot::remove_locked_profile() {
  const Path profile = folders_.profile_dir();
  // Without the lock, this could be a store that another copy of the program is writing.
  TVQ_CHECK(make_private_folder(profile));
  TVQ_CHECK(lock_store());
  stop();
  const auto removed = remove_folder(profile);
  // After a failure the profile stays locked until the program ends, unless its lock file went with the rest.
  if (removed || !is_file(profile / lock_file_name)) store_lock_ = {};
  TVQ_CHECK(removed);

  (void)set_work(Work::AwaitingKey);
  delete_store_key(profile, keychain_);
  std::error_code ignored;
  std::filesystem::remove(Path{profile} += ".ctr", ignored);
  std::filesystem::remove_all(folders_.profile_cache(), ignored);
  return {};
}

}  // namespace shell
