#pragma once

#include <deque>
#include <map>
#include <optional>

#include "support/call/timeline.hpp"
#include "tvq-call/swarm/member.hpp"

namespace tvq::test {

/// Swarm members on a simulated network whose lines have the rates that their owners state. The seed's page
/// publishes all four layers every second.
class SwarmNetwork {
 public:
  struct Member {
    IdentityKey id;
    call::SwarmConfig config;
    /// Empty once it has crashed.
    std::optional<call::SwarmMember> swarm;
    /// One way, to the middle of the network.
    Micros latency;
    Instant uplink_free;
    Instant downlink_free;
    /// Bytes on their way to each peer.
    std::map<IdentityKey, std::size_t> backlog;

    call::ChunkAssembler page;
    /// The layers that reached its page intact, each with the time since it was published.
    std::map<call::SegmentId, Micros> shown;
    std::size_t corrupt_layers = 0;
  };

  explicit SwarmNetwork(call::SwarmConfig seed_config);

  Member& add_viewer(call::SwarmConfig config);

  /// Makes each a neighbour of the other.
  void connect(Member& a, Member& b);
  static void crash(Member& member) { member.swarm.reset(); }

  void run_for(Micros length) { timeline_.run_for(length); }
  [[nodiscard]] Member& seed() { return members_.front(); }
  [[nodiscard]] std::deque<Member>& members() { return members_; }

 private:
  Member& add(call::SwarmOptions options);
  Member& member(const IdentityKey& id);
  void publish();
  void tick(Member& member);
  void transmit(Member& from, std::vector<call::SwarmSend> sends);

  Timeline timeline_;
  SeededRandom random_;
  std::deque<Member> members_;
  std::vector<Instant> published_;  // by segment
};

}  // namespace tvq::test
