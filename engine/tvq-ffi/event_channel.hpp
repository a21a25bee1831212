#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "tvq-ffi/engine.hpp"

namespace tvq::ffi {

/// Carries event texts from any thread to the host's sink on the thread "tvq-events", so that a slow host stalls
/// nothing. Texts wait until there is a sink.
class EventChannel {
 public:
  EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;
  ~EventChannel() { close(); }

  /// Waits until the sink has had every text and is released, unless it is the sink that calls.
  void close();

  void send(std::string text);
  void set_sink(EventSink sink);

  /// How many texts a sink has been given.
  [[nodiscard]] std::uint64_t delivered() const;
  /// Whether a sink was ever installed, for texts that are worth nothing later.
  [[nodiscard]] bool has_sink() const;

 private:
  class Queue;

  std::shared_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace tvq::ffi
