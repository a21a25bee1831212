#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "shell/core/outcome.hpp"

namespace shell::udpbridge {

/// Datagrams travel to and from the page in batches: records of a big-endian u16 length and that many bytes.
/// A last record that is cut short is left out.
[[nodiscard]] std::vector<ByteView> split_batch(ByteView batch);

/// The loopback sockets lent to the page, which has none of its own. They reach only ports that the engine named.
class Bridges {
 public:
  /// Called on the bridge's own thread.
  using Receiver = std::function<void(Bytes batch)>;

  Bridges();
  ~Bridges();

  /// Looks through the answer to a request for ports that the engine has opened for the page.
  void note_issued_ports(std::string_view method, std::string_view answer);

  /// With `hello`, sends one zero byte so that the engine learns the bridge's address. Answers the bridge's id.
  [[nodiscard]] Outcome<std::uint32_t> open_socket(std::uint16_t port, bool hello, Receiver receiver);
  [[nodiscard]] Outcome<> send(std::uint32_t id, ByteView batch);
  void close(std::uint32_t id);

  /// For when the page that opened them is gone.
  void close_all();

 private:
  class Bridge;

  std::mutex mutex_;
  std::set<std::uint16_t> issued_ports_;
  std::map<std::uint32_t, std::unique_ptr<Bridge>> bridges_;
  std::uint32_t last_id_ = 0;
};

}  // namespace shell::udpbridge
