/*
 * Drives the client in turns on the runtime's thread. Datagrams, calls, network commands and the
 * timer enter through `guarded`, and a turn ends in `end_turn`, which ticks the client, sends what
 * it has queued, refreshes its view of the network and sets the timer again. `start` binds the
 * sockets before it lets the helper tasks and the client run; `stop` takes a last turn before it
 * releases them. `running_` is the gate: once it is false, `guarded` lets no step through.
 */
#include "tvq/runtime/run_loop.hpp"

#include <asio/post.hpp>
#include <fmt/core.h>

#include "tvq/client/client.hpp"
#include "tvq/runtime/engine_clock.hpp"
#include "tvq/runtime/mainline_task.hpp"
#include "tvq/runtime/portmap_task.hpp"
#include "tvq/runtime/stun_task.hpp"
#include "tvq/runtime/udp.hpp"

namespace tvq {
namespace {

using udp::now_micros;

// Bounds the time between two ticks, even when the client has no deadline of its own.
constexpr Micros longest_sleep = 60s;

// While nothing can be sent, a deadline for sending stays due. This keeps it from spinning the loop.
constexpr Micros shortest_congested_sleep = 1ms;

// UDP counts as blocked when this much has gone out over this long and nothing at all has come back.
constexpr std::uint64_t unanswered_sends = 10;
constexpr Micros unanswered_time = 4s;

}  // namespace

RunLoop::RunLoop(Runtime& runtime, std::unique_ptr<Client> client, EngineCall after_turn)
    : runtime_(runtime),
      client_(std::move(client)),
      after_turn_(std::move(after_turn)),
      timer_(runtime.io()),
      wake_stun_(runtime.io()),
      wake_port_mapping_(runtime.io()),
      wake_mainline_(runtime.io()) {}

RunLoop::~RunLoop() = default;

/// Every way into the client leads through here. A library that throws, say for want of memory, may have left the
/// client half changed, so that ends the engine task; requests then fail, and the host lives on.
template <class Step>
bool RunLoop::guarded(Step step) {
  if (!running_) return false;
  try {
    step();
  } catch (const std::exception& failure) {
    fmt::print(stderr, "tvq: engine task stopped: {}\n", failure.what());
    running_ = false;
    // Posted and not called directly, because a caller such as a socket's receive handler may
    // still be on the stack, and `stop` destroys the sockets. The `end_turn` in it then does
    // nothing, as `running_` is already false.
    asio::post(runtime_.io(), [this] { stop(); });
  }
  return running_;
}

bool RunLoop::start(const EngineTask::Options& options) {
  TVQ_TRY_OR(first, false, SocketTable::bind_first(runtime_.io(), options.port));
  sockets_.emplace(runtime_.io(), std::move(first), handlers(/*over_tcp=*/false));
  tcp_.emplace(runtime_.io(), sockets_->bound_address(), handlers(/*over_tcp=*/true));
  note_active_socket();

  // Must come before the helpers and the first call: `run_call` refuses work while this is false.
  running_ = true;
  started_ = now_micros();
  client_->context.offload = [this, alive = std::weak_ptr{self_}](auto work) {
    runtime_.compute(std::move(work), [alive](Context::Continuation done) {
      // The work may finish after the loop is gone; the weak pointer then fails to lock and the
      // result is dropped. Otherwise it comes back as an ordinary call, with the same guard and
      // end of turn.
      if (const auto self = alive.lock()) (*self)->run_call([&](Client&, Instant) { done(); });
    });
  };
  start_helpers(options.hosts);
  run_call(&Client::start);
  return true;
}

void RunLoop::stop() {
  // Comes first, because `guarded` would skip this last turn once `running_` is false.
  end_turn();
  running_ = false;
  timer_.cancel();
  tcp_.reset();
  sockets_.reset();
  // After a failure `stop` can run a second time, when the client is already gone.
  if (client_) client_->context.store->flush();
  client_.reset();
}

DatagramHandlers RunLoop::handlers(bool over_tcp) {
  const auto received = [this, over_tcp](const SocketAddress& from, ByteView bytes) {
    guarded([&] {
      NetworkState& network = client_->context.network;
      if (network.offline) return;
      if (over_tcp) ++network.received_over_tcp;
      // The datagrams of one batch arrived together, and reading the clock for each of thousands costs.
      if (!batch_time_) batch_time_ = now_micros();
      client_->handle_datagram(*batch_time_, from, bytes);
    });
  };
  // Called when a batch is complete. The next batch then reads the clock anew, and one end of turn
  // serves all datagrams of this one.
  return {received, [this] {
            batch_time_.reset();
            end_turn();
          }};
}

void RunLoop::start_helpers(const PublicHosts& hosts) {
  udp::StunHooks stun{
      .wait = [this] { return running_ ? client_->addresses.stun_wait(now_micros()) : std::nullopt; },
      .probe =
          [this](std::span<const SocketAddress> servers) {
            run_call([&](Client& client, Instant now) { client.addresses.stun_probe(now, servers); });
          },
  };
  spawn(runtime_.io(), udp::stun_task(runtime_, hosts.stun, wake_stun_, std::move(stun)));
  spawn(
      runtime_.io(),
      udp::mainline_bootstrap_task(runtime_, hosts.mainline, wake_mainline_, [this](std::vector<SocketAddress> found) {
        run_call([&](Client& client, Instant now) { client.mainline.set_bootstrap(now, std::move(found)); });
      }));

  if (client_->context.config.no_port_mapping) return;
  portmap::Hooks mapping{
      .port = [this] { return port(); },
      .is_protected = [this] { return !running_ || client_->protect.is_on(); },
      .report =
          [this](std::optional<SocketAddress> mapped) {
            run_call([&](Client& client, Instant now) { client.addresses.set_mapped_addr(now, mapped); });
          },
  };
  spawn(runtime_.io(), portmap::run_task(runtime_.io(), wake_port_mapping_, std::move(mapping)));
}

// Turns.

bool RunLoop::run_call(const EngineCall& call) {
  return guarded([&] {
    call(*client_, now_micros());
    end_turn_soon();
  });
}

void RunLoop::run_command(NetCommand command) {
  run_call([&](Client& client, Instant now) {
    switch (command.kind) {
      case NetCommand::Kind::Bind:
        return sockets_->note_network_bound();
      case NetCommand::Kind::Switch:
        // The direct peers are gathered before the client hears of the change, while its sessions
        // still show the paths in use.
        sockets_->switch_network(now, command.network, direct_peers());
        // Goes before `on_network_changed`, so that the client reacts with the new local addresses
        // in view.
        note_active_socket();
        return client.on_network_changed(now);
      case NetCommand::Kind::Lost:
        sockets_->lose_network(command.network);
        return client.on_network_changed(now);
    }
  });
}

/// The caller gets its reply first, and calls that are queued already share one end of turn.
void RunLoop::end_turn_soon() {
  if (std::exchange(end_of_turn_queued_, true)) return;
  asio::post(runtime_.io(), [this] {
    // Cleared before the turn and not after it, so that a request made during `end_turn`, as after
    // a rebind, queues another turn.
    end_of_turn_queued_ = false;
    end_turn();
  });
}

void RunLoop::end_turn() {
  guarded([&] {
    // Brings the counters up to date before the tick; the second report below adds what sending
    // and rebinding changed, so that `after_turn_` sees current figures.
    report_to_client();
    const Instant now = now_micros();
    if (const Deadline due = earliest(client_->next_wakeup(), idle_tick_); due && *due <= now) client_->tick(now);

    send_pending(now);
    if (sockets_->rebind_if_broken(now)) {
      note_active_socket();
      client_->on_network_changed(now);
      // What the client wants to send over the new socket goes out in a further turn, as this one
      // has already sent.
      end_turn_soon();
    }
    report_to_client();
    log_new_milestones();

    after_turn_(*client_, now);
    // The flag is taken and cleared in one step, so one request wakes the helpers once.
    if (std::exchange(client_->context.network.wake_helpers, false)) {
      wake_stun_.wake();
      wake_port_mapping_.wake();
      wake_mainline_.wake();
    }
    // Last, because the steps above can all move the client's next deadline.
    arm_timer();
  });
}

/// How the start went, for whoever reads the engine's log.
void RunLoop::log_new_milestones() {
  const std::vector<Milestone>& log = client_->context.milestones;
  // The index persists between turns, so each milestone is printed once.
  for (; milestones_logged_ < log.size(); ++milestones_logged_) {
    fmt::print(stderr, "tvq: {} after {} ms\n", log[milestones_logged_].label, log[milestones_logged_].millis);
  }
}

void RunLoop::send_pending(Instant now) {
  Context& context = client_->context;
  sockets_->set_deaf(context.network.offline || context.config.udp_off);
  context.network.tcp_fallback = context.config.udp_off || udp_looks_blocked(now);

  sockets_->keep_extras(now, context.node.extra_sockets_wanted());
  // While offline, probes are still taken from the queue but dropped, so that none goes out late.
  while (auto probe = context.node.pop_extra_packet()) {
    if (!context.network.offline) sockets_->send_from_extra(probe->socket, std::move(probe->transmit));
  }
  // Under congestion the remaining datagrams stay with the client, and the timer brings the next
  // attempt.
  while (!sockets_->is_congested()) {
    auto datagram = client_->poll_transmit(now);
    if (!datagram) break;
    transmit(now, std::move(*datagram));
  }
  sockets_->flush();
}

void RunLoop::transmit(Instant now, Transmit datagram) {
  const Context& context = client_->context;
  if (context.network.offline || udp::is_side_channel(datagram.to.ip)) return;

  // Until a connection stands, UDP is tried as well: only an answer over UDP can end the fallback.
  const bool fallback = context.network.tcp_fallback;
  // Only during the fallback does TCP replace UDP. Otherwise a datagram that a TCP connection
  // accepted is sent over UDP as well.
  if (tcp_->send(datagram.to, datagram.bytes, /*allow_connect=*/fallback) && fallback) return;
  ++udp_sends_;
  if (!context.config.udp_off) sockets_->send(now, std::move(datagram));
}

void RunLoop::report_to_client() {
  NetworkState& network = client_->context.network;
  // When there is no new list, the client keeps the one it has.
  if (auto peers = sockets_->take_peers_via_other_networks()) network.via_other_networks = std::move(*peers);

  const SocketTable::Counters& counters = sockets_->counters();
  network.datagrams_sent = counters.sent;
  network.send_errors = counters.send_errors;
  network.last_send_error = counters.last_send_error;
  network.binds = counters.binds;
  network.failed_binds = counters.failed_binds;
  network.rebinds = counters.rebinds;
}

void RunLoop::arm_timer() {
  const Instant now = now_micros();
  idle_tick_ = now + longest_sleep;
  const Micros shortest = sockets_->is_congested() ? shortest_congested_sleep : Micros::zero();
  // `idle_tick_` was just set, so there is a deadline to dereference. An overdue one counts as
  // now: 5 ms late gives a sleep of 0, or 1 ms when congested, while one 90 s away is cut to 60 s.
  const Micros sleep = std::max(std::max(*earliest(client_->next_wakeup(), idle_tick_), now) - now, shortest);

  // Under load the deadline moves back with every datagram. Waking early now and then is cheaper than moving the timer.
  const auto expiry = asio::steady_timer::clock_type::now() + sleep;
  // A timer armed for 20 ms from now stays when the deadline is 50 ms away, but is moved for one 5
  // ms away. After an early wake-up, `end_turn` finds nothing due and arms it again.
  if (std::exchange(timer_armed_, true) && timer_.expiry() <= expiry) return;
  timer_.expires_at(expiry);
  timer_.async_wait([this](std::error_code moved) {
    // Moving the timer aborts the old wait, which must leave `timer_armed_` alone because the new
    // wait is already pending.
    if (moved) return;
    timer_armed_ = false;
    end_turn();
  });
}

// The network.

bool RunLoop::udp_looks_blocked(Instant now) const {
  // All three must hold: twelve unanswered sends after 3 s are not enough, but after 5 s they are.
  // One datagram received over UDP is enough to deny it.
  return sockets_->counters().received == 0 && udp_sends_ >= unanswered_sends && now > started_ + unanswered_time;
}

std::vector<SocketAddress> RunLoop::direct_peers() const {
  std::vector<SocketAddress> peers;
  for (const auto& [peer, connection] : client_->sessions.peer_sessions()) {
    if (const auto path = client_->sessions.path(peer); path && path->is_direct()) peers.push_back(path->address);
  }
  return peers;
}

// Copies what the socket table knows about the active socket. It has to follow each change of that
// socket, as it does at the start, after a switch and after a rebind, or the port and addresses
// given out are stale.
void RunLoop::note_active_socket() {
  port_ = sockets_->bound_address().port;
  client_->context.network.local_addresses = sockets_->local_addresses();
}

}  // namespace tvq
