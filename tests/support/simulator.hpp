#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "support/fixtures.hpp"
#include "support/nat.hpp"
#include "tvq/foundation/ordered_index.hpp"
#include "tvq/foundation/transmit.hpp"

// A network on a virtual clock. The same seed and the same calls give the same datagrams at the same times.
namespace tvq::sim {

struct Outgoing {
  Transmit transmit;
  /// One of the host's extra sockets. Without it, the datagram leaves by the socket that last heard the peer.
  std::optional<std::size_t> extra_socket;
};

/// Anything that can live on the network. It is driven as the engine's run loop drives the client: after every
/// datagram and every tick it is polled until it has nothing more to send, then asked for its deadline.
class Endpoint {
 public:
  virtual ~Endpoint() = default;

  virtual void receive(Instant now, const SocketAddress& from, ByteView datagram) = 0;
  [[nodiscard]] virtual std::optional<Outgoing> poll_transmit(Instant now) = 0;
  [[nodiscard]] virtual Deadline next_deadline(Instant now) = 0;
  virtual void tick(Instant now) = 0;
};

/// What happens to datagrams on the way from one endpoint to another. Chances are per datagram, from 0 to 1.
struct Link {
  Micros delay = 10ms;
  /// 0 for no limit.
  std::uint64_t bits_per_second = 0;
  /// What waits for the bandwidth; more is dropped.
  std::size_t queue_bytes = 256 << 10;
  double loss = 0;
  double duplication = 0;
  /// The chance of being held back for up to `reorder_delay`.
  double reordering = 0;
  Micros reorder_delay = 20ms;
};

/// A datagram as it leaves its sender's network.
struct Packet {
  Instant sent;
  SocketAddress from;
  SocketAddress to;
  Bytes bytes;
};

class Network {
 public:
  /// Sees every datagram before any loss, may alter it, and drops it by returning false.
  using Tap = std::function<bool(Packet&)>;

  explicit Network(std::uint64_t seed = 1, Instant start = test::start_time);
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  /// Inside an endpoint's call, that endpoint's time.
  [[nodiscard]] Instant now() const { return working_now_ ? *working_now_ : now_; }

  /// A stream of its own for each caller, which lives as long as the network.
  [[nodiscard]] RandomSource& new_random();

  /// A public address that is not in use, in a /24 of its own.
  [[nodiscard]] SocketAddress new_address();
  [[nodiscard]] SocketAddress new_private_address();

  [[nodiscard]] Nat& add_nat(NatKind kind);

  /// Behind a NAT, `address` is reached only from behind the same one. For an endpoint that is attached already this
  /// is a change of address: what is on its way to the old one is lost.
  void attach(Endpoint& endpoint, const SocketAddress& address, Nat* nat = nullptr);
  /// Must come before the endpoint is destroyed, if the network is to run on.
  void detach(Endpoint& endpoint);
  [[nodiscard]] SocketAddress address_of(const Endpoint& endpoint) const;

  void set_default_link(const Link& link) { default_link_ = link; }
  /// In both directions, each with a queue of its own.
  void set_link(const Endpoint& a, const Endpoint& b, const Link& link);

  /// Nothing passes between the two sides any more. Partitions add up.
  void partition(const std::vector<const Endpoint*>& one_side, const std::vector<const Endpoint*>& other_side);
  void heal() { severed_.clear(); }

  void set_tap(Tap tap) { tap_ = std::move(tap); }

  /// A datagram from nobody, with any source address. It passes neither the tap nor a link, and arrives at once.
  void inject(const SocketAddress& from, const SocketAddress& to, Bytes bytes);

  /// With a number of threads, `run_for` runs the hosts side by side in windows as long as the shortest delay of any
  /// link: within one, a host hears only what was on its way when the window began, and what the hosts send meets
  /// the routers, the tap and the links at the window's end, in the order of sending. A seed gives the same run for
  /// every number of threads, though not the run of the step-by-step mode. With none, the mode is step by step.
  void run_side_by_side(std::size_t threads);

  /// Endpoints may be called freely between runs. An endpoint that keeps asking to be woken at once ends the run with
  /// an exception, since it would burn a core in the real loop.
  void run_for(Micros time);

  /// Asks `done`, which must not change any endpoint, after every step. False when `limit` has passed first.
  [[nodiscard]] bool run_until(const std::function<bool()>& done, Micros limit = 60s);

 private:
  using HostId = std::size_t;
  /// A private address means something only behind its NAT.
  using Place = std::pair<const Nat*, SocketAddress>;
  struct PlaceHash {
    std::size_t operator()(const Place& place) const {
      return std::hash<const Nat*>{}(place.first) * 31 + AddressHash{}(place.second);
    }
  };

  struct Host {
    Endpoint* endpoint = nullptr;
    Nat* nat = nullptr;
    SocketAddress address;
    /// The peers that were last heard on an extra socket, and its port.
    std::map<SocketAddress, std::uint16_t> routes;
    Instant last_tick;
    unsigned ticks_at_once = 0;
    bool alone_behind_nat = false;
  };

  struct InFlight {
    /// Set for a datagram that stays behind a NAT.
    const Nat* within = nullptr;
    SocketAddress from;
    SocketAddress to;
    Bytes bytes;
  };

  [[nodiscard]] HostId id_of(const Endpoint& endpoint) const { return ids_.at(&endpoint); }
  [[nodiscard]] std::optional<HostId> host_at(const Place& place) const;
  [[nodiscard]] std::optional<HostId> recipient(const InFlight& datagram) const;
  [[nodiscard]] bool chance(double probability) { return probability > 0 && random_.uniform_f64() < probability; }
  void unbind(HostId id);
  void count_behind_nats();
  void sever(HostId from, HostId to);
  [[nodiscard]] bool is_severed(HostId from, HostId to) const {
    return from < severed_.size() && to < severed_[from].size() && severed_[from][to];
  }

  /// A datagram let in to a host, and the socket it came in on.
  struct Arrival {
    Instant time;
    SocketAddress from;
    SocketAddress socket;
    Bytes bytes;
  };
  struct Sent {
    Instant at;
    /// Outside the router once `translated`.
    SocketAddress socket;
    Outgoing outgoing;
    bool translated = false;
  };
  /// What one host does in a window: its own clock, what reaches it, and what it sends.
  struct Turn {
    bool active = false;
    Instant now;
    Deadline deadline;
    std::vector<Arrival> arrivals;
    std::vector<Sent> sent;
    /// How long the host's last turn took, on the machine's clock: the longest go first.
    std::chrono::steady_clock::duration took{};
  };
  class Workers;

  /// Clears the count of ticks at once and sends what every host has queued since the last run.
  void poll_all();
  [[nodiscard]] Deadline next_event() const;
  [[nodiscard]] bool step(Instant end);
  void tick(HostId id, Turn* turn = nullptr);
  /// Where a datagram arriving now goes, if a router lets it in and somebody is there.
  [[nodiscard]] std::optional<HostId> let_in(Instant at, const InFlight& datagram, SocketAddress& socket) const;
  void receive(HostId id, const Arrival& arrival, Turn* turn = nullptr);
  void poll(HostId id, Turn* turn = nullptr);
  [[nodiscard]] SocketAddress socket_for(HostId id, const Outgoing& outgoing) const;
  void send(HostId id, Sent sent);
  void carry(HostId from, HostId to, Instant at, InFlight datagram);

  /// Runs every host that has something to do before `end` side by side, then sends what they sent.
  [[nodiscard]] bool window(Instant end);
  void take_turn(HostId id, Instant until);
  [[nodiscard]] Micros shortest_delay() const;

  static thread_local const Instant* working_now_;

  Instant now_;
  test::SeededRandom random_;
  std::deque<test::SeededRandom> streams_;
  std::uint16_t addresses_given_ = 0;

  std::deque<Host> hosts_;
  std::map<const Endpoint*, HostId> ids_;
  // Looked up for every datagram; the order of neither is ever seen.
  std::unordered_map<Place, HostId, PlaceHash> sockets_;
  std::unordered_map<IpAddress, Nat, AddressHash> nats_;

  Link default_link_;
  std::map<std::pair<HostId, HostId>, Link> links_;
  std::map<std::pair<HostId, HostId>, std::chrono::sys_time<std::chrono::nanoseconds>> busy_until_;
  /// By sender, then recipient: asked for every datagram, and a partition of a hundred hosts has thousands of pairs.
  std::vector<std::vector<bool>> severed_;
  Tap tap_;

  /// Equal times keep the order of sending.
  std::multimap<Instant, InFlight> in_flight_;
  DeadlineQueue<HostId> deadlines_;

  std::shared_ptr<Workers> workers_;
  /// By host, kept between windows so that their buffers are not made afresh.
  std::vector<Turn> turns_;
};

}  // namespace tvq::sim
