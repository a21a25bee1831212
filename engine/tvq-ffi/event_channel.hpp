#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "tvq-ffi/engine.hpp"

namespace tvq::ffi {

/// Carries event texts from any thread to the host's sink on the thread "tvq-events", so that a slow host stalls
/// nothing. Texts wait until there is a sink, up to a limit past which new ones are dropped.
class EventChannel {
 public:
  static constexpr std::size_t max_waiting_texts = 16'384;
  static constexpr std::size_t max_waiting_bytes = 64 << 20;

  EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;
  ~EventChannel() { close(); }

  /// Waits until the sink has had every text and is released, unless it is the sink that calls.
  void close();

  void send(std::string text);
  void set_sink(EventSink sink);

  /// How many texts a sink has been given, and how many found no room to wait.
  [[nodiscard]] std::uint64_t delivered() const;
  [[nodiscard]] std::uint64_t dropped() const;
  /// Whether a sink was ever installed, for texts that are worth nothing later.
  [[nodiscard]] bool has_sink() const;

 private:
  class Queue;

  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace tvq::ffi
