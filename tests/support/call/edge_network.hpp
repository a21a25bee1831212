#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "support/call/timeline.hpp"
#include "tvq-call/edge/node.hpp"

namespace tvq::test {

/// Edge nodes on a simulated network, with a stream of numbered frames flowing down their links.
class EdgeNetwork {
 public:
  static constexpr Micros frame_interval = 66ms;

  struct Member {
    call::PeerName name;
    call::EdgeNode node;
    /// One way, to the middle of the network.
    Micros latency;
    Instant joined;
    bool core = false;
    bool alive = true;
    /// Takes the stream and passes none of it on.
    bool withholds = false;
    call::edge_output::Links links;
    std::optional<call::edge_output::Stage> stage;

    std::optional<Instant> first_frame;
    Instant last_frame;
    /// When the newest frame left the core.
    Instant last_frame_sent;
    /// The pauses in which more than a few frames were missed.
    std::vector<Micros> stalls;
  };

  /// Starts the stream at `cores` core nodes, which hold a card and the keys of epoch 1.
  EdgeNetwork(std::size_t cores, double core_upload_kbps);

  /// A viewer that joins through the cores. Only the uplink fields of `config` and `low` matter.
  Member& add_viewer(call::EdgeConfig config);

  /// The cores send no frames while muted.
  void mute(bool on) { muted_ = on; }
  /// Vanishes without a word.
  static void crash(Member& member) { member.alive = false; }
  void leave(Member& member);

  /// Gives every core a new card and keys.
  void feed(const call::StageCard& card, const call::KeySets& keys);

  void run_for(Micros length) { timeline_.run_for(length); }
  [[nodiscard]] Instant now() const { return timeline_.now(); }
  [[nodiscard]] std::deque<Member>& members() { return members_; }
  [[nodiscard]] Member& member(const call::PeerName& name) { return members_.at(std::stoul(name)); }

 private:
  Member& add(call::EdgeConfig config);
  void tick(Member& member);
  void carry_out(Member& member);
  void on_frame(Member& member, Instant sent);

  Timeline timeline_;
  SeededRandom random_;
  std::deque<Member> members_;
  call::PeerNames cores_;
  bool muted_ = false;
};

}  // namespace tvq::test
