/*
 * Turns a run of mono float samples into AAC frames with libavcodec. open() builds a State with
 * the codec context, one reusable frame and one packet. encode() gathers samples in the State's
 * pending buffer, and each full frame goes through push_frame() to the codec and through drain()
 * into the caller's list. Input and output do not line up one to one, because the codec may hold
 * frames back, so flush() has to end the stream to get the last ones. provide_aac() registers a
 * factory that wraps such an encoder as a SoundEncoder.
 */
#include "shell/platform/aac_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace shell {

struct AacEncoder::State {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Clamped samples that do not fill a frame yet; fewer than frame_samples remain after a
  // successful encode().
  std::vector<float> pending;
  // Counts samples, as the time base is 1/48,000 s: successive frames get 0, 1024, 2048.
  std::int64_t next_pts = 0;
};

// The three libav calls accept null members, so this also cleans up a State that open() abandons
// halfway.
void AacEncoder::Free::operator()(State* state) const {
  avcodec_free_context(&state->context);
  av_frame_free(&state->frame);
  av_packet_free(&state->packet);
  delete state;
}

namespace {

std::unexpected<std::string> codec_error(std::string_view what, int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return refuse(std::string(what) + ": " + text.data());
}

}  // namespace

Outcome<AacEncoder> AacEncoder::open(int bitrate) {
  // The encoder's statistics would otherwise go to standard error with every stream.
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return refuse("no AAC encoder");
  std::unique_ptr<State, Free> state(new State);
  state->context = avcodec_alloc_context3(codec);
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  if (!state->context || !state->frame || !state->packet) return refuse("out of memory");

  AVCodecContext& context = *state->context;
  context.sample_rate = sample_rate;
  context.sample_fmt = AV_SAMPLE_FMT_FLTP;
  context.bit_rate = bitrate;
  context.profile = FF_PROFILE_AAC_LOW;
  context.time_base = {1, sample_rate};
  av_channel_layout_default(&context.ch_layout, 1);
  if (const int code = avcodec_open2(&context, codec, nullptr); code < 0) return codec_error("AAC encoder", code);
  // push_frame() copies exactly frame_samples values, so a codec with another frame size cannot be
  // fed by it.
  if (context.frame_size != frame_samples) return refuse("the AAC encoder takes frames of another size");

  AVFrame& frame = *state->frame;
  frame.nb_samples = frame_samples;
  frame.format = AV_SAMPLE_FMT_FLTP;
  frame.sample_rate = sample_rate;
  av_channel_layout_default(&frame.ch_layout, 1);
  // The buffer's size is worked out from the sample count, format and layout, so those must be set
  // before this call.
  if (const int code = av_frame_get_buffer(&frame, 0); code < 0) return codec_error("AAC frame", code);
  return AacEncoder(std::move(state));
}

Outcome<> AacEncoder::drain(std::vector<Bytes>& out) {
  for (;;) {
    const int code = avcodec_receive_packet(state_->context, state_->packet);
    // EAGAIN means that the codec wants more input, EOF that a flushed stream has given its last
    // packet. Both are normal ends of the loop.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
    if (code < 0) return codec_error("AAC encoding", code);
    const auto* data = state_->packet->data;
    // Copies the bytes out, since the packet gives up its buffer just below and is used again for
    // the next round.
    out.emplace_back(data, data + state_->packet->size);
    av_packet_unref(state_->packet);
  }
}

Outcome<> AacEncoder::push_frame(std::vector<Bytes>& out) {
  AVFrame& frame = *state_->frame;
  // The codec may still hold a reference to the buffer of the last frame; this gives the frame a
  // fresh one in that case, so that the copy below does not change audio in use.
  if (const int code = av_frame_make_writable(&frame); code < 0) return codec_error("AAC frame", code);
  // Mono planar audio has a single plane, data[0]. The caller must have made sure that a whole
  // frame is pending.
  std::memcpy(frame.data[0], state_->pending.data(), frame_samples * sizeof(float));
  state_->pending.erase(state_->pending.begin(), state_->pending.begin() + frame_samples);
  frame.pts = state_->next_pts;
  state_->next_pts += frame_samples;
  if (const int code = avcodec_send_frame(state_->context, &frame); code < 0) return codec_error("AAC encoding", code);
  return drain(out);
}

// Leftovers wait for the next call: 2,500 samples on an empty buffer give the codec two frames and
// leave 452 pending.
Outcome<std::vector<Bytes>> AacEncoder::encode(std::span<const float> samples) {
  std::vector<Bytes> out;
  // Out-of-range input would only clip inside the encoder; NaN would poison its state.
  for (const float sample : samples) state_->pending.push_back(std::isnan(sample) ? 0 : std::clamp(sample, -1.F, 1.F));
  while (state_->pending.size() >= frame_samples) TVQ_CHECK(push_frame(out));
  return out;
}

Outcome<std::vector<Bytes>> AacEncoder::flush() {
  std::vector<Bytes> out;
  if (!state_->pending.empty()) {
    // With 452 samples left, 572 zeros of silence complete the frame.
    state_->pending.resize(frame_samples, 0);
    TVQ_CHECK(push_frame(out));
  }
  // A null frame tells the codec that the input has ended. It answers EOF if it was told before,
  // so a second flush is harmless, but it takes no more frames after this.
  if (const int code = avcodec_send_frame(state_->context, nullptr); code < 0 && code != AVERROR_EOF) {
    return codec_error("AAC encoding", code);
  }
  TVQ_CHECK(drain(out));
  return out;
}

namespace {

class AacSession final : public SoundEncoder {
 public:
  explicit AacSession(AacEncoder encoder) : encoder_(std::move(encoder)) {}
  Outcome<std::vector<Bytes>> encode(std::span<const float> samples) override { return encoder_.encode(samples); }
  Outcome<std::vector<Bytes>> flush() override { return encoder_.flush(); }

 private:
  AacEncoder encoder_;
};

}  // namespace

void provide_aac(AudioSessions& sessions) {
  // Runs anew for each session, so that no two share pending samples or timestamps.
  sessions.provide([]() -> Outcome<std::unique_ptr<SoundEncoder>> {
    TVQ_TRY(encoder, AacEncoder::open());
    return std::make_unique<AacSession>(std::move(encoder));
  });
}

}  // namespace shell
