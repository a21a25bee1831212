#pragma once

#include <map>
#include <string>

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// Learns, for each network, how long its NAT keeps an idle binding, so that keepalives can be as rare as is safe.
class KeepaliveLearner {
 public:
  struct Record {
    Micros good{};              ///< The longest silence that a binding survived.
    std::optional<Micros> bad;  ///< The shortest silence after which one was lost.
    Instant bad_seen;
  };

  void set_network(std::string key);

  /// A connection was heard from again after we had sent nothing for this long.
  void note_silence(Micros gap);

  /// The address that one observer sees changed. The same IP on another port means that the NAT dropped our binding.
  void note_reflexive_addr(Instant now, const SocketAddress& before, const SocketAddress& after);

  /// The current network's record. A loss is forgotten after a day.
  [[nodiscard]] Record record(Instant now) const;
  [[nodiscard]] Micros interval(Instant now) const;

 private:
  std::string network_ = "default";
  std::map<std::string, Record> records_;
};

}  // namespace tvq
