// A large file between two real engines in one private network, against a bare loop of sealed datagrams.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "measure.hpp"
#include "support/engine_process.hpp"
#include "tvq/foundation/crypto/aead.hpp"

namespace {

using bench::cpu_seconds;

using namespace tvq;
using test::EngineProcess;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::uint64_t file_size = std::uint64_t{1} << 30;
constexpr std::size_t datagram_size = 1200;
constexpr std::size_t batch_size = 64;

/// Megabytes a second that one thread seals and another opens, handed over in batches.
double bare_datagram_loop_mb_s() {
  constexpr std::uint64_t count = (std::uint64_t{256} << 20) / datagram_size;
  const std::array<std::uint8_t, 16> raw{1, 2, 3};
  const crypto::AeadKey sealer = crypto::AeadKey::aes128_gcm(raw);
  const crypto::AeadKey opener = crypto::AeadKey::aes128_gcm(raw);
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<Bytes>> queue;
  const auto start = Clock::now();
  std::thread consumer{[&] {
    std::uint64_t opened = 0;
    Bytes plain(datagram_size);
    while (opened < count) {
      std::vector<Bytes> batch;
      {
        std::unique_lock lock{mutex};
        ready.wait(lock, [&] { return !queue.empty(); });
        batch = std::move(queue.front());
        queue.pop_front();
      }
      ready.notify_all();
      for (const Bytes& sealed : batch) {
        if (!opener.open_into(crypto::counter_nonce(opened++), {}, sealed, plain)) std::abort();
      }
    }
  }};
  const Bytes plain(datagram_size, 'd');
  std::vector<Bytes> batch;
  for (std::uint64_t i = 0; i < count; ++i) {
    batch.push_back(sealer.seal(crypto::counter_nonce(i), {}, plain));
    if (batch.size() == batch_size || i + 1 == count) {
      std::unique_lock lock{mutex};
      ready.wait(lock, [&] { return queue.size() < 64; });
      queue.push_back(std::exchange(batch, {}));
      ready.notify_all();
    }
  }
  consumer.join();
  return static_cast<double>(count * datagram_size) / 1e6 / Seconds{Clock::now() - start}.count();
}

double peak_resident_mb(int pid) {
  std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1000;
  }
  return 0;
}

/// Sends a message from `from` to `to` five times a second until told to stop, and gives the median time to arrive.
class ChatProbe {
 public:
  ChatProbe(EngineProcess& from, EngineProcess& to, std::string conv)
      : thread_{[this, &from, &to, conv = std::move(conv)] {
          while (!stop_) {
            const auto start = Clock::now();
            to.await_event("message", {{"id", from.send(conv, "still there?")}}, 120s);
            const double taken = std::chrono::duration<double, std::milli>{Clock::now() - start}.count();
            {
              std::lock_guard lock{mutex_};
              samples_.push_back(taken);
            }
            // As people write, so that the conversation itself does not grow into what is measured.
            std::this_thread::sleep_for(std::chrono::milliseconds{200});
          }
        }} {}

  double finish() {
    stop_ = true;
    thread_.join();
    std::lock_guard lock{mutex_};
    std::ranges::sort(samples_);
    return samples_.empty() ? -1 : samples_[samples_.size() / 2];
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> samples_;
  std::thread thread_;
};

/// Targets: at least 0.4 of the bare loop; each engine under 150 MB; chat median under 50 ms while the file is hashed
/// and while it is sent.
void one_gibibyte_file(benchmark::State& state) {
  for (auto _ : state) {
    const double bare = bare_datagram_loop_mb_s();
    const test::TempDir folder;
    {
      std::ofstream out{folder / "original", std::ios::binary};
      Bytes block(1 << 20);
      for (std::uint64_t written = 0; written < file_size; written += block.size()) {
        os_random().fill(block);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
      }
    }
    EngineProcess ann;
    EngineProcess bob;
    const std::string conv = test::befriend(ann, bob);

    ChatProbe while_hashing{bob, ann, conv};
    auto start = Clock::now();
    const Json shared = ann.call("file.share", {{"path", (folder / "original").string()}});
    state.counters["hash_s"] = Seconds{Clock::now() - start}.count();
    state.counters["chat_hashing_ms"] = while_hashing.finish();

    ChatProbe while_sending{bob, ann, conv};
    const double sender_cpu = cpu_seconds(ann.pid());
    const double receiver_cpu = cpu_seconds(bob.pid());
    start = Clock::now();
    bob.call("file.download", {{"manifest", shared["manifest"]},
                               {"dest", (folder / "copy").string()},
                               {"from", Json::array({ann.identity()})}});
    bob.await_event("fileComplete", {{"file", shared["file"]}}, 600s);
    const double taken = Seconds{Clock::now() - start}.count();
    // The share of one core that each engine used while the file went across.
    state.counters["sender_core"] = (cpu_seconds(ann.pid()) - sender_cpu) / taken;
    state.counters["receiver_core"] = (cpu_seconds(bob.pid()) - receiver_cpu) / taken;
    state.counters["chat_sending_ms"] = while_sending.finish();
    state.counters["bare_MB_s"] = bare;
    state.counters["file_MB_s"] = static_cast<double>(file_size) / 1e6 / taken;
    state.counters["of_bare"] = state.counters["file_MB_s"] / bare;
    state.counters["sender_peak_MB"] = peak_resident_mb(ann.pid());
    state.counters["receiver_peak_MB"] = peak_resident_mb(bob.pid());
  }
}

BENCHMARK(one_gibibyte_file)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
