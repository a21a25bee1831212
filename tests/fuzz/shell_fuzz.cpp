// What the shell reads from received files and from the page.
#include "shell/core/audio_sessions.hpp"
#include "shell/core/command.hpp"
#include "shell/core/content.hpp"
#include "tvq-ffi/inspect/qr.hpp"
#include "tvq-ffi/inspect/risk.hpp"
#include "tvq/foundation/text.hpp"

namespace {

/// Reads every sample, as an encoder would.
struct Listener final : shell::SoundEncoder {
  shell::Outcome<std::vector<tvq::Bytes>> encode(std::span<const float> samples) override {
    // The result depends on the sum, so the reads cannot be optimised away. Only a NaN differs
    // from itself, and it gives one empty frame.
    float sum = 0;
    for (const float sample : samples) sum += sample;
    return std::vector<tvq::Bytes>(sum != sum ? 1 : 0);
  }
  shell::Outcome<std::vector<tvq::Bytes>> flush() override { return std::vector<tvq::Bytes>{}; }
};

shell::AudioSessions& sounds() {
  static shell::AudioSessions sessions;
  // The initialiser of a static runs once, so the encoder is provided a single time for all
  // inputs.
  static const std::uint32_t once = [] {
    sessions.provide(
        []() -> shell::Outcome<std::unique_ptr<shell::SoundEncoder>> { return std::make_unique<Listener>(); });
    return 0U;
  }();
  (void)once;
  return sessions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tvq::ByteView input{data, size};
  (void)shell::media_type(input);
  (void)shell::count_pdf_pages(input);
  (void)shell::udpbridge::split_batch(input);
  // The session is closed within the same input, or the open ones would pile up in the shared
  // table.
  const auto id = sounds().open();
  if (id) {
    (void)sounds().encode(*id, input);
    (void)sounds().close(*id);
  }
  // Escapes can spell any byte, such as %FF, which is not UTF-8 by itself.
  if (!tvq::text::is_utf8(shell::percent_decode(tvq::text_of(input)))) tvq::fatal("percent_decode");

  tvq::ffi::RiskScanner scanner;
  // Feeding two halves lets a pattern straddle the cut; five bytes are fed as two and three.
  scanner.feed(input.first(size / 2));
  scanner.feed(input.subspan(size / 2));
  (void)tvq::ffi::decode_qr_image(input);
  return 0;
}
