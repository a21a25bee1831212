#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "shell/core/audio_sessions.hpp"

namespace shell {

/// AAC-LC for one mono stream at 48 kHz, as raw frames of 1,024 samples: the encoder that the web view lacks, so that
/// a livestream's sound stays in the format that every viewer decodes.
class AacEncoder {
 public:
  static constexpr int sample_rate = 48'000;
  static constexpr int frame_samples = 1024;
  /// What the decoder is told of the stream: AAC-LC, 48 kHz, mono.
  static constexpr std::array<std::uint8_t, 2> audio_specific_config{0x11, 0x88};

  [[nodiscard]] static Outcome<AacEncoder> open(int bitrate = 32'000);

  /// Takes any number of samples in -1..1; answers the frames that they completed, in order.
  [[nodiscard]] Outcome<std::vector<Bytes>> encode(std::span<const float> samples);
  /// Pads what is left to a whole frame and drains the encoder.
  [[nodiscard]] Outcome<std::vector<Bytes>> flush();

 private:
  struct State;
  struct Free {
    void operator()(State* state) const;
  };
  explicit AacEncoder(std::unique_ptr<State, Free> state) : state_(std::move(state)) {}
  Outcome<> push_frame(std::vector<Bytes>& out);
  Outcome<> drain(std::vector<Bytes>& out);

  std::unique_ptr<State, Free> state_;
};

/// Lends the encoder to the page, whose web view has none.
void provide_aac(AudioSessions& sessions);

}  // namespace shell
