// What the primitives cost on this machine: the yardstick for the other benchmarks.
#include <benchmark/benchmark.h>

#include "tvq/foundation/crypto.hpp"

namespace tvq {
namespace {

void seal_datagram(benchmark::State& state, Suite suite) {
  constexpr std::size_t size = 1200;
  const crypto::AeadKey key{suite, os_random().bytes32()};
  Bytes packet(size + crypto::tag_size);
  std::uint64_t counter = 0;
  // Seals in place: the input is the first 1,200 bytes of the buffer that also receives the output
  // and its tag. The counter rises before each seal, so no nonce repeats under the key.
  for (auto _ : state) key.seal_into(crypto::counter_nonce(++counter), "header", ByteView{packet}.first(size), packet);
  state.SetBytesProcessed(static_cast<std::int64_t>(counter * size));
}
BENCHMARK_CAPTURE(seal_datagram, chacha20_poly1305, Suite::ChaCha20Poly1305);
BENCHMARK_CAPTURE(seal_datagram, aes256_gcm, Suite::Aes256Gcm);

void derive_key(benchmark::State& state) {
  Secret<32> key;
  // Each result is the input of the next call, so none can be skipped or computed ahead.
  for (auto _ : state) key = crypto::hkdf32("label", key, "info");
}
BENCHMARK(derive_key);

}  // namespace
}  // namespace tvq
