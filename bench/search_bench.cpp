// Search over 50,000 messages of twelve words each, some words being far more common than others.
#include <cmath>

#include <benchmark/benchmark.h>

#include "support/fixtures.hpp"
#include "tvq/content/search.hpp"

namespace tvq {
namespace {

constexpr std::size_t message_count = 50'000;
constexpr double vocabulary_size = 30'000;

std::string any_text(RandomSource& random) {
  std::string text;
  for (int word = 0; word < 12; ++word) {
    // Raising the vocabulary size to a uniform power between 0 and 1 makes low ranks common: rank
    // 1 comes up about 7% of the time, since ln 2 / ln 30,000 is 0.067.
    auto rank = static_cast<unsigned>(std::pow(vocabulary_size, random.uniform_f64()));
    // Spells the rank in base 8, lowest digit first: rank 1 is "t", rank 10 is "at" and rank 35 is
    // "oi". Ranks start at 1, so no word is empty, and none exceeds five letters.
    for (; rank > 0; rank /= 8) text += "etaoinsh"[rank % 8];
    text += ' ';
  }
  return text;
}

struct Log {
  test::SeededRandom random;
  std::vector<std::string> texts;

  Log() {
    while (texts.size() < message_count) texts.push_back(any_text(random));
  }

  SearchIndex index() {
    SearchIndex built;
    for (std::uint64_t time = 0; const std::string& text : texts)
      built.add({{}, random.draw<MessageId>(), ++time}, text);
    return built;
  }
};

void index_50000_messages(benchmark::State& state) {
  Log log;
  for (auto _ : state) benchmark::DoNotOptimize(log.index());
}
BENCHMARK(index_50000_messages)->Unit(benchmark::kMillisecond);

void search_after_a_new_message(benchmark::State& state, std::string_view query) {
  Log log;
  SearchIndex index = log.index();
  std::size_t hits = 0;
  for (auto _ : state) {
    // The addition is timed together with the query, and the index grows by one message per
    // iteration.
    index.add({{}, log.random.draw<MessageId>(), message_count}, any_text(log.random));
    hits = index.query(query, std::nullopt, 500).size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(search_after_a_new_message, one_letter, "t")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(search_after_a_new_message, three_words, "t a oi")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tvq
