#pragma once

#include "tvq/foundation/ordered_index.hpp"
#include "tvq/transport/node/config.hpp"
#include "tvq/transport/node/output.hpp"

namespace tvq {

/// For a NAT that picks its ports at random: its side opens many sockets, the other side tries many ports, and with
/// good odds one pair meets.
struct SpraySettings {
  /// How many random ports of `base` to try in all.
  std::uint32_t budget = 0;
  std::uint16_t extra_sockets = 0;
  std::optional<IpAddress> base;
};

/// Hole punching. Both peers probe each other's candidate addresses under an id derived from a key that they share.
class HolePuncher {
 public:
  HolePuncher(NodeOutput& out, RandomSource& random, const NodeConfig& config)
      : out_(out), random_(random), config_(config) {}

  void start(Instant now, const BindingKey& key, std::vector<SocketAddress> targets, const SpraySettings& spray);

  /// `body` is what follows the packet header.
  void on_probe(const SocketAddress& from, ByteView body);

  void step_probes(Instant now);
  [[nodiscard]] Deadline next_timer() const { return live_.least(); }
  [[nodiscard]] std::uint16_t extra_sockets_wanted() const;

 private:
  struct Probe {
    BindingKey key;
    std::vector<SocketAddress> targets;
    SpraySettings spray;
    Instant expiry;
    std::uint32_t bursts = 0;
    /// It then only echoes, for a peer that started later.
    bool done = false;
  };

  void send_burst(const node::ProbeId& id, Probe& probe);

  NodeOutput& out_;
  RandomSource& random_;
  const NodeConfig& config_;
  std::map<node::ProbeId, Probe> probes_;
  DeadlineQueue<node::ProbeId> live_;
};

}  // namespace tvq
