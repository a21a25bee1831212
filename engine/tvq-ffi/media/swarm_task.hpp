#pragma once

#include <map>
#include <memory>
#include <string>

#include "tvq-call/swarm/member.hpp"
#include "tvq-ffi/handle.hpp"
#include "tvq-ffi/media/loopback_port.hpp"
#include "tvq/client/events.hpp"

namespace tvq {
class Client;
}

namespace tvq::ffi {

/// The segment swarms of live streams, one for each meeting, each with a loopback port that it shares with the page:
/// the seed's page writes its segments there, and a viewer's page reads what plays. Once made, it is for the engine
/// task alone.
class SwarmTasks {
 public:
  explicit SwarmTasks(EngineHandle& engine);

  /// Replaces the meeting's swarm, if it had one; the port. The swarms run on `media_now`.
  [[nodiscard]] Result<std::uint16_t> open(call::SwarmOptions options);
  void close(const std::string& meeting) { swarms_.erase(meeting); }

  /// None when the meeting has no swarm. Follow every call on it with `flush`.
  [[nodiscard]] call::SwarmMember* member(const std::string& meeting);
  void flush(Client& client, const std::string& meeting);
  /// The time that the meeting's swarm has spent at work.
  [[nodiscard]] std::uint64_t busy_ns(const std::string& meeting) const;

 private:
  struct Running {
    Running(call::SwarmMember swarm, LoopbackPort bound) : member(std::move(swarm)), port(std::move(bound)) {}

    call::SwarmMember member;
    LoopbackPort port;
    std::uint64_t generation = 0;
    std::uint64_t busy_ns = 0;
  };

  bool route(const EngineEvent& event);
  void flush(Client& client, Running& running);
  void schedule(std::string meeting, std::uint64_t generation);

  EngineHandle& engine_;
  std::map<std::string, std::unique_ptr<Running>> swarms_;
  std::uint64_t generations_ = 0;
};

}  // namespace tvq::ffi
