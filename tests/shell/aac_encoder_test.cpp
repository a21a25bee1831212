/*
 * Encodes a known tone to AAC and decodes it again with libavcodec, judging the result by its
 * loudness instead of by exact samples, because the codec is lossy. The first tests call the
 * encoder directly, and the later ones go through the page's commands, where an id from aac_open
 * ties the blocks together until aac_close. In both ways the frames from closing or flushing must
 * be appended last, since they hold the end of the sound. The command tests also pin the refusals
 * for bad blocks, unknown ids and too many open encoders.
 */
#include "shell/platform/aac_encoder.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

#include <gmock/gmock.h>

#include "fixture.hpp"
#include "shell/core/udpbridge.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace shell {
namespace {

// Samples are at 48 kHz with a peak of 0.5, so the RMS of a long tone is 0.5 divided by the square
// root of two, about 0.354.
std::vector<float> tone(std::size_t count, double hertz) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 48'000));
  }
  return samples;
}

/// Decodes raw frames as a viewer's web view does, told only the two-byte stream configuration.
std::vector<float> decode(const std::vector<Bytes>& frames) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  // The codec context frees this buffer itself, so it must come from libav's allocator. The zeroed
  // padding is required because bitstream readers may read past the two real bytes.
  context->extradata = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, AacEncoder::audio_specific_config.data(), 2);
  context->extradata_size = 2;
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<float> out;
  for (const Bytes& data : frames) {
    EXPECT_EQ(av_new_packet(packet, static_cast<int>(data.size())), 0);
    std::memcpy(packet->data, data.data(), data.size());
    EXPECT_EQ(avcodec_send_packet(context, packet), 0);
    av_packet_unref(packet);
    // One packet need not give exactly one frame, so all that are ready are taken before the next
    // packet is sent.
    while (avcodec_receive_frame(context, frame) == 0) {
      // Only the first plane is read, as floats, which is the whole sound when it is mono.
      const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
      out.insert(out.end(), samples, samples + frame->nb_samples);
    }
  }
  // The decoder is never sent an end-of-stream packet, so samples it still holds are left out. The
  // callers therefore ask for 40,000 samples and not the full 48,000.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return out;
}

TEST(AacEncoder, RawFramesDecodeBackToTheSound) {
  auto encoder = AacEncoder::open().value();
  const std::vector<float> sound = tone(48'000, 440);
  std::vector<Bytes> frames;
  // Blocks of any size: the encoder cuts its own frames of 1,024 samples.
  for (std::size_t at = 0; at < sound.size(); at += 700) {
    const auto block = std::span(sound).subspan(at, std::min<std::size_t>(700, sound.size() - at));
    for (Bytes& frame : encoder.encode(block).value()) frames.push_back(std::move(frame));
  }
  for (Bytes& frame : encoder.flush().value()) frames.push_back(std::move(frame));

  // 48,000 samples are 46.9 frames of 1,024, so at least 47 are needed to hold them all.
  EXPECT_GE(frames.size(), 47U);
  std::size_t bytes = 0;
  for (const Bytes& frame : frames) bytes += frame.size();
  EXPECT_LT(bytes * 8, 45'000U) << "about 32 kbit/s for one second";

  const std::vector<float> heard = decode(frames);
  ASSERT_GE(heard.size(), 40'000U);
  double energy = 0;
  // The first 4,096 samples are skipped, as codec delay and the start of the tone would lower the
  // average. The RMS of the rest must lie between about 0.30 and 0.40.
  for (std::size_t i = 4096; i < 40'000; ++i) energy += heard[i] * heard[i];
  EXPECT_NEAR(std::sqrt(energy / (40'000 - 4096)), 0.5 / std::numbers::sqrt2, 0.05) << "the tone comes back";
}

TEST(AacEncoder, BadSamplesDoNotBreakIt) {
  auto encoder = AacEncoder::open().value();
  // The block is all NaN but for one value far outside the usual range of -1 to 1. Calling value()
  // also demands that the encoder reports no error for it.
  std::vector<float> wild(4096, std::nanf(""));
  wild[5] = 1e30F;
  const std::size_t frames = encoder.encode(wild).value().size() + encoder.flush().value().size();
  EXPECT_GE(frames, 4U);
}

/// Samples as the page sends them: little-endian 32-bit floats.
Bytes block_of(std::span<const float> samples) {
  // This is a plain copy of memory, so it gives the expected byte order on a little-endian
  // machine.
  Bytes block(samples.size_bytes());
  std::memcpy(block.data(), samples.data(), block.size());
  return block;
}

std::vector<Bytes> frames_of(const Json& answer) {
  std::vector<Bytes> frames;
  // An error answer is not binary and gives no frames, so a failed call shows up later as missing
  // sound.
  if (!answer.is_binary()) return frames;
  for (const ByteView frame : udpbridge::split_batch(answer.get_binary()))
    frames.emplace_back(frame.begin(), frame.end());
  return frames;
}

// The encoder is provided here and not in the base fixture, which the last test needs to be
// without one.
class AacCommands : public Shell {
 protected:
  AacCommands() { provide_aac(app.sounds); }

  Json encode(std::uint32_t id, Bytes block) {
    return run(Call{"aac_encode", {}, std::move(block), {{"x-id", std::to_string(id)}}});
  }
};

TEST_F(AacCommands, ThePageEncodesItsSoundThroughTheProgram) {
  const std::uint32_t id = run("aac_open").get<std::uint32_t>();
  const std::vector<float> sound = tone(48'000, 440);
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at < sound.size(); at += 1024) {
    const auto block = std::span(sound).subspan(at, std::min<std::size_t>(1024, sound.size() - at));
    for (Bytes& frame : frames_of(encode(id, block_of(block)))) frames.push_back(std::move(frame));
  }
  // Closing hands back the frames that were still inside the encoder.
  for (Bytes& frame : frames_of(run("aac_close", {{"id", id}}))) frames.push_back(std::move(frame));
  EXPECT_EQ(encode(id, block_of(sound)), error("closed"));
  EXPECT_EQ(run("aac_close", {{"id", id}}), Json::binary({})) << "closing twice is harmless";

  const std::vector<float> heard = decode(frames);
  ASSERT_GE(heard.size(), 40'000U);
  double energy = 0;
  for (std::size_t i = 4096; i < 40'000; ++i) energy += heard[i] * heard[i];
  EXPECT_NEAR(std::sqrt(energy / (40'000 - 4096)), 0.5 / std::numbers::sqrt2, 0.05);
}

TEST_F(AacCommands, BadBlocksAndTooManyEncodersAreRefused) {
  const std::uint32_t id = run("aac_open").get<std::uint32_t>();
  EXPECT_EQ(run(Call{"aac_encode", {}, Bytes(8), {}}), error("id"));
  // The id is given both as an argument and as a header, so only the absent body can be the reason
  // for the refusal.
  EXPECT_EQ(run(Call{"aac_encode", {{"x-id", id}}, std::nullopt, {{"x-id", std::to_string(id)}}}),
            error("raw body expected"));
  // Seven bytes are not a whole number of four-byte samples, and an empty block is refused in the
  // same words.
  EXPECT_EQ(encode(id, Bytes(7)), error("samples expected: 32-bit floats"));
  EXPECT_EQ(encode(id, {}), error("samples expected: 32-bit floats"));
  // One sample above the limit is refused here, and exactly the limit is accepted below, which
  // fixes the boundary from both sides.
  EXPECT_EQ(encode(id, Bytes((AudioSessions::max_block_samples + 1) * 4)), error("too many samples in one block"));
  EXPECT_EQ(encode(id + 1, Bytes(8)), error("closed"));
  EXPECT_EQ(encode(id, Bytes(AudioSessions::max_block_samples * 4)).is_binary(), true) << "a second still fits";

  // Counting starts at one because the encoder opened at the top already takes a place.
  for (std::size_t more = 1; more < AudioSessions::max_sessions; ++more) EXPECT_TRUE(run("aac_open").is_number());
  EXPECT_EQ(run("aac_open"), error("too many sound encoders open"));
  (void)run("aac_close", {{"id", id}});
  EXPECT_TRUE(run("aac_open").is_number()) << "a closed encoder frees its place";
  app.sounds.close_all();
  EXPECT_EQ(encode(id + 1, Bytes(8)), error("closed")) << "a reloaded page finds nothing of the old one's";
}

TEST_F(Shell, WithoutAnEncoderInTheBuildThePageIsToldSo) {
  EXPECT_EQ(run("aac_open"), error("no sound encoder in this build"));
}

}  // namespace
}  // namespace shell
