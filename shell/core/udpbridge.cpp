/*
 * Relays UDP datagrams between the page and ports the engine opened on loopback. Ports noted from
 * the engine's answers are the only ones open_socket accepts; it starts a bridge whose id then
 * serves send and close. Outgoing batches are split into datagrams, while each bridge's thread
 * packs incoming ones into batches for its receiver. One mutex guards the ports, the bridges and
 * the ids.
 */
#include "shell/core/udpbridge.hpp"

#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/descriptor.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/wire.hpp"

namespace shell::udpbridge {
namespace {

using tvq::platform::Descriptor;

// Other methods' answers are not searched, so a "port" in them opens nothing.
constexpr std::string_view issuing_methods[] = {"ptt.join", "live.edge.open", "meet.media.open", "live.swarm.open"};
constexpr std::string_view port_members[] = {"port", "viewPort", "seedPort"};

/// Room for the burst of a key frame.
constexpr int receive_buffer_size = 4 << 20;
// A threshold and not a cap: a batch one byte below 49,152 still takes another whole record.
constexpr std::size_t full_batch_size = 48 << 10;

sockaddr_in loopback(std::uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

Outcome<Descriptor> bind_loopback() {
  Descriptor socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  // Port 0 lets the system pick a free one.
  const sockaddr_in address = loopback(0);
  if (!socket || bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return refuse_errno();
  }
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer_size, sizeof receive_buffer_size);
  return socket;
}

}  // namespace

// The views point into the batch, which must outlive them. The bytes 00 02 AA BB 00 05 CC give one
// datagram, AA BB.
std::vector<ByteView> split_batch(ByteView batch) {
  std::vector<ByteView> datagrams;
  tvq::WireReader in{batch};
  while (const auto length = in.u16()) {
    TVQ_TRY_OR(datagram, datagrams, in.raw(*length));
    datagrams.push_back(datagram);
  }
  return datagrams;
}

class Bridges::Bridge {
 public:
  Bridge(Descriptor socket, std::uint16_t port, Receiver receiver)
      : socket_(std::move(socket)),
        target_(loopback(port)),
        thread_([this, receiver = std::move(receiver)](const std::stop_token& stop) { rx_loop(stop, receiver); }) {}

  ~Bridge() {
    // Stop is requested before the wake-up, so that the woken thread finds it set and returns.
    thread_.request_stop();
    shutdown(socket_.get(), SHUT_RD);  // Wakes the thread.
  }

  void send(ByteView datagram) const {
    // Without waiting, a full send buffer costs this datagram, where blocking would hold up every
    // caller that needs the mutex.
    sendto(socket_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&target_),
           sizeof target_);
  }

 private:
  /// Waits for one datagram, then adds those already queued behind it, so that a burst costs the page one message.
  void rx_loop(const std::stop_token& stop, const Receiver& receiver) const {
    // The largest length a u16 can state, so the cast below never truncates.
    Bytes buffer(UINT16_MAX);
    tvq::WireWriter batch;
    for (;;) {
      sockaddr_in sender{};
      socklen_t sender_size = sizeof sender;
      // Blocks only while the batch is empty; after that it just collects what is already queued.
      const ssize_t size = recvfrom(socket_.get(), buffer.data(), buffer.size(), batch.size() == 0 ? 0 : MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&sender), &sender_size);
      // EAGAIN (nothing queued) and EINTR end the batch, not the loop. Other errors end the
      // thread.
      if (stop.stop_requested() || (size < 0 && errno != EAGAIN && errno != EINTR)) return;
      // Accepts senders in 127.x.x.x and drops the rest.
      if (size >= 0 && ntohl(sender.sin_addr.s_addr) >> 24 == IN_LOOPBACKNET) {
        batch.u16(static_cast<std::uint16_t>(size)).raw(ByteView{buffer}.first(size));
      }
      // Three queued datagrams of 1000 bytes make 3 × 1002 = 3006 bytes, delivered together when
      // the fourth read finds nothing.
      if (batch.size() >= full_batch_size || (size < 0 && batch.size() > 0)) receiver(batch.take());
    }
  }

  Descriptor socket_;
  sockaddr_in target_;
  // Declared last, so that the thread starts after the socket and target are set, and is joined
  // before the socket is destroyed.
  std::jthread thread_;
};

Bridges::Bridges() = default;
// Defined here because destroying the map needs the complete Bridge type.
Bridges::~Bridges() = default;

void Bridges::note_issued_ports(std::string_view method, std::string_view answer) {
  if (std::ranges::count(issuing_methods, method) == 0) return;
  const Json result = tvq::json::parse(answer).value_or(Json{});
  const std::scoped_lock lock{mutex_};
  for (const std::string_view name : port_members) {
    // An absent or mistyped member becomes 0, which the range check skips.
    const std::uint64_t port = tvq::json::as_u64(tvq::json::member(result, name)).value_or(0);
    if (port > 0 && port <= UINT16_MAX) issued_ports_.insert(static_cast<std::uint16_t>(port));
  }
}

Outcome<std::uint32_t> Bridges::open_socket(std::uint16_t port, bool hello, Receiver receiver) {
  const std::scoped_lock lock{mutex_};
  if (!issued_ports_.contains(port)) return refuse("port not issued by the engine");
  TVQ_TRY(socket, bind_loopback());
  // The thread starts here, so the receiver may be called before the caller has the id.
  auto bridge = std::make_unique<Bridge>(std::move(socket), port, std::move(receiver));
  if (hello) bridge->send(Bytes{0});
  bridges_[++last_id_] = std::move(bridge);
  return last_id_;
}

Outcome<> Bridges::send(std::uint32_t id, ByteView batch) {
  const std::scoped_lock lock{mutex_};
  const auto found = bridges_.find(id);
  if (found == bridges_.end()) return refuse("closed");
  for (const ByteView datagram : split_batch(batch)) found->second->send(datagram);
  return {};
}

void Bridges::close(std::uint32_t id) {
  const std::scoped_lock lock{mutex_};
  // Destroying the bridge joins its thread with the mutex held, so a receiver must not wait for a
  // call into this class.
  bridges_.erase(id);
}

void Bridges::close_all() {
  const std::scoped_lock lock{mutex_};
  bridges_.clear();
}

}  // namespace shell::udpbridge
