// Two real engines in one private network. Times include the JSON lines to and from their hosts.
#include <fstream>

#include <benchmark/benchmark.h>

#include "measure.hpp"
#include "support/engine_process.hpp"
#include "tvq/client/client.hpp"
#include "tvq/storage/file_store.hpp"
#include "tvq/storage/shredding_store.hpp"

namespace {

using bench::cpu_seconds;
using bench::median_of;
using bench::milliseconds_for;

using namespace tvq;
using test::EngineProcess;

constexpr std::string_view body = R"({"t":"text","text":"A message of an ordinary length, as people write them."})";
constexpr int stored_messages = 50'000;
constexpr Micros idle_time = 30s;

// The order of the members matters: conv is initialised by befriending the two engines, so both
// must be declared, and thereby started, before it.
struct Pair {
  /// From "send" to the peer's "message" event.
  double median_latency_ms() {
    return median_of(300, [&] {
      std::string id;
      // The id is assigned while the filter for the event is built, so the send falls inside the
      // timed part and the wait already knows which message to look for.
      const double taken = milliseconds_for([&] { bob.await_event("message", {{"id", id = ann.send(conv, body)}}); });
      // Outside the timed part. It keeps the receipt of one message from running into the next
      // sample.
      ann.await_event("status", {{"id", id}, {"state", "delivered"}});
      return taken;
    });
  }

  EngineProcess ann;
  EngineProcess bob;
  const std::string conv = test::befriend(ann, bob);
};

void link_to_contact(benchmark::State& state) {
  for (auto _ : state) {
    state.counters["median_ms"] = median_of(9, [] {
      EngineProcess inviter;
      EngineProcess redeemer;
      // The link is made before the clock starts. The time runs from redeeming it until both sides
      // have reported the contact.
      const Json link{{"link", inviter.call("invite.create")["link"]}};
      return milliseconds_for([&] {
        redeemer.call("invite.redeem", link);
        redeemer.await_event("contact");
        inviter.await_event("contact");
      });
    });
  }
}

void send_to_message(benchmark::State& state) {
  // A fresh pair for the measurement; starting and befriending the engines is not in the median.
  for (auto _ : state) state.counters["median_ms"] = Pair{}.median_latency_ms();
}

/// Leaves a stopped engine's store as a long conversation would, without waiting for the disk after each message.
void write_history(const EngineProcess& engine, const EngineProcess& other) {
  const auto key = Secret<32>::from(test::unhex(EngineProcess::key_hex)).value();
  auto files = FileStore::open(engine.store_dir(), key, engine.store_dir().string() + ".ctr").value();
  const auto client =
      Client::open(std::make_unique<ShreddingStore>(std::move(files), os_random()), {}, os_random()).value();
  const IdentityKey peer = IdentityKey::from_hex(other.identity()).value();
  const ConvId conv = direct_conversation_id(client->own_key(), peer);

  client->context.store->begin_batch();
  // Each round stores one message of its own and one reply, hence the step of 2: 25,000 rounds
  // make 50,000 messages.
  for (int i = 0; i < stored_messages; i += 2) {
    const MessageId own = client->send_message(test::start_time, conv, bytes_of(body)).value();
    // Noted as read by the peer, so that these messages do not count as still waiting for a
    // receipt when the engine starts.
    client->outbox.note_receipt(own, peer, MessageState::Read);
    MessageEntry reply =
        client->conversations.compose(test::start_time, conv, os_random().draw<MessageId>(), bytes_of(body));
    // The entry was composed by this client, so the peer has to be put in as its author before it
    // is stored.
    reply.author = peer;
    if (client->conversations.store(conv, std::move(reply)) != Conversations::Stored::New) fatal("not stored");
  }
}

void long_history(benchmark::State& state) {
  for (auto _ : state) {
    Pair pair;
    pair.ann.stop();
    pair.bob.stop();
    write_history(pair.ann, pair.bob);
    write_history(pair.bob, pair.ann);
    // Bob is up before the clock starts, so "start_ms" covers Ann's start alone.
    pair.bob.start();
    state.counters["start_ms"] = milliseconds_for([&] { pair.ann.start(); });
    const double median = state.counters["median_ms"] = pair.median_latency_ms();
    // Compares with a new pair without history, measured in the same run: 12 ms against 10 ms
    // gives 1.2.
    state.counters["times_fresh"] = median / Pair{}.median_latency_ms();
  }
}

// The first two numbers in statm are the total and the resident size in pages. 2,500 resident
// pages of 4,096 bytes give 10.24 MB; if the file cannot be read, the result is 0.
double resident_megabytes(int pid) {
  std::ifstream memory{"/proc/" + std::to_string(pid) + "/statm"};
  double total_pages = 0;
  double resident_pages = 0;
  memory >> total_pages >> resident_pages;
  return resident_pages * getpagesize() / 1e6;
}

void idle_with_one_contact(benchmark::State& state) {
  for (auto _ : state) {
    Pair pair;
    pair.ann.call("foreground");
    // The median is dropped. The 300 messages are there to get the work of starting and connecting
    // done before the idle time begins.
    pair.median_latency_ms();
    const double before = cpu_seconds(pair.ann.pid());
    std::this_thread::sleep_for(idle_time);
    // Dividing the durations gives the plain number 30, so 0.3 s of processor time comes out as 1%
    // of a core.
    state.counters["core_percent"] = 100 * (cpu_seconds(pair.ann.pid()) - before) / (idle_time / 1s);
    state.counters["resident_MB"] = resident_megabytes(pair.ann.pid());
  }
}

BENCHMARK(link_to_contact)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(send_to_message)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(long_history)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(idle_with_one_contact)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
