#pragma once

#include "support/memory_store.hpp"
#include "support/simulator.hpp"
#include "tvq/client/client.hpp"
#include "tvq/runtime/engine_clock.hpp"

namespace tvq::sim {

/// A whole client on the simulated network, in the foreground, with a store that survives its restarts.
/// `alice->contacts` reaches the client; every event is kept for the test to look at.
class SimClient final : public Endpoint {
 public:
  /// At a public address of its own, or at a private one behind `nat`.
  explicit SimClient(Network& network, ClientConfig settings = {}, Nat* nat = nullptr);
  ~SimClient() override { stop(); }

  /// Only while it runs.
  Client& operator*() const { return *client_; }
  Client* operator->() const { return client_.get(); }

  [[nodiscard]] Network& network() const { return network_; }
  /// The engine's time. It is the network's unless the wall clock has been set apart.
  [[nodiscard]] Instant now() const;
  /// Sets the wall clock this far from the network's. As in the real loop, the engine ignores a clock that is set
  /// back, and catches up with one that runs far ahead; a start reads the wall clock afresh.
  void set_wall_clock(Micros offset) { wall_offset_ = offset; }
  /// The most ticks in one second of the network's time, since the first start.
  [[nodiscard]] std::uint64_t busiest_second() const { return busiest_second_; }
  [[nodiscard]] const IdentityKey& key() const { return key_; }
  [[nodiscard]] const SocketAddress& address() const { return address_; }

  /// Ends it as a crash does: nobody is told, and only the store is left.
  void stop();
  /// Opens the store again, with `config` as it is now.
  void start();
  void restart();

  /// Takes a new address, public or behind `nat`, and tells the client if it runs.
  void move_to(Nat* nat = nullptr);

  [[nodiscard]] bool is_online(const SimClient& peer) const { return client_->sessions.has_connection(peer.key()); }
  [[nodiscard]] ConvId chat_with(const SimClient& peer) const { return direct_conversation_id(key(), peer.key()); }

  /// The link of a new contact invite.
  [[nodiscard]] std::string invite();
  /// Throws when the client refuses it.
  MessageId send(const SimClient& peer, std::string_view text);
  /// The bodies in a conversation, in order.
  [[nodiscard]] std::vector<std::string> texts(const ConvId& conv) const;

  /// The events of one kind since the last `clear_events`, across restarts.
  template <class Event>
  [[nodiscard]] std::vector<Event> all() const {
    collect_events();
    std::vector<Event> found;
    for (const EngineEvent& event : events_) {
      if (const Event* match = std::get_if<Event>(&event)) found.push_back(*match);
    }
    return found;
  }

  template <class Event>
  [[nodiscard]] std::size_t count() const {
    collect_events();
    return std::ranges::count_if(events_,
                                 [](const EngineEvent& event) { return std::holds_alternative<Event>(event); });
  }

  /// Runs the network until there have been `times` such events.
  template <class Event>
  [[nodiscard]] bool await(std::size_t times = 1, Micros limit = 60s) const {
    return network_.run_until([&] { return count<Event>() >= times; }, limit);
  }

  void clear_events();

  void receive(Instant now, const SocketAddress& from, ByteView datagram) override;
  std::optional<Outgoing> poll_transmit(Instant now) override;
  Deadline next_deadline(Instant now) override;
  void tick(Instant now) override;

  test::MemoryStore store;
  ClientConfig config;

 private:
  void collect_events() const;

  Network& network_;
  RandomSource& random_;
  Nat* nat_;
  SocketAddress address_;
  std::unique_ptr<Client> client_;
  IdentityKey key_;
  mutable std::vector<EngineEvent> events_;
  Micros wall_offset_{};
  mutable EngineClock clock_;
  Instant this_second_;
  std::uint64_t ticks_this_second_ = 0;
  std::uint64_t busiest_second_ = 0;
};

/// Runs the network until the two are in session with each other.
[[nodiscard]] bool await_session(const SimClient& a, const SimClient& b, Micros limit = 60s);

/// Whether a message each way is delivered within `limit`.
[[nodiscard]] bool chat_works(SimClient& a, SimClient& b, Micros limit = 1s);

/// Makes the two contacts by a link, accepts the request, and lets the greetings pass. Throws when they do not meet.
void befriend(SimClient& inviter, SimClient& redeemer);

/// Strangers' engines at public addresses: a DHT, and relays for whoever needs one.
class Backbone {
 public:
  /// Runs the network until they know each other and serve.
  explicit Backbone(Network& network, std::size_t size = 3);

  /// The settings of a client that starts from them.
  [[nodiscard]] ClientConfig config() const { return {.bootstrap = {nodes.front().address()}}; }

  std::deque<SimClient> nodes;
};

}  // namespace tvq::sim
