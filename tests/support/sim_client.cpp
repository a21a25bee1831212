#include "support/sim_client.hpp"

#include <stdexcept>

#include "tvq/foundation/queue.hpp"

namespace tvq::sim {

SimClient::SimClient(Network& network, ClientConfig settings, Nat* nat)
    : config(std::move(settings)), network_(network), random_(network.new_random()) {
  move_to(nat);
  start();
}

void SimClient::stop() {
  if (!client_) return;
  collect_events();
  network_.detach(*this);
  client_.reset();
}

void SimClient::start() {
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

void SimClient::collect_events() const {
  if (!client_) return;
  while (auto event = take_front(client_->context.events)) {
    // The status line comes every few seconds, for ever.
    if (!std::holds_alternative<event::Diag>(*event)) events_.push_back(std::move(*event));
  }
}

void SimClient::clear_events() {
  collect_events();
  events_.clear();
}

void SimClient::receive(Instant now, const SocketAddress& from, ByteView datagram) {
  client_->handle_datagram(now, from, datagram);
}

std::optional<Outgoing> SimClient::poll_transmit(Instant now) {
  if (auto transmit = client_->poll_transmit(now)) return Outgoing{std::move(*transmit)};
  if (auto extra = client_->context.node.pop_extra_packet()) return Outgoing{std::move(extra->transmit), extra->socket};
  collect_events();
  return std::nullopt;
}

bool await_session(const SimClient& a, const SimClient& b, Micros limit) {
  return a.network().run_until([&] { return a.is_online(b) && b.is_online(a); }, limit);
}

void befriend(SimClient& inviter, SimClient& redeemer) {
  redeemer->redemptions.redeem_invite(redeemer.now(), inviter.invite()).value();
  if (!await_session(inviter, redeemer)) throw std::runtime_error("the two did not meet");
  inviter->clear_request(redeemer.key());
  inviter.network().run_for(1s);
}

Backbone::Backbone(Network& network, std::size_t size) {
  nodes.emplace_back(network);
  while (nodes.size() < size) nodes.emplace_back(network, config());
  network.run_for(35s);
}

}  // namespace tvq::sim
