/*
 * Runs a client as an endpoint of the simulated network. The endpoint calls pass the engine's time
 * to the client, not the network's, and `next_deadline` converts back. Events move from the
 * client's queue into a list kept here, which therefore outlasts a restart. The functions at the
 * end build on this to bring clients together and let the network run until they have met or a
 * limit has passed.
 */
#include "support/sim_client.hpp"

#include <stdexcept>

#include "tvq/foundation/queue.hpp"

namespace tvq::sim {

SimClient::SimClient(Network& network, ClientConfig settings, Nat* nat)
    : config(std::move(settings)), network_(network), random_(network.new_random()) {
  // There is no client yet, so this only settles the address, which `start` needs to attach.
  move_to(nat);
  start();
}

void SimClient::stop() {
  if (!client_) return;
  // The queue goes away with the client, so its last events are saved first.
  collect_events();
  network_.detach(*this);
  client_.reset();
}

Instant SimClient::now() const {
  const Instant network_time = network_.now();
  return clock_.advance(network_time.time_since_epoch(), network_time + wall_offset_);
}

void SimClient::start() {
  // Comes before the calls of `now` below, which would otherwise carry on from the previous run's
  // clock.
  clock_ = {};
  client_ = Client::open(store.share(), config, random_).value();
  key_ = client_->own_key();
  client_->context.network.local_addresses = {address_};
  client_->set_foreground(now(), true);
  client_->start(now());
  network_.attach(*this, address_, nat_);
}

void SimClient::restart() {
  stop();
  start();
}

void SimClient::move_to(Nat* nat) {
  nat_ = nat;
  address_ = nat ? network_.new_private_address() : network_.new_address();
  if (!client_) return;
  network_.attach(*this, address_, nat_);
  // Set before the client is told, so that it finds the new address when it reacts.
  client_->context.network.local_addresses = {address_};
  client_->on_network_changed(now());
}

std::string SimClient::invite() { return client_->invites.create_contact_invite(now()).value().to_link(); }

MessageId SimClient::send(const SimClient& peer, std::string_view text) {
  return client_->send_message(now(), chat_with(peer), bytes_of(text)).value();
}

std::vector<std::string> SimClient::texts(const ConvId& conv) const {
  std::vector<std::string> bodies;
  for (const MessageEntry& message : client_->conversations.conversation_log(conv)) {
    bodies.emplace_back(text_of(message.body));
  }
  return bodies;
}

Deadline SimClient::next_deadline(Instant network_time) {
  const Deadline due = client_->next_wakeup();
  const Instant engine_time = now();
  // Without a wakeup there is no deadline; one that is already due becomes the network's present
  // time.
  if (!due || *due <= engine_time) return due ? std::optional{network_time} : std::nullopt;
  // While the engine's clock catches up it runs at double speed; waking a little early then does no harm.
  const bool catching_up = network_time + wall_offset_ > engine_time + EngineClock::tolerated_lag;
  const Micros ahead = *due - engine_time;
  // With 10 s to go, a clock at double speed needs 5 s. The added microsecond rounds up: 1us ahead
  // stays 1us, where plain halving would give 0 and wake the client again with no time passed.
  return network_time + (catching_up ? (ahead + 1us) / 2 : ahead);
}

void SimClient::tick(Instant network_time) {
  const Instant second = std::chrono::floor<std::chrono::seconds>(network_time);
  // The first tick in a new second starts the count again.
  if (std::exchange(this_second_, second) != second) ticks_this_second_ = 0;
  busiest_second_ = std::max(busiest_second_, ++ticks_this_second_);
  client_->tick(now());
}

// Const, with `events_` mutable, because the queries for events call it first. After a stop there
// is nothing left to fetch.
void SimClient::collect_events() const {
  if (!client_) return;
  while (auto event = take_front(client_->context.events)) {
    // The status line comes every few seconds, for ever.
    if (!std::holds_alternative<event::Diag>(*event)) events_.push_back(std::move(*event));
  }
}

void SimClient::clear_events() {
  // Drains the queue first, or events raised before this call would turn up after it.
  collect_events();
  events_.clear();
}

void SimClient::receive(Instant, const SocketAddress& from, ByteView datagram) {
  client_->handle_datagram(now(), from, datagram);
}

std::optional<Outgoing> SimClient::poll_transmit(Instant) {
  if (auto transmit = client_->poll_transmit(now())) return Outgoing{std::move(*transmit)};
  // Extra packets name the socket they leave from, and wait until the client's own are out.
  if (auto extra = client_->context.node.pop_extra_packet()) return Outgoing{std::move(extra->transmit), extra->socket};
  collect_events();
  return std::nullopt;
}

bool await_session(const SimClient& a, const SimClient& b, Micros limit) {
  return a.network().run_until([&] { return a.is_online(b) && b.is_online(a); }, limit);
}

bool chat_works(SimClient& a, SimClient& b, Micros limit) {
  // Both are sent before the network runs, so `limit` covers the two deliveries together.
  const MessageId there = a.send(b, "there");
  const MessageId back = b.send(a, "back");
  return a.network().run_until(
      [&] {
        return a->outbox.message_state(there) == MessageState::Delivered &&
               b->outbox.message_state(back) == MessageState::Delivered;
      },
      limit);
}

void befriend(SimClient& inviter, SimClient& redeemer) {
  redeemer->redemptions.redeem_invite(redeemer.now(), inviter.invite()).value();
  if (!await_session(inviter, redeemer)) throw std::runtime_error("the two did not meet");
  inviter->clear_request(redeemer.key());
  inviter.network().run_for(1s);
}

Backbone::Backbone(Network& network, std::size_t size) {
  // The first node has nobody to start from, and must exist before `config` can name its address
  // to the rest. A deque leaves its elements in place as it grows, so attached nodes do not move.
  nodes.emplace_back(network);
  while (nodes.size() < size) nodes.emplace_back(network, config());
  network.run_for(35s);
}

}  // namespace tvq::sim
