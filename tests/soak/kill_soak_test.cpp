// Real engines, each a process of its own, killed one at a time while messages flow, and started again on the same
// store. Whatever `send` accepted arrives once and in its author's order, whoever was killed when.
//
// TAVRIN_SOAK_ROUNDS chooses how many kills; TAVRIN_SOAK_SEED which engine dies when and how soon. With
// TAVRIN_SOAK_ONION_OFF set, the engines send nothing by onion routing.
#include <atomic>
#include <cstdlib>
#include <iostream>

#include <gmock/gmock.h>

#include "support/engine_process.hpp"
#include "tvq-ratchet/state.hpp"
#include "tvq/foundation/wire.hpp"
#include "tvq/storage/file_store.hpp"

namespace tvq {
namespace {

using test::EngineProcess;

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

/// What each author has had accepted in one conversation, in order, and what it tried in vain.
struct Written {
  std::vector<std::string> accepted;
  std::set<std::string> refused;
};

class Trio {
 public:
  Trio() {
    for (std::size_t a = 0; a < engines_.size(); ++a) {
      for (std::size_t b = a + 1; b < engines_.size(); ++b) convs_[{a, b}] = test::befriend(engines_[a], engines_[b]);
    }
    if (std::getenv("TAVRIN_SOAK_ONION_OFF")) {
      for (EngineProcess& engine : engines_) engine.call("onion.set", {{"mode", "off"}});
    }
  }

  /// The conversations that the engine takes part in.
  [[nodiscard]] std::vector<std::string> convs_of(std::size_t engine) const {
    std::vector<std::string> found;
    for (const auto& [pair, conv] : convs_) {
      if (pair.first == engine || pair.second == engine) found.push_back(conv);
    }
    return found;
  }

  void write(std::size_t author, const std::string& conv) {
    std::string body;
    {
      const std::lock_guard lock{mutex_};
      body = std::to_string(author) + ":" + std::to_string(++count_);
    }
    const auto sent = engines_[author].try_call("send", {{"conv", conv}, {"body", body}});
    const std::lock_guard lock{mutex_};
    Written& written = written_[{author, conv}];
    sent ? written.accepted.push_back(body) : (void)written.refused.insert(body);
  }

  /// While the victim dies and comes back, the others keep writing.
  void round(std::size_t victim, RandomSource& dice) {
    std::atomic<bool> done = false;
    std::vector<std::jthread> writers;
    for (std::size_t author = 0; author < engines_.size(); ++author) {
      if (author == victim) continue;
      writers.emplace_back([this, author, &done] {
        while (!done) {
          for (const std::string& conv : convs_of(author)) write(author, conv);
          std::this_thread::sleep_for(std::chrono::milliseconds{60});
        }
      });
    }
    for (int i = 0; i < 3; ++i) {
      for (const std::string& conv : convs_of(victim)) write(victim, conv);
    }
    // Anywhere from at once to the middle of the deliveries.
    std::this_thread::sleep_for(std::chrono::milliseconds{dice.below(40)});
    engines_[victim].kill();
    std::this_thread::sleep_for(std::chrono::milliseconds{dice.below(40)});
    engines_[victim].start();
    for (const std::string& conv : convs_of(victim)) write(victim, conv);
    std::this_thread::sleep_for(std::chrono::milliseconds{dice.below(100)});
    done = true;
  }

  /// Waits until every engine has every accepted message of its conversations, then compares.
  void check() {
    // By reader, author and conversation.
    std::map<std::tuple<std::size_t, std::size_t, std::string>, std::vector<std::string>> arrived;
    const auto everything_arrived = [&] {
      arrived.clear();
      for (std::size_t reader = 0; reader < engines_.size(); ++reader) {
        for (const std::string& conv : convs_of(reader)) {
          for (const std::string& body : engines_[reader].bodies(conv)) {
            const std::size_t author = std::stoul(body.substr(0, body.find(':')));
            arrived[{reader, author, conv}].push_back(body);
          }
        }
      }
      for (const auto& [key, written] : written_) {
        for (std::size_t reader = 0; reader < engines_.size(); ++reader) {
          const auto convs = convs_of(reader);
          if (std::ranges::find(convs, key.second) == convs.end()) continue;
          if (arrived[{reader, key.first, key.second}].size() < written.accepted.size()) return false;
        }
      }
      return true;
    };
    // Twice the outbox's longest wait between attempts. What is still missing then shows in the comparison.
    const auto deadline = std::chrono::steady_clock::now() + 10min;
    while (!everything_arrived() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1s);
    for (const auto& [key, written] : written_) {
      const auto& [author, conv] = key;
      for (std::size_t reader = 0; reader < engines_.size(); ++reader) {
        const auto convs = convs_of(reader);
        if (std::ranges::find(convs, conv) == convs.end()) continue;
        SCOPED_TRACE(testing::Message() << "written by " << author << ", read by " << reader);
        // A send that failed may still have gone out once; nothing else may be there, nor twice, nor out of order.
        std::vector<std::string> seen;
        for (const std::string& body : arrived[{reader, author, conv}]) {
          if (!written.refused.contains(body)) seen.push_back(body);
        }
        std::string missing;
        std::map<std::string, std::string> states;
        for (const std::string& body : written.accepted) {
          if (std::ranges::find(seen, body) != seen.end()) continue;
          if (states.empty()) states = states_of(engines_[author], conv);
          missing += " " + body + "(" + states[body] + ")";
        }
        EXPECT_EQ(seen, written.accepted)
            << seen.size() << " of " << written.accepted.size() << ", missing:" << missing;
        const auto& all = arrived[{reader, author, conv}];
        EXPECT_EQ(std::set(all.begin(), all.end()).size(), all.size()) << "a duplicate";
      }
    }
  }

  /// The state of each message that the engine wrote in the conversation, by body.
  static std::map<std::string, std::string> states_of(EngineProcess& engine, const std::string& conv) {
    std::map<std::string, std::string> states;
    Json query{{"conv", conv}, {"limit", 1000}};
    for (Json page; !(page = engine.call("messages", query)).empty(); query["before"] = page.front()) {
      for (const Json& message : page) states[message["body"]] = message["state"];
    }
    return states;
  }

  /// What each engine thinks of its contacts, and the ratchets in its store; the engines stop for it.
  void dump() {
    for (std::size_t e = 0; e < engines_.size(); ++e) {
      std::cout << "engine " << e << " " << engines_[e].identity().substr(0, 8) << " net "
                << json::dump(engines_[e].call("net")) << "\n";
      for (const Json& contact : engines_[e].call("contacts")) std::cout << "  contact " << json::dump(contact) << "\n";
    }
    for (std::size_t e = 0; e < engines_.size(); ++e) {
      const auto dir = engines_[e].store_dir();
      engines_[e].stop();
      auto store = FileStore::open(dir, Secret<32>::from(hex::decode(EngineProcess::key_hex).value()).value(),
                                   dir.string() + ".ctr")
                       .value();
      for (const std::string& key : store->list_prefix("rat")) {
        const auto value = store->get(key);
        std::cout << "engine " << e << " " << key.substr(0, 14) << " size " << (value ? value->size() : 0);
        if (value && key.starts_with("rat/") && value->size() > 17) {
          const auto state = decode_ratchet_state(ByteView{*value}.subspan(17));
          std::cout << " sid " << hex_encode(ByteView{*value}.first(16)) << " conf " << int((*value)[16]);
          if (state) {
            const RatchetCore& c = state->core;
            std::cout << " send " << c.sending.next_number << (c.sending.chain_key ? "" : "(nokey)") << " recv "
                      << c.receiving.next_number << (c.receiving.chain_key ? "" : "(nokey)") << " prev "
                      << c.previous_chain_length << " roots " << c.root_steps << " kems " << c.kem_steps << " own "
                      << c.own_public.hex().substr(0, 8) << " peer "
                      << (c.peer_public ? c.peer_public->hex().substr(0, 8) : "none") << " ownkems "
                      << c.kem.own_keys.size() << " skipped " << state->skipped.size();
          } else {
            std::cout << " undecodable";
          }
        } else if (value) {
          std::cout << " sid " << hex_encode(ByteView{*value}.first(16));
        }
        std::cout << "\n";
      }
    }
  }

  [[nodiscard]] std::size_t accepted() const {
    std::size_t total = 0;
    for (const auto& [key, written] : written_) total += written.accepted.size();
    return total;
  }

  [[nodiscard]] std::size_t refused() const {
    std::size_t total = 0;
    for (const auto& [key, written] : written_) total += written.refused.size();
    return total;
  }

 private:
  std::array<EngineProcess, 3> engines_;
  std::map<std::pair<std::size_t, std::size_t>, std::string> convs_;
  std::mutex mutex_;
  std::uint64_t count_ = 0;
  std::map<std::pair<std::size_t, std::string>, Written> written_;
};

TEST(KillSoak, NothingAcceptedIsLostWhenEnginesAreKilledUnderTraffic) {
  const std::uint64_t seed = setting("TAVRIN_SOAK_SEED", 1);
  const std::uint64_t rounds = setting("TAVRIN_SOAK_ROUNDS", 20);
  std::cout << "kill soak seed " << seed << ", " << rounds << " rounds\n";
  const auto began = std::chrono::steady_clock::now();
  test::SeededRandom dice{seed};
  Trio trio;
  for (std::uint64_t round = 1; round <= rounds; ++round) {
    trio.round(dice.below(3), dice);
    if (round % 20 == 0) std::cout << "round " << round << ", " << trio.accepted() << " accepted" << std::endl;
  }
  trio.check();
  if (testing::Test::HasFailure() || std::getenv("TAVRIN_SOAK_STATUS")) trio.dump();
  std::cout << "kill soak seed=" << seed << " rounds=" << rounds << " accepted=" << trio.accepted()
            << " refused=" << trio.refused() << " took_s="
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
            << "\n";
}

}  // namespace
}  // namespace tvq
