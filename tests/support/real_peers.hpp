#pragma once

#include <filesystem>

#include <fmt/format.h>

#include "support/isolation.hpp"

// Servers that others wrote, run by tests as peers in network namespaces of the test's own.
namespace tvq::test {

/// Unpacked by scripts/setup, so that no service of theirs is ever started.
inline const std::filesystem::path peers_root = "build/peers/root";

/// A program in the namespace `ns`, ended with the object. Its output goes to /run/N.log.
class PeerProcess {
 public:
  PeerProcess(std::string_view ns, const std::string& command) : file_{"/run/peer-" + std::to_string(++count_)} {
    configure_network(fmt::format("ip netns exec {} setsid {} </dev/null >{}.log 2>&1 & echo $! >{}.pid", ns, command,
                                  file_.string(), file_.string()));
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { std::ignore = std::system(fmt::format("kill $(cat {}.pid)", file_.string()).c_str()); }

  /// What it has written so far.
  [[nodiscard]] std::filesystem::path log() const { return file_.string() + ".log"; }

 private:
  static inline int count_ = 0;
  std::filesystem::path file_;
};

/// A STUN server alone, at `address` and port 3478.
[[nodiscard]] inline std::string stun_server(std::string_view address) {
  return fmt::format(
      "{} -n --stun-only -L {} -p 3478 --no-tcp --no-tls --no-dtls --no-cli --no-rfc5780 "
      "--pidfile /run/turnserver-{}.pid --log-file stdout",
      (peers_root / "usr/bin/turnserver").string(), address, address);
}

/// A libtorrent node of the Mainline DHT, with the arguments of tests/support/mainline_peer.py.
[[nodiscard]] inline std::string mainline_peer(std::string_view arguments) {
  return fmt::format("/usr/bin/python3 tests/support/mainline_peer.py {}", arguments);
}

[[nodiscard]] inline bool has_peers() { return std::filesystem::exists(peers_root / "usr/bin/turnserver"); }

}  // namespace tvq::test
