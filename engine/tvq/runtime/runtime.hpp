#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace asio {
class io_context;
}

namespace tvq {

/// The one thread, named "tvq", on which the engine task and every other task run. What only tasks touch needs no
/// lock, and no task may block. Coroutines are started with `spawn` (tasks.hpp).
class Runtime {
 public:
  using Job = std::move_only_function<void()>;

  [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, std::string> start();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Stops, then destroys the tasks where they wait. Sockets and timers made on `io()` must not outlive it.
  ~Runtime();

  /// Whether the caller is the thread of any runtime, and so must not wait for one.
  [[nodiscard]] static bool on_runtime_thread();

  [[nodiscard]] asio::io_context& io() { return *io_; }

  /// Queues a job, from any thread. False once the runtime is stopping.
  bool post(Job job);

  /// Queues a job and waits for it, so it may capture by reference. False unless it ran to its end.
  bool run(Job job);

  /// Runs blocking `work` on a thread of its own, then `done(result)` here. Stopping does not wait for the work, so
  /// both must own whatever they touch, and hold no socket or timer.
  template <class Work, class Done>
  void offload(Work work, Done done) {
    run_apart([work = std::move(work), done = std::move(done)]() mutable -> Job {
      return [result = work(), done = std::move(done)]() mutable { done(std::move(result)); };
    });
  }

  /// As `offload`, for work that takes a moment of computing and no waiting: it goes to one of a few threads that
  /// take such work in turn, so that much of it costs no thread each.
  template <class Work, class Done>
  void compute(Work work, Done done) {
    run_on_worker([work = std::move(work), done = std::move(done)]() mutable -> Job {
      return [result = work(), done = std::move(done)]() mutable { done(std::move(result)); };
    });
  }

  /// Runs the jobs queued so far, then `last`, and waits for the thread to end. Later calls only wait.
  void stop(Job last = [] {});

 private:
  class Inbox;

  Runtime();
  void run_apart(std::move_only_function<Job()> work);
  void run_on_worker(std::move_only_function<Job()> work);

  std::unique_ptr<asio::io_context> io_;
  std::shared_ptr<Inbox> inbox_;
  struct Workers;
  std::shared_ptr<Workers> workers_;
  std::mutex stopping_;
  std::thread thread_;
};

}  // namespace tvq
