#pragma once

#include <atomic>
#include <mutex>
#include <typeindex>
#include <vector>

#include "tvq-ffi/engine.hpp"
#include "tvq-ffi/event_channel.hpp"
#include "tvq/runtime/engine_task.hpp"

namespace tvq::ffi {

class EventPump;

/// The inside of the handle: what methods and their tasks reach the engine through. Any thread may use it.
class EngineHandle {
 public:
  /// Starts the runtime, and on it the engine task.
  [[nodiscard]] static Result<std::shared_ptr<EngineHandle>> start(std::unique_ptr<Client> client,
                                                                   EngineTask::Options options);
  ~EngineHandle();

  /// Runs `operation(client, now)` on the engine task and waits for its value, so it may capture by reference.
  /// Not from the runtime's thread, which uses `post`.
  template <class Operation, class Value = std::invoke_result_t<Operation&, Client&, Instant>>
  [[nodiscard]] Result<Value> call(Operation operation) {
    if constexpr (std::is_void_v<Value>) {
      if (!task_->call(std::move(operation))) return engine_stopped();
      return {};
    } else {
      std::optional<Value> value;
      if (!task_->call([&](Client& client, Instant now) { value.emplace(operation(client, now)); })) {
        return engine_stopped();
      }
      return Result<Value>{std::in_place, std::move(*value)};
    }
  }

  /// Queues a call whose end nobody waits for.
  void post(EngineCall call) { task_->post(std::move(call)); }

  /// The state that a group of methods keeps between requests, made on first use by `Service(EngineHandle&)` or
  /// `Service()`. It guards itself. It is destroyed once no task runs any more, but before the runtime, so it may own
  /// sockets and timers, and its tasks may refer to it.
  template <class Service>
  [[nodiscard]] Service& service() {
    return *static_cast<Service*>(find_service(typeid(Service), [](EngineHandle& engine) -> std::shared_ptr<void> {
      if constexpr (std::is_constructible_v<Service, EngineHandle&>) {
        return std::make_shared<Service>(engine);
      } else {
        return std::make_shared<Service>();
      }
    }));
  }

  [[nodiscard]] Runtime& runtime() { return *runtime_; }
  [[nodiscard]] EngineTask& task() { return *task_; }
  [[nodiscard]] std::uint16_t udp_port() const { return task_->port(); }

  /// Where a service sends event texts of its own.
  [[nodiscard]] EventChannel& events() { return events_; }

  /// Where a service asks for the client's events that are meant for it.
  [[nodiscard]] EventPump& pump() { return *pump_; }

  void count_request() { ++requests_; }
  [[nodiscard]] std::uint64_t requests() const { return requests_; }

  void stop();

 private:
  using MakeService = std::shared_ptr<void> (*)(EngineHandle&);

  explicit EngineHandle(std::unique_ptr<Runtime> runtime);

  void* find_service(std::type_index type, MakeService make);

  EventChannel events_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<EventPump> pump_;
  std::unique_ptr<EngineTask> task_;
  std::atomic<std::uint64_t> requests_ = 0;
  /// Recursive because one service may ask for another while it is made.
  std::recursive_mutex services_mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> services_;
};

}  // namespace tvq::ffi
