// The general path: FFmpeg probes the bytes (extension as hint) among the allowed demuxers,
// the track is chosen, and it is decoded by an allowed FFmpeg decoder, or by libopus.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "decode_internal.hpp"
#include "mirn/base/step_gate.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace mirn::audio::internal {

namespace {

// Demuxers and decoders of the trimmed FFmpeg build this system ships with; anything else
// is treated as if it were not built in, so every build behaves alike.
constexpr std::array<std::string_view, 6> kDemuxers = {"mp3", "aac",  "mov,mp4,m4a,3gp,3g2,mj2",
                                                       "ogg", "flac", "wav"};

bool allowed_codec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_S64LE:
    case AV_CODEC_ID_PCM_S64BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
      return true;
    default:
      return false;
  }
}

struct MemoryStream {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

int read_memory(void* opaque, std::uint8_t* buf, int size) {
  // The reads of the probe and of the demuxer: a music decode on its thread holds nothing a step
  // takes here.
  base::pause_for_step();
  if (base::background_stop_asked()) return AVERROR_EXIT;
  auto* s = static_cast<MemoryStream*>(opaque);
  if (s->pos >= s->data.size()) {
    return AVERROR_EOF;
  }
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(size, 0)), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* s = static_cast<MemoryStream*>(opaque);
  const auto size = static_cast<std::int64_t>(s->data.size());
  whence &= ~AVSEEK_FORCE;
  std::int64_t base = 0;
  switch (whence) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(s->pos);
      break;
    case SEEK_END:
      base = size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
    return AVERROR(EINVAL);
  }
  // Past the end is allowed, as with a file; reads there report the end.
  s->pos = static_cast<std::size_t>(std::min(base + offset, size + 1));
  return base + offset;
}

// No demuxer may open other files or URLs named inside the data.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct FormatGuard : DecoderObjects {
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  void release() {
    DecoderObjects::release();
    avformat_close_input(&fmt);  // custom I/O: the AVIOContext stays ours
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
  ~FormatGuard() { release(); }
};

// Opus packets of a non-Ogg container, through FFmpeg's demuxer.
class FormatOpusSource final : public OpusPacketSource {
 public:
  FormatOpusSource(AVFormatContext* fmt, AVPacket* packet, int stream)
      : fmt_(fmt), packet_(packet), stream_(stream) {}
  void finish() override { av_packet_unref(packet_); }
  OpusPacket next() override {
    for (;;) {
      av_packet_unref(packet_);
      const int rc = av_read_frame(fmt_, packet_);
      if (rc == AVERROR_EOF) {
        return {OpusPacket::End, {}, {}, {}};
      }
      if (rc < 0) {
        return {OpusPacket::Error, {}, av_error_text(rc), {}};
      }
      if (packet_->stream_index == stream_) {
        return {OpusPacket::Packet,
                {packet_->data, static_cast<std::size_t>(std::max(packet_->size, 0))},
                {},
                {}};
      }
    }
  }

 private:
  AVFormatContext* fmt_;
  AVPacket* packet_;
  int stream_;
};

// An input opened over the file bytes, with the context that reads it.
struct OpenedInput {
  MemoryStream stream;
  FormatGuard g;
};

using Failure = std::unexpected<AudioError>;

Failure unsupported(std::string_view path, std::string message) {
  return std::unexpected(AudioError::unsupported_format(std::string(path), std::move(message)));
}
Failure failed(std::string_view path, std::string message) {
  return std::unexpected(AudioError::decode_failed(std::string(path), std::move(message)));
}

// Probes the bytes among the allowed demuxers (the extension as hint) and opens the input.
// `in` must stay where it is: FFmpeg holds its address.
std::optional<AudioError> open_input(std::string_view path, std::string_view extension,
                                     OpenedInput& in) {
  constexpr int kIoBuffer = 1 << 15;
  FormatGuard& g = in.g;
  auto* io_buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  if (io_buffer == nullptr) {
    return failed(path, av_error_text(AVERROR(ENOMEM))).error();
  }
  g.io = avio_alloc_context(io_buffer, kIoBuffer, 0, &in.stream, read_memory, nullptr, seek_memory);
  if (g.io == nullptr) {
    av_free(io_buffer);
    return failed(path, av_error_text(AVERROR(ENOMEM))).error();
  }
  // Only the extension reaches the prober, never the path itself.
  const std::string hint = extension.empty() ? std::string() : "audio." + std::string(extension);
  const AVInputFormat* format = nullptr;
  const int probed = av_probe_input_buffer2(g.io, &format, hint.c_str(), nullptr, 0, 0);
  if (probed < 0) {
    return unsupported(path, av_error_text(probed)).error();
  }
  if (std::find(kDemuxers.begin(), kDemuxers.end(), std::string_view(format->name)) ==
      kDemuxers.end()) {
    return unsupported(path, av_error_text(AVERROR_INVALIDDATA)).error();
  }
  g.fmt = avformat_alloc_context();
  if (g.fmt == nullptr) {
    return failed(path, av_error_text(AVERROR(ENOMEM))).error();
  }
  g.fmt->pb = g.io;
  g.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  g.fmt->io_open = refuse_io_open;
  if (const int rc = avformat_open_input(&g.fmt, hint.c_str(), format, nullptr); rc < 0) {
    return unsupported(path, av_error_text(rc)).error();  // the failed call freed the context
  }
  return std::nullopt;
}

// The default audio track if it has a codec, else the first audio track that has one; -1 when
// there is none. Every other stream (cover pictures, video) is set to be skipped unread.
int choose_track(AVFormatContext* fmt) {
  int first_with_codec = -1;
  int default_track = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      continue;
    }
    if (default_track < 0 && (st->disposition & AV_DISPOSITION_DEFAULT)) {
      default_track = static_cast<int>(i);
    }
    if (first_with_codec < 0 && st->codecpar->codec_id != AV_CODEC_ID_NONE) {
      first_with_codec = static_cast<int>(i);
    }
  }
  const int chosen =
      default_track >= 0 && fmt->streams[default_track]->codecpar->codec_id != AV_CODEC_ID_NONE
          ? default_track
          : first_with_codec;
  if (chosen >= 0) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      if (static_cast<int>(i) != chosen) {
        fmt->streams[i]->discard = AVDISCARD_ALL;
      }
    }
  }
  return chosen;
}

// An Opus track: Ogg pages through our own reader, other containers through FFmpeg's demuxer;
// the packets are decoded by libopus.
AudioResult<DecodedAudio> decode_opus_track(std::string_view path,
                                            std::span<const std::uint8_t> data, int chosen,
                                            FormatGuard& g) {
  const AVCodecParameters* par = g.fmt->streams[chosen]->codecpar;
  if (std::string_view(g.fmt->iformat->name) == "ogg") {
    // FFmpeg numbers Ogg streams in the order of their first pages.
    g.release();
    const auto serial = ogg_stream_serial(data, static_cast<std::size_t>(chosen));
    if (!serial) {
      return failed(path, "no valid Opus frames could be decoded");
    }
    OggPacketReader reader(data, *serial);
    const OpusTrack track = read_ogg_opus_headers(reader);
    return decode_opus(path, track, reader);
  }
  OpusTrack track;
  if (par->ch_layout.nb_channels > 0) {
    track.channels = par->ch_layout.nb_channels;
  }
  track.pre_skip = static_cast<std::uint32_t>(std::max(par->initial_padding, 0));
  if (par->extradata != nullptr && par->extradata_size > 0) {
    track.output_gain =
        opus_head_gain({par->extradata, static_cast<std::size_t>(par->extradata_size)});
  }
  g.packet = av_packet_alloc();
  if (g.packet == nullptr) {
    return failed(path, av_error_text(AVERROR(ENOMEM)));
  }
  FormatOpusSource source(g.fmt, g.packet, chosen);
  return decode_opus(path, track, source);
}

// Every packet of the chosen track through its FFmpeg decoder. The result is empty when the
// loop ended normally; the closing step follows.
std::optional<AudioError> decode_track(std::string_view path, int chosen, FormatGuard& g,
                                       DecodeState& state) {
  bool drain = true;
  for (;;) {
    const int rc = av_read_frame(g.fmt, g.packet);
    if (rc == AVERROR_EOF) {
      break;
    }
    if (rc < 0) {
      if (state.out.empty()) {
        return failed(path, av_error_text(rc)).error();
      }
      break;
    }
    if (g.packet->stream_index != chosen) {
      av_packet_unref(g.packet);
      continue;
    }
    const Step step = decode_packet(g.codec, g.packet, g.frame, state);
    av_packet_unref(g.packet);
    if (step.result == StepResult::End) {
      drain = false;
      break;
    }
    if (step.result == StepResult::Fatal) {
      return failed(path, av_error_text(step.code)).error();
    }
    if (step.result == StepResult::TooLarge) {
      return failed(path, kTooLargeMessage).error();
    }
  }
  if (drain && decode_packet(g.codec, nullptr, g.frame, state).result == StepResult::TooLarge) {
    return failed(path, kTooLargeMessage).error();
  }
  return std::nullopt;
}

}  // namespace

AudioResult<DecodedAudio> decode_general(std::string_view path, std::string_view extension,
                                         std::span<const std::uint8_t> data) {
  quiet_ffmpeg_log();
  OpenedInput in{{data, 0}, {}};
  if (auto error = open_input(path, extension, in)) {
    return std::unexpected(std::move(*error));
  }
  FormatGuard& g = in.g;
  const int chosen = choose_track(g.fmt);
  if (chosen < 0) {
    return unsupported(path, "no supported audio track found");
  }
  const AVStream* st = g.fmt->streams[chosen];
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_id == AV_CODEC_ID_OPUS) {
    return decode_opus_track(path, data, chosen, g);
  }

  const AVCodec* codec =
      allowed_codec(par->codec_id) ? avcodec_find_decoder(par->codec_id) : nullptr;
  if (codec == nullptr) {
    return unsupported(path,
                       fmt::format("no decoder for codec '{}'", avcodec_get_name(par->codec_id)));
  }
  std::string open_error;
  base::pause_for_step();  // opening a decoder the first time takes milliseconds
  g.codec = open_decoder(codec, par, st->time_base, open_error);
  if (g.codec == nullptr) {
    return unsupported(path, open_error);
  }
  g.frame = av_frame_alloc();
  g.packet = av_packet_alloc();
  if (g.frame == nullptr || g.packet == nullptr) {
    return failed(path, av_error_text(AVERROR(ENOMEM)));
  }
  DecodeState state;
  state.sample_rate = static_cast<std::uint32_t>(std::max(par->sample_rate, 0));
  state.channels = static_cast<std::uint16_t>(std::clamp(par->ch_layout.nb_channels, 0, 0xFFFF));
  if (std::string_view(g.fmt->iformat->name) == "ogg") {
    state.links.emplace();  // a chained file keeps its first link's format
  }
  if (st->duration > 0) {
    state.stated_duration = st->duration;
    state.stated_time_base = st->time_base;
  } else if (g.fmt->duration > 0) {
    state.stated_duration = g.fmt->duration;
    state.stated_time_base = AVRational{1, AV_TIME_BASE};
  }
  state.file_size = data.size();
  if (auto error = decode_track(path, chosen, g, state)) {
    return std::unexpected(std::move(*error));
  }
  g.release();
  return finish_decode(path, state, {nullptr, "stream had zero sample rate or channel count"});
}

}  // namespace mirn::audio::internal

namespace mirn::audio {

namespace {

// A WAV file of `frames` silent 16-bit mono frames at 8000 Hz.
std::vector<std::uint8_t> silent_wav(std::uint32_t frames) {
  const std::uint32_t data_size = frames * 2;
  std::vector<std::uint8_t> out;
  const auto text = [&](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  u32(36 + data_size);
  text("WAVEfmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(8000);
  u32(16000);  // bytes per second
  u16(2);      // bytes per frame
  u16(16);     // bits per sample
  text("data");
  u32(data_size);
  out.resize(out.size() + data_size, 0);
  return out;
}

}  // namespace

void prepare_decoding() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      // The whole general path once: the probe, the codec list, a decoder's opening and its loop.
      (void)internal::decode_general("prepare.wav", "wav", silent_wav(1024));
      // The MPEG audio decoders build their tables when the first of them opens.
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
      AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
      if (ctx == nullptr) return;
      ctx->thread_count = 1;
      ctx->sample_rate = 44100;
      av_channel_layout_default(&ctx->ch_layout, 2);
      (void)avcodec_open2(ctx, codec, nullptr);
      avcodec_free_context(&ctx);
    });
  } catch (...) {
    // Out of memory or no threads: the first decode pays for it instead.
  }
}

}  // namespace mirn::audio
