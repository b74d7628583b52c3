// The output bound, the conversion of decoded frames to floats, one packet through an FFmpeg
// decoder, and the closing step of the FFmpeg paths.
#include <algorithm>
#include <mutex>
#include <new>

#include "decode_internal.hpp"
#include "mirn/base/step_gate.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace mirn::audio::internal {

// Callers write at the returned pointer and then call commit_append(); until that call the samples
// do not count, so a failed conversion needs no undoing.
float* output_room(SampleBuffer& out, std::size_t n) {
  // Comparing n with the room left, and not size + n with the bound, keeps a huge n from wrapping;
  // it relies on out.size() never being past the bound.
  if (n > kMaxDecodedSamples - out.size()) {
    return nullptr;
  }
  // With size 900, capacity 1000 and n 200 the new capacity is max(1100, 2000) = 2000. Near the
  // bound the min cuts it to 67108864, which still holds size + n thanks to the check above.
  if (n > out.capacity() - out.size()) {
    // Doubling, but never reserving room the bound forbids.
    out.reserve(std::min(std::max(out.size() + n, out.capacity() * 2), kMaxDecodedSamples));
  }
  return out.prepare_append(n);
}

void expect_samples(SampleBuffer& out, std::uint64_t frames, std::uint64_t channels) {
  // Dividing the bound avoids an overflow in frames * channels, and channels is tested for 0
  // before it divides. 44100 stereo frames pass and ask for (44100 + 689 + 8192) * 2 = 105962
  // samples.
  if (channels == 0 || frames == 0 || frames > kMaxDecodedSamples / channels) {
    return;  // nothing said, or more than the bound allows: grow as the samples come
  }
  // A little over the claim, so that a decoder's last partial block fits as well.
  const std::uint64_t samples = (frames + frames / 64 + 8192) * channels;
  // Losing the reserve costs only speed, since output_room() still grows the buffer on demand.
  try {
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(samples, kMaxDecodedSamples)));
  } catch (const std::bad_alloc&) {
  }
}

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror is negative for a code it has no description for; the bare number is then more use
  // than its generic text.
  if (av_strerror(code, buf, sizeof buf) < 0) {
    return "error " + std::to_string(code);
  }
  return buf;
}

std::string DecodeState::last_error_text() const {
  // FFmpeg's error codes are negative, so the positive kUnsupportedSampleFormat can share the
  // field with them.
  return last_error == kUnsupportedSampleFormat ? std::string("unsupported sample format")
                                                : av_error_text(last_error);
}

void quiet_ffmpeg_log() {
  // The log level is global to the process and decodes may start on several threads, hence the
  // once_flag.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {

// Planar frames hold one plane per channel, packed frames hold everything in plane 0 already
// interleaved. In planar stereo, sample 3 of channel 1 goes to out[1 + 3 * 2] = out[7].
template <typename T, typename F>
void interleave(const AVFrame& f, int channels, bool planar, float* out, F convert) {
  const int n = f.nb_samples;
  if (planar) {
    for (int c = 0; c < channels; ++c) {
      // extended_data reaches every plane, while the frame's data array has room for only eight.
      const T* src = reinterpret_cast<const T*>(f.extended_data[c]);
      float* dst = out + c;
      for (int i = 0; i < n; ++i) {
        dst[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels)] = convert(src[i]);
      }
    }
  } else {
    const T* src = reinterpret_cast<const T*>(f.extended_data[0]);
    const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < total; ++i) {
      out[i] = convert(src[i]);
    }
  }
}

// Interleaved floats of one frame into `out` (sized by the caller). False for a sample
// format this system does not convert.
bool frame_to_float(const AVFrame& f, int channels, float* out) {
  const auto fmt = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  // The packed equivalent folds S16 and S16P into one case; `planar` keeps the difference for
  // interleave().
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      interleave<std::uint8_t>(f, channels, planar, out, [](std::uint8_t v) {
        // Unsigned 8-bit silence is 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes
        // 0.9921875.
        return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128.0f);
      });
      return true;
    case AV_SAMPLE_FMT_S16:
      interleave<std::int16_t>(f, channels, planar, out, [](std::int16_t v) {
        return static_cast<float>(v) * (1.0f / 32768.0f);
      });
      return true;
    case AV_SAMPLE_FMT_S32:
      interleave<std::int32_t>(f, channels, planar, out, [](std::int32_t v) {
        // The double holds the integer exactly, so rounding happens once, in the cast to float;
        // 2147483647 comes out as 1.0f.
        return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
      });
      return true;
    case AV_SAMPLE_FMT_S64:
      interleave<std::int64_t>(f, channels, planar, out, [](std::int64_t v) {
        return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      // Float input is not clamped, so values beyond -1 to 1 reach the output unchanged.
      interleave<float>(f, channels, planar, out, [](float v) { return v; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      interleave<double>(f, channels, planar, out, [](double v) { return static_cast<float>(v); });
      return true;
    default:
      return false;
  }
}

}  // namespace

// The caller owns the returned context; on null, `error` is filled and nothing is left to free.
AVCodecContext* open_decoder(const AVCodec* codec, const AVCodecParameters* par,
                             AVRational time_base, std::string& error) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) {
    error = av_error_text(AVERROR(ENOMEM));
    return nullptr;
  }
  int rc = avcodec_parameters_to_context(ctx, par);
  if (rc >= 0) {
    // These fields go between the parameter copy and avcodec_open2, which reads the options when
    // it sets the decoder up.
    ctx->thread_count = 1;
    // With this flag FFmpeg leaves skip counts to the caller as side data and does not cut the
    // samples itself.
    ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    ctx->pkt_timebase = time_base;
    rc = avcodec_open2(ctx, codec, nullptr);
  }
  if (rc < 0) {
    error = av_error_text(rc);
    avcodec_free_context(&ctx);
    return nullptr;
  }
  return ctx;
}

namespace {

// Sizes the output at the first frame, once its rate and channels are known, from the length
// the container states or else from the bit rate and the file size.
void size_output(const AVCodecContext& ctx, const AVFrame& frame, DecodeState& state) {
  const int rate = frame.sample_rate;
  if (rate <= 0) {
    return;
  }
  std::int64_t frames = 0;
  if (state.stated_duration > 0 && state.stated_time_base.num > 0 &&
      state.stated_time_base.den > 0) {
    // A duration of 10000 in units of 1/1000 s at 44100 Hz gives 441000 frames; av_rescale_q
    // avoids overflow in the intermediate product.
    frames = av_rescale_q(state.stated_duration, state.stated_time_base, AVRational{1, rate});
  } else if (ctx.bit_rate > 0 && state.file_size <= static_cast<std::size_t>(INT64_MAX / 8)) {
    // 1000000 bytes at 128000 bit/s and 44100 Hz give 8000000 * 44100 / 128000 = 2756250 frames.
    // The size test above keeps the multiplication by 8 in range.
    frames = av_rescale(static_cast<std::int64_t>(state.file_size) * 8, rate, ctx.bit_rate);
  }
  if (frames > 0) {
    // A negative channel count would turn into a huge unsigned one; as 0 it makes expect_samples()
    // do nothing.
    expect_samples(state.out, static_cast<std::uint64_t>(frames),
                   static_cast<std::uint64_t>(std::max(frame.ch_layout.nb_channels, 0)));
  }
}

// Appends one frame as interleaved floats straight into the output.
Step append_frame(const AVFrame& frame, DecodeState& state) {
  const int channels = frame.ch_layout.nb_channels;
  // An empty frame counts as Ok and leaves the output as it was.
  if (channels <= 0 || frame.nb_samples <= 0) {
    return {};
  }
  const std::size_t n =
      static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels);
  float* dst = output_room(state.out, n);
  if (dst == nullptr) {
    return {StepResult::TooLarge, 0};
  }
  if (!frame_to_float(frame, channels, dst)) {
    state.last_error = kUnsupportedSampleFormat;
    return {StepResult::DataError, 0};
  }
  // Committing only after the conversion keeps a refused frame's unwritten room out of the clip.
  state.out.commit_append(n);
  return {};
}

// append_frame for a stream that keeps its first frame's format.
Step append_keeping_format(const AVFrame& frame, DecodeState& state) {
  LinkConverter& links = *state.links;
  // A rate of 0 must not reach set_format(), because LinkConverter reads rate 0 as having no
  // format yet.
  if (frame.ch_layout.nb_channels <= 0 || frame.nb_samples <= 0 || frame.sample_rate <= 0) {
    return {};
  }
  if (!links.has_format()) {
    if (frame.ch_layout.nb_channels > 0xFFFF) {
      return {};
    }
    links.set_format(frame);
    // Rate and channels are set once here, so later links cannot change what the clip reports.
    state.sample_rate = static_cast<std::uint32_t>(frame.sample_rate);
    state.channels = static_cast<std::uint16_t>(frame.ch_layout.nb_channels);
  }
  int rc = 0;
  if (links.matches(frame)) {
    // If the flush fails, this frame is not appended and the flush's error becomes the step's
    // result.
    rc = links.flush(state.out);  // the tail of a converted link comes first
    if (rc == 0) {
      return append_frame(frame, state);
    }
  } else {
    rc = links.convert(frame, state.out);
  }
  // kTooLargeCode has the same value as kUnsupportedSampleFormat, so it must become TooLarge here;
  // in last_error it would read as an unsupported format.
  if (rc == kTooLargeCode) {
    return {StepResult::TooLarge, 0};
  }
  if (rc < 0) {
    state.last_error = rc;
    return {StepResult::DataError, rc};
  }
  return {};
}

}  // namespace

Step decode_packet(AVCodecContext* ctx, const AVPacket* packet, AVFrame* frame,
                   DecodeState& state) {
  // Only data errors go into last_error. End and Fatal leave it alone and carry their code in the
  // Step.
  const auto classify = [&](int rc) -> Step {
    if (rc == AVERROR_EOF) {
      return {StepResult::End, rc};
    }
    if (rc == AVERROR(ENOMEM) || rc == AVERROR_BUG || rc == AVERROR_BUG2 ||
        rc == AVERROR_EXTERNAL) {
      return {StepResult::Fatal, rc};
    }
    state.last_error = rc;
    return {StepResult::DataError, rc};
  };
  base::pause_for_step();  // a music decode on its thread holds nothing a step takes
  // A requested stop bypasses classify() and comes back as Fatal, so the caller does not go on to
  // the next packet as after a data error.
  if (base::background_stop_asked()) return {StepResult::Fatal, AVERROR_EXIT};
  int rc = avcodec_send_packet(ctx, packet);
  if (rc < 0 && rc != AVERROR(EAGAIN)) {
    return classify(rc);
  }
  // A packet may yield no frame or several, so the loop runs until EAGAIN asks for more input.
  // When draining it ends with AVERROR_EOF, which classify() turns into End.
  for (;;) {
    rc = avcodec_receive_frame(ctx, frame);
    if (rc == AVERROR(EAGAIN)) {
      return {};
    }
    if (rc < 0) {
      return classify(rc);
    }
    // Zero capacity marks the first frame: nothing has been reserved or appended yet.
    if (state.out.capacity() == 0) {
      size_output(*ctx, *frame, state);
    }
    if (state.links) {
      const Step step = append_keeping_format(*frame, state);
      // The frame is released before the result is looked at, so an early return holds no decoder
      // buffers.
      av_frame_unref(frame);
      if (step.result != StepResult::Ok) {
        return step;
      }
      continue;
    }
    const int channels = frame->ch_layout.nb_channels;
    // Without links the latest valid rate wins, and a frame that states none keeps the earlier
    // one.
    if (frame->sample_rate > 0) {
      state.sample_rate = static_cast<std::uint32_t>(frame->sample_rate);
    }
    if (channels > 0 && channels <= 0xFFFF) {
      state.channels = static_cast<std::uint16_t>(channels);
    }
    const Step step = append_frame(*frame, state);
    av_frame_unref(frame);
    if (step.result != StepResult::Ok) {
      return step;
    }
  }
}

AudioResult<DecodedAudio> finish_decode(std::string_view path, DecodeState& state,
                                        const ClosingTexts& texts) {
  if (state.links) {
    // The resampler's tail must be in before the emptiness test, as it can add samples.
    const int rc = state.links->flush(state.out);
    if (rc == kTooLargeCode) {
      return std::unexpected(AudioError::decode_failed(std::string(path), kTooLargeMessage));
    }
    if (rc < 0) {
      state.last_error = rc;
    }
  }
  // An error matters only when there are no samples at all; with some, the partial clip is
  // returned. last_error takes precedence over the caller's text.
  if (state.out.empty() && (texts.nothing_decoded != nullptr || state.last_error != 0)) {
    return std::unexpected(AudioError::decode_failed(
        std::string(path),
        state.last_error != 0 ? state.last_error_text() : std::string(texts.nothing_decoded)));
  }
  if (state.sample_rate == 0 || state.channels == 0) {
    return std::unexpected(AudioError::decode_failed(std::string(path), texts.zero_format));
  }
  DecodedAudio clip;
  clip.sample_rate = state.sample_rate;
  clip.channels = state.channels;
  // This gives back room reserved from the length estimate or by doubling, before the clip takes
  // the buffer over.
  state.out.shrink_to_fit();
  clip.samples = std::move(state.out);
  return clip;
}

}  // namespace mirn::audio::internal
