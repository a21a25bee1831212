/*
 * Keeps the open sound encoders under number ids and passes blocks of samples to them. One mutex
 * guards the factory and the map, but encoding and flushing run outside it, so a slow encoder does
 * not hold up the others.
 */
#include "shell/core/audio_sessions.hpp"

#include <bit>
#include <cstring>

namespace shell {

void AudioSessions::provide(Factory factory) {
  const std::scoped_lock lock{mutex_};
  factory_ = std::move(factory);
}

Outcome<std::uint32_t> AudioSessions::open() {
  const std::scoped_lock lock{mutex_};
  if (!factory_) return refuse("no sound encoder in this build");
  if (open_.size() >= max_sessions) return refuse("too many sound encoders open");
  // Runs under the lock, so the factory must not call back into this object. If it fails, no id is
  // used up.
  TVQ_TRY(encoder, factory_());
  open_.emplace(++last_id_, std::move(encoder));
  return last_id_;
}

Outcome<std::vector<Bytes>> AudioSessions::encode(std::uint32_t id, ByteView block) {
  if (block.empty() || block.size() % sizeof(float) != 0) return refuse("samples expected: 32-bit floats");
  if (block.size() / sizeof(float) > max_block_samples) return refuse("too many samples in one block");
  // The block need not be aligned for floats, so its bytes are copied: 8 bytes make 2 samples.
  std::vector<float> samples(block.size() / sizeof(float));
  std::memcpy(samples.data(), block.data(), block.size());
  if constexpr (std::endian::native != std::endian::little) {
    for (float& sample : samples) sample = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(sample)));
  }
  std::shared_ptr<SoundEncoder> encoder;
  {
    const std::scoped_lock lock{mutex_};
    const auto found = open_.find(id);
    if (found == open_.end()) return refuse("closed");
    // The shared pointer keeps the encoder alive if `close` removes it meanwhile.
    encoder = found->second;
  }
  return encoder->encode(samples);
}

Outcome<std::vector<Bytes>> AudioSessions::close(std::uint32_t id) {
  std::shared_ptr<SoundEncoder> encoder;
  {
    const std::scoped_lock lock{mutex_};
    const auto found = open_.find(id);
    // Closing twice, or after `close_all`, gives no frames instead of an error.
    if (found == open_.end()) return std::vector<Bytes>{};
    encoder = std::move(found->second);
    open_.erase(found);
  }
  return encoder->flush();
}

// Unlike `close`, this flushes nothing: frames still inside are lost.
void AudioSessions::close_all() {
  const std::scoped_lock lock{mutex_};
  open_.clear();
}

}  // namespace shell
