/*
 * Builds the engine in order: the runtime, then the handle with its pump, then the engine task,
 * whose events are drained into that pump. Teardown goes the other way: the task and runtime stop,
 * the event sink closes, and the services go last to first.
 */
#include "tvq-ffi/handle.hpp"

#include "tvq-ffi/event_pump.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/queue.hpp"

namespace tvq::ffi {

Result<std::shared_ptr<EngineHandle>> EngineHandle::start(std::unique_ptr<Client> client, EngineTask::Options options) {
  auto runtime = Runtime::start();
  if (!runtime) return io_error(runtime.error());
  std::shared_ptr<EngineHandle> engine{new EngineHandle{std::move(*runtime)}};

  const auto pump_events = [&pump = *engine->pump_](Client& source, Instant) {
    while (const auto event = take_front(source.context.events)) pump.handle(*event);
  };
  auto task = EngineTask::run_udp_socket(*engine->runtime_, std::move(client), std::move(options), pump_events);
  if (!task) return io_error(task.error());
  engine->task_ = std::move(*task);
  return engine;
}

EngineHandle::EngineHandle(std::unique_ptr<Runtime> runtime)
    : runtime_(std::move(runtime)), pump_(std::make_unique<EventPump>(events_)) {}

EngineHandle::~EngineHandle() {
  stop();
  // The sink may still make requests, and must find the handle whole.
  events_.close();
  // A service may rely on those that were made before it.
  while (!services_.empty()) services_.pop_back();
}

void EngineHandle::stop() {
  runtime_->stop([this] {
    if (task_) task_->stop();
  });
}

// The lock is held while the service is made, so two threads cannot both make one. If A asks for B
// in its constructor, B is appended first and A after it; the destructor pops from the back, so A
// goes before the B it relies on.
void* EngineHandle::find_service(std::type_index type, MakeService make) {
  const std::lock_guard lock{services_mutex_};
  const auto known = std::ranges::find(services_, type, [](const auto& service) { return service.first; });
  if (known != services_.end()) return known->second.get();
  std::shared_ptr<void> made = make(*this);
  return services_.emplace_back(type, std::move(made)).second.get();
}

void set_event_sink(EngineHandle& engine, EventSink sink) { engine.events().set_sink(std::move(sink)); }

void stop_engine(EngineHandle& engine) { engine.stop(); }

}  // namespace tvq::ffi
