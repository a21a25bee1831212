// The loopback bridge that carries the page's call and meeting media.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/descriptor.hpp"
#include "shell/core/udpbridge.hpp"
#include "tvq/foundation/wire.hpp"

namespace shell::udpbridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t datagram_size = 1200;
constexpr auto tick = 5ms;
constexpr auto run_time = 3s;

/// Target: 5 Mbit/s each way at once, with nothing lost. Datagrams go in batches, as the page sends them.
void udp_bridge_each_way(benchmark::State& state) {
  const double megabits = static_cast<double>(state.range(0));
  // Rounded to whole datagrams: 5 Mbit/s comes to 2.6 per tick and becomes 3, while 50 Mbit/s
  // comes to 26.04 and becomes 26.
  const auto per_tick =
      static_cast<std::size_t>(megabits * 1e6 / 8 / datagram_size * std::chrono::duration<double>(tick).count() + 0.5);

  for (auto _ : state) {
    const tvq::platform::Descriptor engine{socket(AF_INET, SOCK_DGRAM, 0)};
    const int buffer = 8 << 20;
    setsockopt(engine.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Port 0 lets the system pick a free one, which getsockname then reads back for the bridge.
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    socklen_t size = sizeof address;
    bind(engine.get(), reinterpret_cast<sockaddr*>(&address), size);
    getsockname(engine.get(), reinterpret_cast<sockaddr*>(&address), &size);
    // Limits the wait for the hello, and ends the reader's loop once 300 ms pass without a
    // datagram.
    const timeval patience{.tv_sec = 0, .tv_usec = 300'000};
    setsockopt(engine.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    // Atomic because the callback may run on another thread, and declared before the bridges so
    // that the counters outlive the callback that refers to them.
    std::atomic<std::uint64_t> to_page{0};
    std::atomic<std::uint64_t> batches{0};
    Bridges bridges;
    bridges.note_issued_ports("meet.media.open", fmt::format(R"({{"port":{}}})", ntohs(address.sin_port)));
    const auto id = bridges
                        .open_socket(ntohs(address.sin_port), true,
                                     [&](Bytes batch) {
                                       to_page += split_batch(batch).size();
                                       ++batches;
                                     })
                        .value();

    // The hello tells the engine where the bridge is.
    sockaddr_in bridge{};
    socklen_t bridge_size = sizeof bridge;
    // Holds the hello first; from then on only the reader thread uses it.
    Bytes datagram(UINT16_MAX);
    recvfrom(engine.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&bridge), &bridge_size);

    std::atomic<std::uint64_t> to_engine{0};
    std::jthread engine_reader{[&] {
      while (recv(engine.get(), datagram.data(), datagram.size(), 0) > 0) ++to_engine;
    }};

    tvq::WireWriter batch;
    // Each datagram in the batch follows its own 16-bit length, so three of them take 3,606 bytes.
    for (std::size_t i = 0; i < per_tick; ++i) batch.u16(datagram_size).raw(Bytes(datagram_size, 0x5a));
    const Bytes page_batch = batch.take();
    const Bytes payload(datagram_size, 0xa5);
    std::uint64_t sent = 0;
    const auto start = Clock::now();
    // The schedule is absolute: a late tick is followed at once by the next, so the rate does not
    // sag. Three seconds hold 600 ticks, or 1,800 datagrams each way at 3 per tick.
    for (auto next = start; next < start + run_time; next += tick) {
      std::this_thread::sleep_until(next);
      (void)bridges.send(id, page_batch);
      for (std::size_t i = 0; i < per_tick; ++i) {
        // The result is ignored because a datagram that fails to go out still counts as sent and
        // so shows up as lost.
        sendto(engine.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&bridge), bridge_size);
      }
      sent += per_tick;
    }
    // Gives datagrams still under way time to arrive before the counts are read. It is shorter
    // than the receive timeout, so the reader does not give up during this pause alone.
    std::this_thread::sleep_for(200ms);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    bridges.close(id);
    shutdown(engine.get(), SHUT_RD);
    engine_reader.join();

    // The rate is taken over the sending time alone, without the final pause: 1,800 datagrams in 3
    // s make 5.76 Mbit/s.
    const double seconds = std::chrono::duration<double>(run_time).count();
    state.counters["sent_each_way"] = static_cast<double>(sent);
    state.counters["lost_to_engine"] = static_cast<double>(sent) - static_cast<double>(to_engine.load());
    state.counters["lost_to_page"] = static_cast<double>(sent) - static_cast<double>(to_page.load());
    state.counters["Mbit_each_way"] = static_cast<double>(sent * datagram_size * 8) / seconds / 1e6;
    state.counters["page_batches_per_s"] = static_cast<double>(batches.load()) / seconds;
  }
}
BENCHMARK(udp_bridge_each_way)->Arg(5)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace shell::udpbridge
