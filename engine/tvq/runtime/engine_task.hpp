#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "tvq/foundation/time.hpp"
#include "tvq/runtime/public_hosts.hpp"
#include "tvq/runtime/runtime.hpp"

namespace tvq {

class Client;
class RunLoop;

/// One piece of work for the engine task, which alone may touch the client. It must not block.
using EngineCall = std::function<void(Client&, Instant now)>;

/// What the host learned about one of its networks.
struct NetCommand {
  enum class Kind { Bind, Switch, Lost };

  Kind kind = Kind::Switch;
  std::uint64_t network = 0;
};

/// The way in to the run loop, from any thread. Calls and commands are served one at a time, in order.
/// It must be destroyed after its runtime has stopped and before that is destroyed.
class EngineTask {
 public:
  struct Options {
    /// Any free port is taken when this one is 0 or in use.
    std::uint16_t port = 0;
    PublicHosts hosts;
  };

  /// Binds the socket and starts the run loop, which owns the client from then on, and its helper tasks.
  /// `after_turn` is there to take the client's events. A failure stops the runtime.
  [[nodiscard]] static std::expected<std::unique_ptr<EngineTask>, std::string> run_udp_socket(
      Runtime& runtime, std::unique_ptr<Client> client, Options options, EngineCall after_turn);

  ~EngineTask();

  /// Queues a call that nobody waits for. It is dropped when the task has stopped.
  void post(EngineCall call);

  /// Queues a call and waits for it, so it may capture by reference. False when the task has stopped.
  [[nodiscard]] bool call(const EngineCall& call);

  void send(NetCommand command);

  /// The port of the socket that peers are told about.
  [[nodiscard]] std::uint16_t port() const;

  /// Sends what is left to send, flushes the store and releases client and sockets. Only on the runtime's thread.
  void stop();

 private:
  EngineTask(Runtime& runtime, std::unique_ptr<RunLoop> loop);

  Runtime& runtime_;
  std::unique_ptr<RunLoop> loop_;
};

}  // namespace tvq
