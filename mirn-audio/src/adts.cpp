// ID3v2 skipping and raw AAC in ADTS framing: find the real first frame, then feed the frames
// one by one to FFmpeg's AAC decoder, resynchronising over junk between frames.
#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "decode_internal.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace mirn::audio {

namespace {

constexpr std::array<std::uint32_t, 13> kAdtsRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr std::array<int, 8> kAdtsChannels = {0, 1, 2, 3, 4, 5, 6, 8};

struct AdtsHeader {
  int profile = 0;
  int freq_index = 0;
  int channel_config = 0;
  std::size_t header_size = 7;
  std::size_t frame_length = 0;
};

// The header at `pos` when it is valid and at least 7 bytes remain there.
std::optional<AdtsHeader> parse_adts(std::span<const std::uint8_t> d, std::size_t pos) {
  if (pos > d.size() || d.size() - pos < 7) {
    return std::nullopt;
  }
  const std::uint8_t* b = d.data() + pos;
  if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) {
    return std::nullopt;
  }
  AdtsHeader h;
  h.header_size = (b[1] & 1) ? 7 : 9;
  h.profile = b[2] >> 6;
  h.freq_index = (b[2] >> 2) & 0x0F;
  h.channel_config = ((b[2] & 1) << 2) | (b[3] >> 6);
  h.frame_length = (static_cast<std::size_t>(b[3] & 3) << 11) |
                   (static_cast<std::size_t>(b[4]) << 3) | (b[5] >> 5);
  if (h.freq_index > 12 || h.channel_config == 0 || h.frame_length <= h.header_size) {
    return std::nullopt;
  }
  return h;
}

bool fits(const AdtsHeader& h, std::size_t pos, std::size_t size) {
  return h.frame_length <= size - pos;
}

bool same_stream(const AdtsHeader& a, const AdtsHeader& b) {
  return a.freq_index == b.freq_index && a.channel_config == b.channel_config;
}

bool has_text(std::span<const std::uint8_t> d, std::size_t pos, std::string_view text) {
  return d.size() - pos >= text.size() &&
         std::memcmp(d.data() + pos, text.data(), text.size()) == 0;
}

struct CodecGuard {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVCodecParameters* par = nullptr;
  void release() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_parameters_free(&par);
  }
  ~CodecGuard() { release(); }
};

}  // namespace

std::size_t skip_id3_tags(std::span<const std::uint8_t> data) {
  std::size_t offset = 0;
  for (;;) {
    if (data.size() - offset < 10 || !has_text(data, offset, "ID3")) {
      return offset;
    }
    const std::uint8_t* b = data.data() + offset;
    if (((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) {
      return offset;
    }
    const std::size_t size = (static_cast<std::size_t>(b[6]) << 21) |
                             (static_cast<std::size_t>(b[7]) << 14) |
                             (static_cast<std::size_t>(b[8]) << 7) | b[9];
    // Sizes are at most 2^28 and offsets at most the data size, so nothing can wrap here.
    std::size_t end = offset + 10 + size;
    if (b[5] & 0x10) {
      end += 10;
    }
    if (end > data.size()) {
      return offset;
    }
    offset = end;
  }
}

std::expected<DecodedAudio, AudioError> decode_adts_aac(std::string_view path,
                                                        std::span<const std::uint8_t> data) {
  const std::string path_text(path);
  const auto not_found = [&] {
    return std::unexpected(
        AudioError::unsupported_format(path_text, "no valid ADTS AAC frame header found"));
  };
  const std::size_t size = data.size();
  const std::size_t start = skip_id3_tags(data);
  const std::size_t last = size >= 7 ? size - 7 : 0;
  if (last < start) {
    return not_found();
  }

  // The first frame: confirmed by ending the data or by a matching header right after it.
  std::optional<std::size_t> chosen;
  std::optional<std::size_t> remembered;
  const std::size_t window_end = std::max(start, std::min(start + 4096, last));
  for (std::size_t pos = start; pos <= window_end && !chosen; ++pos) {
    const auto h = parse_adts(data, pos);
    if (!h || !fits(*h, pos, size)) {
      continue;
    }
    const std::size_t end = pos + h->frame_length;
    if (end == size) {
      chosen = pos;
    } else if (const auto next = parse_adts(data, end); next && same_stream(*h, *next)) {
      chosen = pos;
    } else if (!remembered) {
      remembered = pos;
    }
  }
  if (!chosen) {
    chosen = remembered;
  }
  if (!chosen) {
    return not_found();
  }
  const AdtsHeader first = *parse_adts(data, *chosen);

  detail::quiet_ffmpeg_log();
  CodecGuard g;
  g.par = avcodec_parameters_alloc();
  g.frame = av_frame_alloc();
  g.packet = av_packet_alloc();
  if (g.par == nullptr || g.frame == nullptr || g.packet == nullptr) {
    return std::unexpected(
        AudioError::decode_failed(path_text, detail::av_error_text(AVERROR(ENOMEM))));
  }
  const auto aot = static_cast<std::uint8_t>(first.profile + 1);
  const auto fi = static_cast<std::uint8_t>(first.freq_index);
  const auto cc = static_cast<std::uint8_t>(first.channel_config);
  g.par->codec_type = AVMEDIA_TYPE_AUDIO;
  g.par->codec_id = AV_CODEC_ID_AAC;
  g.par->sample_rate = static_cast<int>(kAdtsRates[fi]);
  av_channel_layout_default(&g.par->ch_layout, kAdtsChannels[cc]);
  g.par->extradata = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
  if (g.par->extradata == nullptr) {
    return std::unexpected(
        AudioError::decode_failed(path_text, detail::av_error_text(AVERROR(ENOMEM))));
  }
  g.par->extradata_size = 2;
  g.par->extradata[0] = static_cast<std::uint8_t>((aot << 3) | (fi >> 1));
  g.par->extradata[1] = static_cast<std::uint8_t>(((fi << 7) | (cc << 3)) & 0xFF);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    return std::unexpected(AudioError::unsupported_format(
        path_text, detail::av_error_text(AVERROR_DECODER_NOT_FOUND)));
  }
  std::string open_error;
  g.ctx = detail::open_decoder(codec, g.par, AVRational{1, g.par->sample_rate}, open_error);
  if (g.ctx == nullptr) {
    return std::unexpected(AudioError::unsupported_format(path_text, open_error));
  }

  detail::DecodeState state;
  std::vector<std::uint8_t> payload;  // one frame, padded as the decoder requires
  std::size_t decoded_frames = 0;
  std::int64_t pts = 0;
  std::size_t pos = *chosen;
  bool ended = false;
  while (!ended && size - pos >= 7) {
    auto h = parse_adts(data, pos);
    if (!h) {
      if (decoded_frames == 0 || has_text(data, pos, "TAG") || pos >= last ||
          has_text(data, pos, "APETAGEX")) {
        break;
      }
      std::optional<std::size_t> found;
      for (std::size_t q = pos + 1; q <= last; ++q) {
        const auto c = parse_adts(data, q);
        if (c && same_stream(*c, first) && fits(*c, q, size)) {
          found = q;
          break;
        }
      }
      if (!found) {
        break;
      }
      pos = *found;
      h = parse_adts(data, pos);
    }
    if (!fits(*h, pos, size)) {
      break;
    }
    const std::size_t n = h->frame_length - h->header_size;
    payload.resize(n + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(payload.data(), data.data() + pos + h->header_size, n);
    std::memset(payload.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    g.packet->data = payload.data();
    g.packet->size = static_cast<int>(n);
    g.packet->stream_index = 0;
    g.packet->pts = pts;
    g.packet->dts = pts;
    g.packet->duration = 1024;
    pts += 1024;
    const detail::Step step = detail::decode_packet(g.ctx, g.packet, g.frame, state);
    g.packet->data = nullptr;
    g.packet->size = 0;
    switch (step.result) {
      case detail::StepResult::Ok:
        ++decoded_frames;
        break;
      case detail::StepResult::DataError:
        break;
      case detail::StepResult::End:
        ended = true;
        break;
      case detail::StepResult::Fatal:
        if (decoded_frames == 0) {
          return std::unexpected(
              AudioError::decode_failed(path_text, detail::av_error_text(step.code)));
        }
        ended = true;
        break;
      case detail::StepResult::TooLarge:
        return std::unexpected(AudioError::decode_failed(path_text, detail::kTooLargeMessage));
    }
    pos += h->frame_length;
  }
  if (detail::decode_packet(g.ctx, nullptr, g.frame, state).result ==
      detail::StepResult::TooLarge) {
    return std::unexpected(AudioError::decode_failed(path_text, detail::kTooLargeMessage));
  }
  g.release();
  std::vector<float>().swap(state.scratch);
  std::vector<std::uint8_t>().swap(payload);

  if (state.sink.empty()) {
    return std::unexpected(AudioError::decode_failed(
        path_text, state.last_error == 0 ? "no valid ADTS AAC frames could be decoded"
                                         : state.last_error_text()));
  }
  if (state.sample_rate == 0 || state.channels == 0) {
    return std::unexpected(
        AudioError::decode_failed(path_text, "ADTS stream had zero sample rate or channel count"));
  }
  DecodedAudio clip;
  clip.sample_rate = state.sample_rate;
  clip.channels = state.channels;
  clip.samples = state.sink.take();
  return clip;
}

}  // namespace mirn::audio
