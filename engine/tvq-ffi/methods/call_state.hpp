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

/// Counts the request.
inline CallState& call_state(EngineHandle& engine) {
  CallState& state = engine.service<CallState>();
  ++state.requests;
  return state;
}

}  // namespace tvq::ffi
