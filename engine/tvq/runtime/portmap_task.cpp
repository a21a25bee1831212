/*
 * Asks the home router for a port mapping, round after round. `run_task` picks a home address,
 * `map_port` tries the protocols against it, and the result is reported before the task sleeps
 * until renewal or the next attempt. Below that, a failure travels up as an empty answer or
 * `nullopt`, so a router that lacks one protocol simply leads to the next.
 */
#include "tvq/runtime/portmap_task.hpp"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "platform/gateway.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/runtime/sockets.hpp"
#include "tvq/runtime/udp.hpp"
#include "tvq/transport/portmap.hpp"

namespace tvq::portmap {
namespace {

constexpr int gateway_tries = 2;
// A silent gateway costs 2 × 600 ms for each method, so 2.4 s before the next gateway or UPnP gets
// its turn.
constexpr Micros gateway_limit = 600ms;
constexpr Micros search_limit = 2500ms;
constexpr Micros http_limit = 3s;
constexpr std::size_t max_answer_size = 2048;
constexpr std::size_t max_http_response = 1 << 20;

constexpr Micros retry_without_home_network = 600s;
constexpr Micros retry_while_protected = 1h;
constexpr Micros first_backoff = 300s;
constexpr Micros max_backoff = 1h;

struct Answer {
  SocketAddress from;
  Bytes bytes;
};

/// Sends a datagram and waits for the next one, from anybody.
Task<std::optional<Answer>> ask(udp::Socket& socket, SocketAddress to, Bytes request, Micros at_most) {
  std::error_code error;
  socket.send_to(asio::buffer(request), to_endpoint<asio::ip::udp>(to), 0, error);
  if (error) co_return std::nullopt;

  Bytes answer(max_answer_size);
  asio::ip::udp::endpoint from;
  std::error_code ignored;
  // When time runs out, the receive is cancelled and ends with an error. The socket stays open,
  // since `udp_request` uses it again for its next try.
  const TimeLimit limit{socket.get_executor(), at_most, [&] { socket.cancel(ignored); }};
  answer.resize(co_await socket.async_receive_from(asio::buffer(answer), from, into(error)));
  if (error) co_return std::nullopt;
  co_return Answer{from_endpoint(from), std::move(answer)};
}

/// The gateway's answer; empty when it gave none.
Task<Bytes> udp_request(asio::io_context& io, IpAddress gateway, Bytes request) {
  auto socket = udp::bind_socket(io, {});
  for (int tried = 0; socket && tried < gateway_tries; ++tried) {
    std::optional<Answer> answer = co_await ask(*socket, {gateway, gateway_port}, request, gateway_limit);
    // An answer from any other address is dropped, but it has used up one of the tries.
    if (answer && answer->from.ip == gateway) co_return std::move(answer->bytes);
  }
  co_return Bytes{};
}

/// All that the host says before it closes the connection; empty after any failure.
Task<std::string> http_exchange(asio::io_context& io, SocketAddress host, std::string request) {
  auto socket = tcp::open_socket(io, host);
  if (!socket) co_return "";
  std::error_code ignored;
  // One limit spans connecting, writing and reading together. Closing the socket makes the pending
  // step fail, and the steps after it are skipped.
  const TimeLimit limit{io.get_executor(), http_limit, [&] { socket->close(ignored); }};

  std::error_code error;
  std::string response;
  co_await socket->async_connect(to_endpoint<asio::ip::tcp>(host), into(error));
  if (!error) co_await asio::async_write(*socket, asio::buffer(request), into(error));
  if (!error) co_await asio::async_read(*socket, asio::dynamic_buffer(response, max_http_response), into(error));
  // The read ends without an error only when the buffer is full, so end of file is the mark of a
  // complete response. One that reaches 1 MiB or is cut off by the limit counts as none.
  co_return error == asio::error::eof&& text::is_utf8(response) ? response : "";
}

Task<std::optional<Lease>> map_by_pcp(asio::io_context& io, IpAddress gateway, SocketAddress internal) {
  const auto nonce = os_random().draw<PcpNonce>();
  co_return parse_pcp_response(co_await udp_request(io, gateway, pcp_request(internal, nonce)), nonce);
}

Task<std::optional<Lease>> map_by_nat_pmp(asio::io_context& io, IpAddress gateway, SocketAddress internal) {
  // A NAT-PMP mapping response carries ports but no address, so the external address is asked for
  // first.
  const auto external = parse_pmp_address(co_await udp_request(io, gateway, pmp_address_request()));
  if (!external) co_return std::nullopt;
  co_return parse_pmp_mapping(co_await udp_request(io, gateway, pmp_mapping_request(internal.port)), *external);
}

Task<std::optional<Control>> discover_control(asio::io_context& io, IpAddress local) {
  auto socket = udp::bind_socket(io, {local, 0});
  if (!socket) co_return std::nullopt;
  const auto answer = co_await ask(*socket, ssdp_group, to_bytes(m_search), search_limit);
  const auto location = answer ? find_location(answer->bytes, answer->from.ip) : std::nullopt;
  if (!location) co_return std::nullopt;
  co_return find_control_url(co_await http_exchange(io, location->host, description_request(*location)), *location);
}

Task<std::optional<Lease>> map_by_upnp(asio::io_context& io, SocketAddress internal) {
  const auto control = co_await discover_control(io, internal.ip);
  if (!control) co_return std::nullopt;
  const SocketAddress host = control->url.host;
  // The reply to a UPnP mapping request does not name the external address, hence the second
  // exchange.
  if (!is_http_ok(co_await http_exchange(io, host, add_mapping_request(*control, internal)))) co_return std::nullopt;
  co_return parse_external_address(co_await http_exchange(io, host, external_address_request(*control)), internal.port);
}

std::vector<IpAddress> gateways_of(const IpAddress& local) {
  std::vector<IpAddress> defaults;
  for (const auto& bytes : platform::default_gateways()) defaults.push_back(*IpAddress::from(bytes));
  return gateway_candidates(std::move(defaults), local);
}

Task<std::optional<Lease>> map_port(asio::io_context& io, SocketAddress internal, const Hooks& hooks) {
  // A round takes seconds, and protection may be switched on in the middle of it.
  for (const IpAddress& gateway : gateways_of(internal.ip)) {
    // Both methods are tried at one gateway before the next one, and the first lease ends the
    // round.
    for (const auto method : {map_by_pcp, map_by_nat_pmp}) {
      if (hooks.is_protected()) co_return std::nullopt;
      if (auto lease = co_await method(io, gateway, internal)) co_return lease;
    }
  }
  if (hooks.is_protected()) co_return std::nullopt;
  co_return co_await map_by_upnp(io, internal);
}

}  // namespace

Task<> run_task(asio::io_context& io, WakeSignal& wake, Hooks hooks) {
  for (Micros backoff = first_backoff;;) {
    const std::vector<SocketAddress> local = udp::local_ip_probe(hooks.port());
    const auto internal = std::ranges::find_if(local, is_home_address, &SocketAddress::ip);
    // Such a round asks the router nothing and reports nothing; it also leaves the backoff as it
    // was. A wake-up cuts either wait short.
    if (internal == local.end() || hooks.is_protected()) {
      co_await wake.sleep(internal == local.end() ? retry_without_home_network : retry_while_protected);
      continue;
    }

    std::optional<Lease> lease = co_await map_port(io, *internal, hooks);
    // A lease with an unusable external address is treated like a failure: it is reported as none
    // and followed by the backoff, not by the renewal time.
    if (lease && !is_usable_external(lease->external.ip)) lease.reset();
    hooks.report(lease ? std::optional{lease->external} : std::nullopt);

    const bool woken = co_await wake.sleep(lease ? lease->renew_after : backoff);
    // Failures in a row wait 300, 600, 1200, 2400 and then 3600 s each. A lease or a wake-up
    // starts again at 300 s, because the network may have changed.
    backoff = lease || woken ? first_backoff : std::min(2 * backoff, max_backoff);
  }
}

}  // namespace tvq::portmap
