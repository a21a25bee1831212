#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tvq-call/commit.hpp"
#include "tvq-ffi/handle.hpp"

namespace tvq::ffi {

/// What the call methods keep between requests: each meeting's ban list and its held evictions, and how many
/// requests they served.
struct CallState {
  explicit CallState(EngineHandle& /*engine*/) {}

  std::mutex bans_mutex;
  std::map<std::string, call::MemberList> bans;
  std::mutex evictions_mutex;
  std::map<std::string, call::EvictHold> evictions;
  std::atomic<std::uint64_t> requests = 0;
};

inline CallState& call_state(EngineHandle& engine) { return engine.service<CallState>(); }

/// Every request meant for the call methods counts, those that fail or that no method serves included.
inline void count_call_request(EngineHandle& engine) { ++call_state(engine).requests; }

}  // namespace tvq::ffi
