// Meeting media between real engines, fed through their loopback ports: what forwarding a signed stream costs a
// forwarder, and what one forwarding hop adds to the delay.
#include <atomic>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "measure.hpp"
#include "support/engine_process.hpp"
#include "support/page_socket.hpp"
#include "tvq/foundation/call_identity.hpp"

namespace tvq {
namespace {

using bench::cpu_seconds;

using std::chrono::steady_clock;
using test::await;
using test::befriend;
using test::EngineProcess;
using test::PageSocket;

constexpr int kid = 0x100;
const std::string base_key(64, 'b');
const Bytes seed(32, 3);

Json peers(const std::vector<EngineProcess*>& engines) {
  Json list = Json::array();
  for (const EngineProcess* engine : engines) list.push_back({{"id", engine->identity()}});
  return list;
}

/// Opens the plane of each, with the publisher on the card and its key installed; the publisher signs.
std::vector<std::uint16_t> open_meeting(EngineProcess& publisher, const std::vector<EngineProcess*>& others) {
  // Both halves come from one seed: the public key goes on the card for the others, and the seed
  // itself to the publisher as "sigSeed". If they differed, the signatures would not fit the card.
  const CallIdentity host = CallIdentity::from_seed(seed);
  // The publisher goes by the first 16 characters of its identity, here and in the keys below; the
  // two must agree.
  const Json card = Json::array({Json::array({publisher.identity().substr(0, 16), 1, host.public_key().hex()})});
  const Json keys =
      Json::array({{{"origin", publisher.identity().substr(0, 16)}, {"baseKey", base_key}, {"kid", kid}}});
  // The publisher's port comes first, then those of the others in the order given. Callers find
  // their ports by this position.
  std::vector<std::uint16_t> ports{publisher.call("meet.media.open")["port"].get<std::uint16_t>()};
  publisher.call("meet.media.key", {{"baseKey", base_key}, {"kid", kid}, {"sigSeed", hex_encode(seed)}});
  for (EngineProcess* engine : others) {
    ports.push_back(engine->call("meet.media.open")["port"]);
    engine->call("meet.media.card", {{"pubs", card}});
    engine->call("meet.media.keys", {{"keys", keys}});
  }
  return ports;
}

// Bytes 0 to 3 hold the sequence number with the highest byte first, so 258 becomes 0, 0, 1, 2.
// Bytes 4 and 5 are fixed, and the payload repeats the lowest byte of the number.
Bytes page_packet(std::uint32_t seq, std::size_t payload) {
  Bytes packet(6 + payload, static_cast<std::uint8_t>(seq));
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
  packet[4] = 1;
  packet[5] = 0;
  return packet;
}

// Takes what has already arrived without waiting and adds it to the count, which is not reset.
void drain(const PageSocket& page, std::size_t& count) {
  while (page.receive(std::chrono::milliseconds{0})) ++count;
}

/// One forwarder between a publisher and eight viewers, for ten seconds of a 2.2 Mbit/s stream of full packets.
void forward_signed_stream_to_8(benchmark::State& state) {
  constexpr double stream_bits_per_second = 2.2e6;
  constexpr auto length = std::chrono::seconds{10};
  EngineProcess publisher;
  EngineProcess forwarder;
  std::vector<std::unique_ptr<EngineProcess>> viewers;
  std::vector<EngineProcess*> everyone{&forwarder};
  // The publisher is befriended with the forwarder alone, and so is each viewer. The stream has no
  // direct way from the publisher to a viewer.
  befriend(publisher, forwarder);
  std::string chat;
  for (int i = 0; i < 8; ++i) {
    const std::string conv = befriend(forwarder, *viewers.emplace_back(std::make_unique<EngineProcess>()));
    if (i == 0) chat = conv;
    everyone.push_back(viewers.back().get());
  }
  // How long a chat message from the forwarder takes to reach a viewer's page, in the median.
  const auto chat_ms = [&](const std::atomic<bool>& going) {
    std::vector<double> delays;
    // Takes at least five samples even if the flag is down from the start, so the median always
    // has something to read.
    while (going || delays.size() < 5) {
      const auto sent = steady_clock::now();
      viewers[0]->await_event("message", {{"id", forwarder.send(chat, "ping")}});
      delays.push_back(std::chrono::duration<double, std::milli>(steady_clock::now() - sent).count());
      std::this_thread::sleep_for(std::chrono::milliseconds{200});
    }
    std::ranges::sort(delays);
    return delays[delays.size() / 2];
  };
  // With the flag down, this takes exactly five samples, before any media plane is open.
  const std::atomic<bool> idle{false};
  const double chat_idle_ms = chat_ms(idle);
  const std::vector<std::uint16_t> ports = open_meeting(publisher, everyone);
  publisher.call("meet.media.peers", {{"peers", peers({&forwarder})}});
  std::vector<EngineProcess*> around{&publisher};
  for (const auto& viewer : viewers) around.push_back(viewer.get());
  // The lists form a star: the forwarder knows the publisher and the viewers, while each of those
  // lists the forwarder only.
  forwarder.call("meet.media.peers", {{"peers", peers(around)}});
  std::vector<std::unique_ptr<PageSocket>> pages;
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    viewers[i]->call("meet.media.peers", {{"peers", peers({&forwarder})}});
    // Port 0 is the publisher's and port 1 the forwarder's, so viewer i has port i + 2.
    pages.push_back(std::make_unique<PageSocket>(ports[i + 2]));
    pages.back()->send(Bytes{0});
  }
  const PageSocket source{ports[0]};
  // Opened once more just to read the largest payload. The source keeps using the port from the
  // first call.
  const std::size_t payload = publisher.call("meet.media.open")["maxPayload"];
  std::uint32_t seq = 0;
  // Sends a new packet on each try until one try finds something at each page, so that setting up
  // the paths is not counted as loss.
  await("every viewer hears the stream", [&] {
    source.send(page_packet(seq++, payload));
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
    return std::ranges::all_of(pages, [](const auto& page) { return page->receive().has_value(); });
  });
  // Packets left over from the warm-up would otherwise be counted as received without having been
  // counted as sent.
  for (const auto& page : pages) {
    std::size_t ignored = 0;
    drain(*page, ignored);
  }

  // The time that one payload takes at the stream's rate: 1,100 bytes are 8,800 bits, which gives
  // 4 ms, or 2,500 packets in ten seconds.
  const auto interval = std::chrono::duration<double>(8.0 * static_cast<double>(payload) / stream_bits_per_second);
  std::size_t sent = 0;
  std::size_t received = 0;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds(forwarder.pid());
    std::atomic<bool> streaming{true};
    double chat_streaming_ms = 0;
    std::thread chatter{[&] { chat_streaming_ms = chat_ms(streaming); }};
    const auto start = steady_clock::now();
    // The next moment is reckoned from the last planned one and not from the clock, so a late
    // packet is caught up and the average rate holds.
    for (auto next = start; next < start + length;
         next += std::chrono::duration_cast<steady_clock::duration>(interval)) {
      std::this_thread::sleep_until(next);
      source.send(page_packet(seq++, payload));
      ++sent;
      // Emptied after each send, so that packets do not pile up in the sockets and get lost there,
      // which would look like loss in the forwarder.
      for (const auto& page : pages) drain(*page, received);
    }
    // Gives the last packets time to arrive before the final count.
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    for (const auto& page : pages) drain(*page, received);
    const double wall = std::chrono::duration<double>(steady_clock::now() - start).count();
    state.counters["core_percent"] = 100 * (cpu_seconds(forwarder.pid()) - cpu_before) / wall;
    streaming = false;
    // The thread writes chat_streaming_ms and refers to locals of this round, so it must have
    // ended before the value is read and the round is over.
    chatter.join();
    state.counters["chat_idle_ms"] = chat_idle_ms;
    state.counters["chat_streaming_ms"] = chat_streaming_ms;
  }
  const Json stats = forwarder.call("meet.media.stats");
  state.counters["packets"] = static_cast<double>(sent);
  // Each packet is due at eight viewers: 2,500 sent make 20,000 expected.
  state.counters["delivered_percent"] = 100.0 * static_cast<double>(received) / static_cast<double>(8 * sent);
  state.counters["hot_us_per_packet"] = stats["hotNsPerPacket"].get<double>() / 1000;
}
BENCHMARK(forward_signed_stream_to_8)->Iterations(1)->Unit(benchmark::kSecond);

/// The median time from the publisher's page to the viewer's, straight and through a forwarder.
void relay_hop_delay(benchmark::State& state) {
  EngineProcess publisher;
  EngineProcess forwarder;
  EngineProcess viewer;
  befriend(publisher, forwarder);
  befriend(forwarder, viewer);
  befriend(publisher, viewer);
  const std::vector<std::uint16_t> ports = open_meeting(publisher, {&forwarder, &viewer});
  const PageSocket source{ports[0]};
  // The viewer is the second of the others, after the forwarder, hence port 2.
  const PageSocket page{ports[2]};
  page.send(Bytes{0});
  std::uint32_t seq = 0;

  const auto median_ms = [&](std::size_t samples) {
    std::vector<double> delays;
    // The peers have just been changed, so packets go out until one gets through on the new path.
    await("the path carries media", [&] {
      source.send(page_packet(seq++, 300));
      return page.receive().has_value();
    });
    // Waits for 50 ms of silence. A straggler from the warm-up would otherwise be taken for the
    // answer to the first timed packet and make the delay look too short.
    while (page.receive(std::chrono::milliseconds{50})) {
    }
    while (delays.size() < samples) {
      const auto sent = steady_clock::now();
      source.send(page_packet(seq++, 300));
      // A packet that does not arrive within 100 ms gives no sample and another is sent in its
      // place, so losses lengthen the run but not the median.
      if (page.receive(std::chrono::milliseconds{100})) {
        delays.push_back(std::chrono::duration<double, std::milli>(steady_clock::now() - sent).count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    std::ranges::sort(delays);
    return delays[delays.size() / 2];
  };
  for (auto _ : state) {
    publisher.call("meet.media.peers", {{"peers", peers({&viewer})}});
    viewer.call("meet.media.peers", {{"peers", peers({&publisher})}});
    const double direct = median_ms(500);
    // The same three engines now take the stream through the forwarder, as the lists of the two
    // ends no longer name each other. With 0.5 ms direct and 0.9 ms relayed, the hop adds 0.4 ms.
    publisher.call("meet.media.peers", {{"peers", peers({&forwarder})}});
    forwarder.call("meet.media.peers", {{"peers", peers({&publisher, &viewer})}});
    viewer.call("meet.media.peers", {{"peers", peers({&forwarder})}});
    const double relayed = median_ms(500);
    state.counters["direct_ms"] = direct;
    state.counters["relayed_ms"] = relayed;
    state.counters["added_ms"] = relayed - direct;
  }
}
BENCHMARK(relay_hop_delay)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tvq
