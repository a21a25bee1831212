#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "shell/core/outcome.hpp"

namespace shell {

/// One open encoder of the page's sound: blocks of samples in, whole coded frames out.
class SoundEncoder {
 public:
  virtual ~SoundEncoder() = default;
  [[nodiscard]] virtual Outcome<std::vector<Bytes>> encode(std::span<const float> samples) = 0;
  /// What is still held inside; the encoder takes nothing after it.
  [[nodiscard]] virtual Outcome<std::vector<Bytes>> flush() = 0;
};

/// The encoders that the page has open. The web view lacks one for the livestream's sound, so the program lends its
/// own; a build without it refuses to open any.
class AudioSessions {
 public:
  using Factory = std::function<Outcome<std::unique_ptr<SoundEncoder>>()>;

  /// More than a page ever needs at once, few enough that a page that forgets to close cannot pile them up.
  static constexpr std::size_t max_sessions = 4;
  /// A second of sound at 48 kHz: the page sends a frame's worth at a time.
  static constexpr std::size_t max_block_samples = 48'000;

  void provide(Factory factory);

  [[nodiscard]] Outcome<std::uint32_t> open();
  /// The block is little-endian 32-bit floats.
  [[nodiscard]] Outcome<std::vector<Bytes>> encode(std::uint32_t id, ByteView block);
  /// Answers the frames that were still inside.
  [[nodiscard]] Outcome<std::vector<Bytes>> close(std::uint32_t id);
  void close_all();

 private:
  std::mutex mutex_;
  Factory factory_;
  std::map<std::uint32_t, std::shared_ptr<SoundEncoder>> open_;
  std::uint32_t last_id_ = 0;
};

}  // namespace shell
