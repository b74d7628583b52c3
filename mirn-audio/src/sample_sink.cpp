// The bounded, chunked sample accumulator and the conversion of decoded frames to floats.
#include <algorithm>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "decode_internal.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace mirn::audio::detail {

namespace {

// Asks for transparent huge pages on the whole 2 MiB pages of a large buffer not yet touched:
// filling hundreds of MiB page by page costs more than decoding on some systems.
void advise_huge_pages([[maybe_unused]] const float* data, [[maybe_unused]] std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  // Any range of 4 MiB holds at least one whole aligned 2 MiB page wherever it starts, so past
  // this check there is something to advise.
  if (n * sizeof(float) < 2 * kHuge) {
    return;
  }
  // The start rounds up and the end rounds down, so the advice never reaches memory outside the
  // buffer: 4 MiB starting at address 3 MiB gives the range from 4 to 6 MiB.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data + n) & ~(kHuge - 1);
  if (end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
}

}  // namespace

void SampleSink::add_chunk() {
  // Doubling capacity + 4 keeps each chunk 4 floats short of a power of two if the first one is:
  // 1020 is followed by 2044, until kLargestChunk caps the growth.
  const std::size_t want =
      count_ == 0 ? kFirstChunk
                  : std::min((chunks_[count_ - 1].capacity + 4) * 2 - 4, kLargestChunk);
  Chunk& c = chunks_[count_];
  // The floats stay uninitialised, so their pages are untouched when the advice is given; only the
  // first `size` of them may be read.
  c.data = std::make_unique_for_overwrite<float[]>(want);
  c.capacity = want;
  c.size = 0;
  advise_huge_pages(c.data.get(), want);
  // Counted last, so an allocation that throws leaves the sink with the chunks it had.
  ++count_;
}

bool SampleSink::append(const float* data, std::size_t n) {
  // Written as a subtraction so that a huge n cannot overflow a sum; a refusal here comes before
  // any sample is copied.
  if (n > kMaxDecodedSamples - total_) {
    return false;
  }
  while (n > 0) {
    if (count_ == 0 || chunks_[count_ - 1].size == chunks_[count_ - 1].capacity) {
      if (count_ == kMaxChunks) {
        return false;  // unreachable within the bound; kept as a guard
      }
      add_chunk();
    }
    Chunk& chunk = chunks_[count_ - 1];
    // Input may straddle chunks: with 100 floats free and n = 250, 100 go here and the next pass
    // puts 150 in a new chunk.
    const std::size_t take = std::min(n, chunk.capacity - chunk.size);
    std::memcpy(chunk.data.get() + chunk.size, data, take * sizeof(float));
    chunk.size += take;
    data += take;
    n -= take;
    total_ += take;
  }
  return true;
}

std::vector<float> SampleSink::take() {
  std::vector<float> out;
  if (count_ == 0) {
    return out;
  }
  // Trim the last chunk first so the chunks hold exactly total_ floats while the joined
  // vector is allocated.
  Chunk& last = chunks_[count_ - 1];
  if (last.size != last.capacity && count_ > 1) {
    auto exact = std::make_unique_for_overwrite<float[]>(last.size);
    std::memcpy(exact.get(), last.data.get(), last.size * sizeof(float));
    last.data = std::move(exact);
    last.capacity = last.size;
  }
  // Reserving writes nothing, so the advice still precedes the first touch, and the inserts below
  // never reallocate.
  out.reserve(total_);
  advise_huge_pages(out.data(), total_);
  for (std::size_t i = 0; i < count_; ++i) {
    out.insert(out.end(), chunks_[i].data.get(), chunks_[i].data.get() + chunks_[i].size);
    // Frees each chunk as soon as it is copied, so the chunks shrink away while the vector's pages
    // fill.
    chunks_[i] = Chunk{};
  }
  count_ = 0;
  total_ = 0;
  return out;
}

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0) {
    return "error " + std::to_string(code);
  }
  return buf;
}

// kUnsupportedSampleFormat is set by decode_packet rather than returned by an FFmpeg call, so it
// gets its own text instead of a lookup.
std::string DecodeState::last_error_text() const {
  return last_error == kUnsupportedSampleFormat ? std::string("unsupported sample format")
                                                : av_error_text(last_error);
}

void quiet_ffmpeg_log() {
  // The log level is global to the process; it is set on the first call only, and concurrent first
  // callers wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

namespace {

// T is the stored sample type. Planar input has one plane per channel, each written with a stride
// of `channels`: in stereo, sample 3 of plane 1 lands in out[7]. Packed input is already in output
// order.
template <typename T, typename F>
void interleave(const AVFrame& f, int channels, bool planar, float* out, F convert) {
  const int n = f.nb_samples;
  if (planar) {
    for (int c = 0; c < channels; ++c) {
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
  // Folding planar formats into their packed twins lets one case serve both layouts.
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      interleave<std::uint8_t>(f, channels, planar, out, [](std::uint8_t v) {
        // Unsigned samples are centred on 128: 0 becomes -1, 128 becomes 0 and 255 becomes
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
        // A double holds every 32-bit integer exactly, so the only rounding is the final cast to
        // float.
        return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
      });
      return true;
    case AV_SAMPLE_FMT_S64:
      interleave<std::int64_t>(f, channels, planar, out, [](std::int64_t v) {
        return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      // Float input is passed on unclamped, so values beyond ±1 survive.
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

// The caller owns the returned context and frees it; on failure the result is null and `error`
// holds the text.
AVCodecContext* open_decoder(const AVCodec* codec, const AVCodecParameters* par,
                             AVRational time_base, std::string& error) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) {
    error = av_error_text(AVERROR(ENOMEM));
    return nullptr;
  }
  int rc = avcodec_parameters_to_context(ctx, par);
  if (rc >= 0) {
    ctx->thread_count = 1;
    // Makes the decoder leave samples marked for skipping in its frames and report them as side
    // data; decode_packet appends frames whole, without trimming.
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

// Sends one packet, then receives frames until the decoder wants more input, which returns a
// default Step. A null packet starts FFmpeg's draining, which finishes as End.
Step decode_packet(AVCodecContext* ctx, const AVPacket* packet, AVFrame* frame,
                   DecodeState& state) {
  const auto classify = [&](int rc) -> Step {
    if (rc == AVERROR_EOF) {
      return {StepResult::End, rc};
    }
    // These codes do not blame the packet's data, so they are Fatal and leave last_error alone;
    // the remaining errors are recorded there.
    if (rc == AVERROR(ENOMEM) || rc == AVERROR_BUG || rc == AVERROR_BUG2 ||
        rc == AVERROR_EXTERNAL) {
      return {StepResult::Fatal, rc};
    }
    state.last_error = rc;
    return {StepResult::DataError, rc};
  };
  int rc = avcodec_send_packet(ctx, packet);
  // EAGAIN here means that output is waiting, so the loop below still runs.
  if (rc < 0 && rc != AVERROR(EAGAIN)) {
    return classify(rc);
  }
  for (;;) {
    rc = avcodec_receive_frame(ctx, frame);
    if (rc == AVERROR(EAGAIN)) {
      return {};
    }
    if (rc < 0) {
      return classify(rc);
    }
    const int channels = frame->ch_layout.nb_channels;
    if (frame->sample_rate > 0) {
      state.sample_rate = static_cast<std::uint32_t>(frame->sample_rate);
    }
    if (channels > 0 && channels <= 0xFFFF) {
      state.channels = static_cast<std::uint16_t>(channels);
    }
    if (channels > 0 && frame->nb_samples > 0) {
      const std::size_t n =
          static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels);
      // Checked before conversion, so a frame that would pass the bound adds nothing, while
      // earlier frames stay in the sink.
      if (n > kMaxDecodedSamples - state.sink.size()) {
        av_frame_unref(frame);
        return {StepResult::TooLarge, 0};
      }
      // Straight into the output when the current chunk has room, else through scratch.
      float* direct = state.sink.room(n);
      if (direct == nullptr && state.scratch.size() < n) {
        state.scratch.resize(n);
      }
      // Nothing is committed yet, so a failed conversion leaves the sink's contents as they were.
      if (!frame_to_float(*frame, channels, direct != nullptr ? direct : state.scratch.data())) {
        av_frame_unref(frame);
        state.last_error = kUnsupportedSampleFormat;
        return {StepResult::DataError, 0};
      }
      if (direct != nullptr) {
        state.sink.commit(n);
      } else {
        // The size bound was already checked above for this same n.
        state.sink.append(state.scratch.data(), n);
      }
    }
    av_frame_unref(frame);
  }
}

}  // namespace mirn::audio::detail
