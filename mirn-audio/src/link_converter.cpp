// LinkConverter: later links of a chained stream, converted to the first link's format.
#include "decode_internal.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace mirn::audio::internal {

namespace {

// A layout the resampler can remix: an unordered one becomes the default of its channel count.
void copy_layout(AVChannelLayout& to, const AVChannelLayout& from) {
  // Freed first because the default call below overwrites `to` without releasing a channel map it
  // may own.
  av_channel_layout_uninit(&to);
  if (from.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(&to, &from) < 0) {
    av_channel_layout_default(&to, from.nb_channels);
  }
}

}  // namespace

LinkConverter::~LinkConverter() {
  swr_free(&swr_);
  av_channel_layout_uninit(&layout_);
  av_channel_layout_uninit(&in_layout_);
}

// Fixes the output rate and layout; the sample format is not kept, since output is always
// interleaved float.
void LinkConverter::set_format(const AVFrame& first) {
  copy_layout(layout_, first.ch_layout);
  rate_ = first.sample_rate;
}

// Compares channel counts, not channel order, and ignores the sample format.
bool LinkConverter::matches(const AVFrame& frame) const {
  return frame.sample_rate == rate_ && frame.ch_layout.nb_channels == layout_.nb_channels;
}

bool LinkConverter::configure(const AVFrame& frame) {
  swr_free(&swr_);
  copy_layout(in_layout_, frame.ch_layout);
  in_rate_ = frame.sample_rate;
  in_format_ = frame.format;
  if (swr_alloc_set_opts2(&swr_, &layout_, AV_SAMPLE_FMT_FLT, rate_, &in_layout_,
                          static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                          nullptr) < 0 ||
      swr_init(swr_) < 0) {
    // A null `swr_` makes the next convert() configure again instead of using a half-built
    // context.
    swr_free(&swr_);
    return false;
  }
  return true;
}

int LinkConverter::convert(const AVFrame& frame, SampleBuffer& out) {
  if (swr_ == nullptr || frame.sample_rate != in_rate_ || frame.format != in_format_ ||
      av_channel_layout_compare(&frame.ch_layout, &in_layout_) != 0) {
    // The old resampler may still hold delayed samples. They must reach `out` before configure()
    // frees it, or the end of the previous link is lost.
    if (const int rc = flush(out); rc != 0) {
      return rc;
    }
    if (!configure(frame)) {
      return AVERROR(EINVAL);
    }
  }
  // An upper bound in frames, counting samples still buffered. For 480 frames going from 24000 to
  // 48000 Hz in stereo it is at least 960, so 1920 floats or more are reserved.
  const int room = swr_get_out_samples(swr_, frame.nb_samples);
  if (room < 0) {
    return room;
  }
  const auto channels = static_cast<std::size_t>(layout_.nb_channels);
  float* dst = output_room(out, static_cast<std::size_t>(room) * channels);
  if (dst == nullptr) {
    return kTooLargeCode;
  }
  // Interleaved output has a single plane, so one pointer serves as the plane array.
  auto* planes = reinterpret_cast<std::uint8_t*>(dst);
  const int n = swr_convert(
      swr_, &planes, room, const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
  if (n < 0) {
    return n;
  }
  // Commits the frames really written, which can be fewer than `room`.
  out.commit_append(static_cast<std::size_t>(n) * channels);
  return 0;
}

// Drains the delayed samples by converting with null input. The context is freed even when that
// fails, so the next convert() starts from a new configuration.
int LinkConverter::flush(SampleBuffer& out) {
  if (swr_ == nullptr) {
    return 0;
  }
  const auto channels = static_cast<std::size_t>(layout_.nb_channels);
  const int room = swr_get_out_samples(swr_, 0);
  int rc = 0;
  if (room > 0) {
    float* dst = output_room(out, static_cast<std::size_t>(room) * channels);
    if (dst == nullptr) {
      rc = kTooLargeCode;
    } else {
      auto* planes = reinterpret_cast<std::uint8_t*>(dst);
      const int n = swr_convert(swr_, &planes, room, nullptr, 0);
      if (n < 0) {
        rc = n;
      } else {
        out.commit_append(static_cast<std::size_t>(n) * channels);
      }
    }
  }
  swr_free(&swr_);
  in_rate_ = 0;
  in_format_ = -1;
  return rc;
}

}  // namespace mirn::audio::internal
