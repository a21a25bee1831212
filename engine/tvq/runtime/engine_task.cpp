/*
 * Carries work from other threads onto the runtime's thread, where the run loop applies it to the
 * client. `run_udp_socket` starts the loop there and waits for the outcome; after that, `post` and
 * `send` only queue, while `call` waits.
 */
#include "tvq/runtime/engine_task.hpp"

#include "tvq/client/client.hpp"
#include "tvq/runtime/run_loop.hpp"

namespace tvq {

std::expected<std::unique_ptr<EngineTask>, std::string> EngineTask::run_udp_socket(Runtime& runtime,
                                                                                   std::unique_ptr<Client> client,
                                                                                   Options options,
                                                                                   EngineCall after_turn) {
  auto loop = std::make_unique<RunLoop>(runtime, std::move(client), std::move(after_turn));
  bool bound = false;
  // `bound` is captured by reference, which works because `run` waits. It stays false when the
  // runtime never ran the step, so both failures end here.
  if (!runtime.run([&] { bound = loop->start(options); }) || !bound) {
    runtime.stop();
    return std::unexpected("no UDP socket");
  }
  return std::unique_ptr<EngineTask>{new EngineTask{runtime, std::move(loop)}};
}

EngineTask::EngineTask(Runtime& runtime, std::unique_ptr<RunLoop> loop) : runtime_(runtime), loop_(std::move(loop)) {}

EngineTask::~EngineTask() = default;

void EngineTask::post(EngineCall call) {
  runtime_.post([this, call = std::move(call)] { loop_->run_call(call); });
}

bool EngineTask::call(const EngineCall& call) {
  bool served = false;
  // False either because the runtime did not run the step or because the loop refused it.
  return runtime_.run([&] { served = loop_->run_call(call); }) && served;
}

void EngineTask::send(NetCommand command) {
  runtime_.post([this, command] { loop_->run_command(command); });
}

std::uint16_t EngineTask::port() const { return loop_->port(); }

void EngineTask::stop() { loop_->stop(); }

}  // namespace tvq
