#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/descriptor.hpp"
#include "shell/core/desktop.hpp"
#include "shell/core/folders.hpp"
#include "tvq-ffi/engine.hpp"

namespace shell {

/// The profile's engine, from the page's first call to the program's end. Any thread may use it; calls block.
class EngineSlot {
 public:
  EngineSlot(Folders folders, Keychain& keychain, Desktop& desktop, tvq::PublicHosts hosts)
      : folders_(std::move(folders)), keychain_(keychain), desktop_(desktop), hosts_(std::move(hosts)) {}

  /// Locks the profile, fetches its key and starts the engine, unless one runs. Answers with its "info".
  [[nodiscard]] Outcome<std::string> start();

  [[nodiscard]] Outcome<std::string> request(std::string_view method, const Json& params);
  [[nodiscard]] Outcome<> ensure_running();
  void set_foreground(bool front);

  /// Returns once the store is flushed and closed.
  void stop();
  /// Stops the engine for good, including one that is starting: later starts are refused.
  void close();

  /// Stops the engine and deletes the profile with its key and its cache.
  [[nodiscard]] Outcome<> remove_profile();

 private:
  using Handle = std::shared_ptr<tvq::ffi::EngineHandle>;

  /// What the start or removal under way is doing, for `close`.
  enum class Work : std::uint8_t { None, Busy, AwaitingKey };

  [[nodiscard]] Outcome<Handle> engine();
  [[nodiscard]] Outcome<std::string> launch();
  [[nodiscard]] Outcome<> lock_store();
  [[nodiscard]] Outcome<> remove_locked_profile();
  /// False, and nothing changes, when the program is closing and `work` is `Busy`.
  [[nodiscard]] bool set_work(Work work);

  const Folders folders_;
  Keychain& keychain_;
  Desktop& desktop_;
  const tvq::PublicHosts hosts_;

  /// Held for a whole start or removal; guards `store_lock_`.
  std::mutex start_gate_;
  tvq::platform::Descriptor store_lock_;
  std::mutex mutex_;
  Handle engine_;
  /// Under `mutex_`.
  Work work_ = Work::None;
  std::condition_variable work_changed_;
  /// Set once by `close`, under `mutex_`; read under it where an engine is kept.
  std::atomic<bool> closing_ = false;
  /// A staged backup is applied only by a start, and must not wait for one that comes days later.
  std::atomic<bool> restore_staged_ = false;
  std::atomic<bool> foreground_ = true;
};

}  // namespace shell
