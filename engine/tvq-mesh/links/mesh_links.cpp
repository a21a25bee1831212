/*
 * Connects a MeshNode, which decides what to send, to the TCP links that carry it. Links come from
 * accept_loop or from a dial, and both end in `attach`, which numbers the link and tells the node
 * of it. Received frames, ticks and outside calls enter the node through with_node, which then
 * removes dead links, sends the node's frames and reports its events. The tasks share ownership of
 * State, so it outlives MeshLinks until the last of them has ended.
 */
#include "tvq-mesh/links/mesh_links.hpp"

#include "tvq-mesh/links/link.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq::mesh {
namespace {

constexpr int listen_backlog = 64;
constexpr Micros connect_limit = 5s;
constexpr Micros tick_period = 1s;
constexpr std::uint64_t ticks_per_summary = 5;

// An accept that fails for want of descriptors would fail again at once.
constexpr Micros accept_error_pause = 100ms;

constexpr const char* no_room = "too many links";

Opened<tcp::Listener> listen_on(asio::io_context& io, std::uint16_t port) {
  if (auto dual_stack = tcp::listen(io, {IpAddress::any_v6(), port}, listen_backlog)) return dual_stack;
  return tcp::listen(io, {IpAddress{}, port}, listen_backlog);
}

// One attempt to reach a peer, shared by all who ask for that peer in the meantime. Their
// callbacks wait here for the one outcome.
struct Dial {
  SocketAddress peer;
  std::string label;
  tcp::Socket socket;
  std::vector<MeshLinks::OnConnected> waiting;

  // Closing the socket ends a pending connect. The dial itself stays in dials_ until its task has
  // seen this and removed it.
  void give_up() {
    std::error_code ignored;
    socket.close(ignored);
  }
};

}  // namespace

class MeshLinks::State : public std::enable_shared_from_this<State> {
 public:
  State(asio::io_context& io, tcp::Listener listener, Options options)
      : io_(io), options_(std::move(options)), listener_(std::move(listener)) {}

  void start() {
    spawn(io_, accept_loop(shared_from_this()));
    spawn(io_, tick_task(shared_from_this()));
  }

  // The closed listener is what ends accept_loop and tick_task, and the wake spares the latter the
  // rest of its sleep. Links must all be closed here, because their handlers hold a bare pointer
  // to this object and only a closed link is sure not to call them. Callers who wait for a dial
  // are told "cancelled".
  void stop() {
    std::error_code ignored;
    listener_.close(ignored);
    stopping_.wake();
    remove_if([](const IpAddress&) { return true; });
  }

  [[nodiscard]] std::uint16_t port() const {
    std::error_code ignored;
    return listener_.local_endpoint(ignored).port();
  }

  [[nodiscard]] const std::map<LinkId, std::shared_ptr<Link>>& links() const { return links_; }
  [[nodiscard]] const MeshNode& node() const { return node_; }

  void with_node(const std::function<void(MeshNode&, Instant)>& operation);
  void connect(const SocketAddress& peer, std::string label, OnConnected done);
  void remove_if(const std::function<bool(const IpAddress&)>& unwanted);

 private:
  // A new dial counts the other dials too, so that many at once cannot overshoot the limits. A
  // finished dial counts links only, because it still stands in dials_ and would count itself.
  enum class Counting : std::uint8_t { Links, LinksAndDials };

  [[nodiscard]] bool has_room_for(const IpAddress& peer, Counting counting) const;
  LinkId attach(tcp::Socket socket, const SocketAddress& peer, std::string label);
  void remove(LinkId id);
  void send_frames();

  Task<> accept_loop(std::shared_ptr<State> keep_alive);
  Task<> tick_task(std::shared_ptr<State> keep_alive);
  Task<> dial_task(std::shared_ptr<State> keep_alive, std::shared_ptr<Dial> dial);
  Task<Connected> complete(Dial& dial);

  asio::io_context& io_;
  Options options_;
  // Must be declared after options_, from which it is initialised.
  MeshNode node_{options_.node, os_random()};
  /// Open for as long as the mesh runs.
  tcp::Listener listener_;
  WakeSignal stopping_{io_};
  std::map<LinkId, std::shared_ptr<Link>> links_;
  std::map<SocketAddress, std::shared_ptr<Dial>> dials_;
  // Raised before use, so the first link is 1. No number comes back, and a late call for a removed
  // link cannot hit a newer one.
  std::uint64_t last_link_ = 0;
};

void MeshLinks::State::with_node(const std::function<void(MeshNode&, Instant)>& operation) {
  operation(node_, options_.clock());
  while (const auto dead = node_.poll_dead_link()) remove(*dead);
  // Sending comes after the removal of dead links, as a frame for a link that is no longer in
  // links_ is dropped.
  send_frames();
  while (auto event = node_.poll_event()) options_.on_event(std::move(*event));
}

/// Whenever the node has nothing more, it learns what the links have written, which may let it offer more.
void MeshLinks::State::send_frames() {
  // Polls a second time after the backlogs are updated, so the loop below ends only when the node
  // has nothing to send even with fresh numbers.
  const auto next_frame = [&] {
    if (auto frame = node_.poll_frame()) return frame;
    for (const auto& [id, link] : links_) node_.set_backlog(id, link->backlog());
    return node_.poll_frame();
  };
  while (const auto outgoing = next_frame()) {
    const auto link = links_.find(outgoing->link);
    // A peer that reads too slowly loses its link, rather than hold up the node.
    if (link != links_.end() && !link->second->send(encode_mesh_frame(outgoing->frame))) remove(outgoing->link);
  }
}

bool MeshLinks::State::has_room_for(const IpAddress& peer, Counting counting) const {
  std::vector<IpAddress> peers;
  for (const auto& [id, link] : links_) peers.push_back(link->info().peer.ip);
  if (counting == Counting::LinksAndDials) {
    for (const auto& [address, dial] : dials_) peers.push_back(address.ip);
  }
  // Loopback peers are exempt from the limit per address, but not from the total.
  return peers.size() < max_links &&
         (peer.is_loopback() || std::cmp_less(std::ranges::count(peers, peer), max_links_per_address));
}

LinkId MeshLinks::State::attach(tcp::Socket socket, const SocketAddress& peer, std::string label) {
  const LinkId id{++last_link_};
  const auto handle_frames = [this, id](std::vector<MeshFrame> frames) {
    with_node([&](MeshNode& node, Instant now) {
      for (MeshFrame& frame : frames) node.handle_frame(id, std::move(frame), now);
    });
  };
  links_[id] = Link::start(
      io_, std::move(socket), {id, peer, std::move(label)},
      {.on_frames = handle_frames, .on_written = [this] { send_frames(); }, .on_broken = [this, id] { remove(id); }});
  // The link has to be in links_ by now, because with_node sends at once whatever the node offers
  // the new neighbour.
  with_node([&](MeshNode& node, Instant now) { node.add_link(id, now); });
  return id;
}

// May be called for a link that is already gone: nothing is closed then, and the node is told
// again. A link can be removed from its own handler, since the task that calls the handler keeps
// it alive.
void MeshLinks::State::remove(LinkId id) {
  if (const auto link = links_.extract(id)) link.mapped()->close();
  node_.forget_link(id);
}

void MeshLinks::State::remove_if(const std::function<bool(const IpAddress&)>& unwanted) {
  // Walks a copy, because `remove` erases from links_ and would invalidate the iterator.
  for (const auto& [id, link] : auto{links_}) {
    if (unwanted(link->info().peer.ip)) remove(id);
  }
  // No copy is needed here, as give_up leaves dials_ unchanged.
  for (const auto& [peer, dial] : dials_) {
    if (unwanted(peer.ip)) dial->give_up();
  }
}

void MeshLinks::State::connect(const SocketAddress& peer, std::string label, OnConnected done) {
  const auto finish = [&](Connected outcome) {
    if (done) done(std::move(outcome));
  };
  // A peer that is already linked is reported at once, with the number of its link, and the new
  // label is dropped.
  for (const auto& [id, link] : links_) {
    if (link->info().peer == peer) return finish(id);
  }
  // A second request for a peer being dialled joins that dial, under the label of the first.
  if (!dials_.contains(peer)) {
    if (!has_room_for(peer.ip, Counting::LinksAndDials)) return finish(std::unexpected(no_room));
    auto socket = tcp::open_socket(io_, peer);
    if (!socket) return finish(std::unexpected(socket.error().message()));
    dials_[peer] = std::make_shared<Dial>(Dial{peer, std::move(label), std::move(*socket)});
    spawn(io_, dial_task(shared_from_this(), dials_[peer]));
  }
  if (done) dials_[peer]->waiting.push_back(std::move(done));
}

Task<> MeshLinks::State::dial_task(std::shared_ptr<State> /*keep_alive*/, std::shared_ptr<Dial> dial) {
  const Connected outcome = co_await complete(*dial);
  // The dial goes before the callbacks run, so that one of them can connect to the same peer again
  // without joining an attempt that is over. The task's own pointer keeps the list of callbacks
  // alive.
  dials_.erase(dial->peer);
  for (OnConnected& done : dial->waiting) done(outcome);
}

Task<MeshLinks::Connected> MeshLinks::State::complete(Dial& dial) {
  std::error_code error;
  bool timed_out = false;
  const TimeLimit limit{io_.get_executor(), connect_limit, [&] {
                          timed_out = true;
                          dial.give_up();
                        }};
  // Connecting a closed socket would open it again.
  if (dial.socket.is_open()) co_await dial.socket.async_connect(to_endpoint<asio::ip::tcp>(dial.peer), into(error));
  // Checked before `error`, because giving up makes the connect fail as well, and the caller
  // should learn the reason rather than the system's message for it. The flag tells the time limit
  // from remove_if, which closes the socket in the same way.
  if (!dial.socket.is_open()) co_return std::unexpected(timed_out ? "timeout" : "cancelled");
  if (error) co_return std::unexpected(error.message());
  // Asked again, because accepted links may have taken the room while this one was connecting.
  if (!has_room_for(dial.peer.ip, Counting::Links)) co_return std::unexpected(no_room);
  co_return attach(std::move(dial.socket), dial.peer, dial.label);
}

Task<> MeshLinks::State::accept_loop(std::shared_ptr<State> /*keep_alive*/) {
  while (listener_.is_open()) {
    std::error_code error;
    asio::ip::tcp::endpoint endpoint;
    tcp::Socket socket{io_};
    co_await listener_.async_accept(socket, endpoint, into(error));
    if (!listener_.is_open()) co_return;
    if (error) {
      co_await sleep_for(accept_error_pause);
      continue;
    }
    // Otherwise a program started by this process would inherit the socket and could hold the
    // connection open after the link is closed.
    fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    const SocketAddress peer = from_endpoint(endpoint);
    // `admit` is asked only when there is room. A socket that is not attached closes as it goes
    // out of scope.
    if (has_room_for(peer.ip, Counting::Links) && options_.admit(peer.ip)) {
      attach(std::move(socket), peer, peer.ip.is_loopback() ? "bridge" : "ip");
    }
  }
}

Task<> MeshLinks::State::tick_task(std::shared_ptr<State> /*keep_alive*/) {
  // The first tick runs at once and the summary goes out on ticks 5, 10 and so on, so the first
  // one comes about four seconds after the start and the others about five seconds apart.
  for (std::uint64_t ticks = 1; listener_.is_open(); ++ticks) {
    with_node([&](MeshNode& node, Instant now) {
      node.tick(now);
      if (ticks % ticks_per_summary == 0) node.broadcast_summary();
    });
    co_await stopping_.sleep(tick_period);
  }
}

std::expected<std::unique_ptr<MeshLinks>, std::error_code> MeshLinks::start(asio::io_context& io, Options options) {
  TVQ_TRY(listener, listen_on(io, options.port));
  auto state = std::make_shared<State>(io, std::move(listener), std::move(options));
  state->start();
  return std::unique_ptr<MeshLinks>{new MeshLinks{std::move(state)}};
}

MeshLinks::~MeshLinks() { state_->stop(); }

std::uint16_t MeshLinks::port() const { return state_->port(); }

std::vector<LinkInfo> MeshLinks::list() const {
  std::vector<LinkInfo> all;
  for (const auto& [id, link] : state_->links()) all.push_back(link->info());
  return all;
}

MeshStats MeshLinks::stats() const { return state_->node().stats(); }

void MeshLinks::connect(const SocketAddress& peer, std::string label, OnConnected done) {
  // An IPv4 address written as IPv6 becomes plain IPv4, so that both spellings find the same link
  // or dial.
  state_->connect(udp::unmap_ipv4(peer), std::move(label), std::move(done));
}

void MeshLinks::remove_if(const std::function<bool(const IpAddress&)>& unwanted) { state_->remove_if(unwanted); }

std::size_t MeshLinks::send_local(ByteView data, std::optional<LinkId> only) {
  // The receiver's decoder refuses anything larger, so it is not sent at all.
  if (data.size() > frame::Local::max_size) return 0;
  const Bytes encoded = encode_mesh_frame(frame::Local{to_bytes(data)});
  std::size_t taken = 0;
  // Goes past the node, straight to the links. One whose queue is full is left out of the count
  // but, unlike in send_frames, keeps its connection.
  for (const auto& [id, link] : state_->links()) {
    // Without `only` the comparison is of id with itself, so every link is tried.
    if (only.value_or(id) == id && link->send(encoded)) ++taken;
  }
  return taken;
}

void MeshLinks::with_node(const std::function<void(MeshNode&, Instant)>& operation) { state_->with_node(operation); }

}  // namespace tvq::mesh
