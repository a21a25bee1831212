#pragma once

#include <atomic>

#include "tvq/runtime/engine_task.hpp"
#include "tvq/runtime/socket_table.hpp"
#include "tvq/runtime/tcp_forwarder.hpp"

namespace tvq {

/// Joins the client to the sockets and the clock. A turn is a batch of datagrams, a call, a command or the timer; after
/// it the client is ticked if that is due, its datagrams are sent and its events taken.
///
/// Only `port` may be used off the runtime's thread. The loop outlasts `stop`, so its tasks may refer to it.
class RunLoop {
 public:
  RunLoop(Runtime& runtime, std::unique_ptr<Client> client, EngineCall after_turn);
  ~RunLoop();

  /// False when no socket can be bound.
  [[nodiscard]] bool start(const EngineTask::Options& options);
  void stop();

  /// False when the loop has stopped, or stops over this call.
  bool run_call(const EngineCall& call);
  void run_command(NetCommand command);

  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  template <class Step>
  bool guarded(Step step);

  [[nodiscard]] DatagramHandlers handlers(bool over_tcp);
  void start_helpers(const PublicHosts& hosts);

  void end_turn();
  void end_turn_soon();
  void send_pending(Instant now);
  void transmit(Instant now, Transmit datagram);
  void report_to_client();
  void arm_timer();

  [[nodiscard]] bool udp_looks_blocked(Instant now) const;
  [[nodiscard]] std::vector<SocketAddress> direct_peers() const;
  void note_active_socket();
  void log_new_milestones();

  Runtime& runtime_;
  std::unique_ptr<Client> client_;
  EngineCall after_turn_;
  bool running_ = false;
  bool end_of_turn_queued_ = false;

  std::optional<SocketTable> sockets_;
  std::optional<TcpForwarder> tcp_;
  std::atomic<std::uint16_t> port_ = 0;
  Instant started_;
  std::uint64_t udp_sends_ = 0;
  std::size_t milestones_logged_ = 0;

  asio::steady_timer timer_;
  bool timer_armed_ = false;
  /// When the client is ticked even though it has asked for nothing.
  Deadline idle_tick_;
  /// When the datagrams being handed to the client were taken in.
  Deadline batch_time_;

  WakeSignal wake_stun_;
  WakeSignal wake_port_mapping_;
  WakeSignal wake_mainline_;
  /// Offloaded work that ends after the loop has gone finds nobody here.
  std::shared_ptr<RunLoop*> self_ = std::make_shared<RunLoop*>(this);
};

}  // namespace tvq
