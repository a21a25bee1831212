#include "tvq/runtime/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <utility>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <fmt/core.h>

#include "platform/thread.hpp"

namespace tvq {
namespace {

constexpr const char* thread_name = "tvq";
thread_local bool inside_runtime = false;

void serve(asio::io_context& io) {
  platform::name_thread(thread_name);
  inside_runtime = true;
  const auto keep_running = asio::make_work_guard(io);
  while (!io.stopped()) {
    try {
      io.run();
    } catch (const std::exception& failure) {
      // Only a library throws, say for want of memory. That ends one task, and not the host.
      fmt::print(stderr, "tvq: a task failed: {}\n", failure.what());
    }
  }
}

}  // namespace

/// Every job that it accepts comes before the one that stops the thread, so nobody waits for a job in vain.
/// Offloaded work shares it, and may finish after the runtime has gone.
class Runtime::Inbox {
 public:
  explicit Inbox(asio::io_context& io) : io_(&io) {}

  bool post(Job job) {
    const std::lock_guard lock{mutex_};
    if (io_ != nullptr) asio::post(*io_, std::move(job));
    return io_ != nullptr;
  }

  void close(Job last) {
    const std::lock_guard lock{mutex_};
    asio::io_context* const io = std::exchange(io_, nullptr);
    if (io == nullptr) return;
    asio::post(*io, std::move(last));
    asio::post(*io, [io] { io->stop(); });
  }

 private:
  std::mutex mutex_;
  asio::io_context* io_;
};

/// They share its queue, so that they may finish what was queued after the runtime has gone.
struct Runtime::Workers {
  static constexpr std::size_t max_threads = 2;

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closed = false;

  static void serve(const std::shared_ptr<Workers>& workers) {
    platform::name_thread(thread_name);
    std::unique_lock lock{workers->mutex};
    for (;;) {
      ++workers->idle;
      workers->ready.wait(lock, [&] { return !workers->jobs.empty() || workers->closed; });
      --workers->idle;
      if (workers->jobs.empty()) break;
      Job job = std::move(workers->jobs.front());
      workers->jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& failure) {
        fmt::print(stderr, "tvq: offloaded work failed: {}\n", failure.what());
      }
      lock.lock();
    }
    --workers->threads;
  }
};

Runtime::Runtime()
    : io_(std::make_unique<asio::io_context>(/*concurrency_hint=*/1)),
      inbox_(std::make_shared<Inbox>(*io_)),
      workers_(std::make_shared<Workers>()),
      thread_(serve, std::ref(*io_)) {}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::start() {
  try {
    return std::unique_ptr<Runtime>{new Runtime};
  } catch (const std::system_error& failure) {
    return std::unexpected(failure.what());
  }
}

Runtime::~Runtime() {
  stop();
  {
    const std::lock_guard lock{workers_->mutex};
    workers_->closed = true;
  }
  workers_->ready.notify_all();
}

bool Runtime::on_runtime_thread() { return inside_runtime; }

bool Runtime::post(Job job) { return inbox_->post(std::move(job)); }

bool Runtime::run(Job job) {
  std::promise<bool> finished;
  std::future<bool> outcome = finished.get_future();
  const bool queued = post([&job, finished = std::move(finished)]() mutable {
    try {
      job();
    } catch (...) {
      finished.set_value(false);
      throw;
    }
    finished.set_value(true);
  });
  return queued && outcome.get();
}

void Runtime::run_apart(std::move_only_function<Job()> work) {
  std::thread{[inbox = inbox_, work = std::move(work)]() mutable {
    platform::name_thread(thread_name);
    inbox->post(work());
  }}.detach();
}

void Runtime::run_on_worker(std::move_only_function<Job()> work) {
  {
    const std::lock_guard lock{workers_->mutex};
    workers_->jobs.emplace_back([inbox = inbox_, work = std::move(work)]() mutable { inbox->post(work()); });
    if (workers_->idle == 0 && workers_->threads < Workers::max_threads) {
      ++workers_->threads;
      std::thread{&Workers::serve, workers_}.detach();
    }
  }
  workers_->ready.notify_one();
}

void Runtime::stop(Job last) {
  const std::lock_guard lock{stopping_};
  inbox_->close(std::move(last));
  if (thread_.joinable()) thread_.join();
}

}  // namespace tvq
