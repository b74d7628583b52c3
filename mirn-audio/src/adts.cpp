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

// Indexed by the header's 4-bit rate field; parse_adts rejects 13 to 15, which have no entry.
constexpr std::array<std::uint32_t, 13> kAdtsRates = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
// Channels by configuration number: 7 stands for 8 channels, and 0 is rejected by parse_adts.
constexpr std::array<int, 8> kAdtsChannels = {0, 1, 2, 3, 4, 5, 6, 8};

// The fields decoding needs from one frame header. frame_length counts the header too, so the
// payload is frame_length minus header_size.
struct AdtsHeader {
  int profile = 0;
  int freq_index = 0;
  int channel_config = 0;
  std::size_t header_size = 7;
  std::size_t frame_length = 0;
};

// The header at `pos` when it is valid and at least 7 bytes remain there.
std::optional<AdtsHeader> parse_adts(std::span<const std::uint8_t> d, std::size_t pos) {
  // The first test must come first: with `pos` past the end, the subtraction would wrap to a huge
  // size.
  if (pos > d.size() || d.size() - pos < 7) {
    return std::nullopt;
  }
  const std::uint8_t* b = d.data() + pos;
  // Needs the 12 sync bits set and the two layer bits zero. The mask ignores the MPEG version bit
  // and the checksum bit, so F0, F1, F8 and F9 all pass.
  if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) {
    return std::nullopt;
  }
  AdtsHeader h;
  // A set bit means no checksum; otherwise two checksum bytes lengthen the header to 9.
  h.header_size = (b[1] & 1) ? 7 : 9;
  h.profile = b[2] >> 6;
  h.freq_index = (b[2] >> 2) & 0x0F;
  // The three channel bits straddle two bytes. Bytes 50 80 here give profile 1, rate index 4
  // (44100 Hz) and channel configuration 2.
  h.channel_config = ((b[2] & 1) << 2) | (b[3] >> 6);
  h.frame_length = (static_cast<std::size_t>(b[3] & 3) << 11) |
                   (static_cast<std::size_t>(b[4]) << 3) | (b[5] >> 5);
  // A frame no longer than its header is refused. This also guarantees that the frame loop moves
  // forward and that its payload size cannot wrap.
  if (h.freq_index > 12 || h.channel_config == 0 || h.frame_length <= h.header_size) {
    return std::nullopt;
  }
  return h;
}

// Expects `pos` to be within the data, which a successful parse_adts at `pos` ensures.
bool fits(const AdtsHeader& h, std::size_t pos, std::size_t size) {
  return h.frame_length <= size - pos;
}

// The profile is not compared; rate and channels alone identify the stream.
bool same_stream(const AdtsHeader& a, const AdtsHeader& b) {
  return a.freq_index == b.freq_index && a.channel_config == b.channel_config;
}

bool has_text(std::span<const std::uint8_t> d, std::size_t pos, std::string_view text) {
  return d.size() - pos >= text.size() &&
         std::memcmp(d.data() + pos, text.data(), text.size()) == 0;
}

// Owns the FFmpeg objects of one decode, so every early return frees them. An explicit release may
// be followed by the destructor's, because avcodec_parameters_free also clears the pointer.
struct CodecGuard : internal::DecoderObjects {
  AVCodecParameters* par = nullptr;
  void release() {
    DecoderObjects::release();
    avcodec_parameters_free(&par);
  }
  ~CodecGuard() { release(); }
};

}  // namespace

std::size_t skip_id3_tags(std::span<const std::uint8_t> data) {
  std::size_t offset = 0;
  // Loops because several tags may follow one another; each round starts where the last complete
  // tag ended.
  for (;;) {
    if (data.size() - offset < 10 || !has_text(data, offset, "ID3")) {
      return offset;
    }
    const std::uint8_t* b = data.data() + offset;
    // Tag sizes use 7 bits per byte, so a set high bit means this is not a valid tag.
    if (((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) {
      return offset;
    }
    // Bytes 00 00 02 01 give 2 * 128 + 1 = 257, which puts the end 267 bytes after the tag's
    // start.
    const std::size_t size = (static_cast<std::size_t>(b[6]) << 21) |
                             (static_cast<std::size_t>(b[7]) << 14) |
                             (static_cast<std::size_t>(b[8]) << 7) | b[9];
    // Sizes are at most 2^28 and offsets at most the data size, so nothing can wrap here.
    std::size_t end = offset + 10 + size;
    // The footer flag adds 10 bytes that the size field does not count.
    if (b[5] & 0x10) {
      end += 10;
    }
    // A tag that claims more than the data holds is not skipped; the search for a frame then
    // starts at the tag itself.
    if (end > data.size()) {
      return offset;
    }
    offset = end;
  }
}

namespace {

using internal::DecodeState;
using internal::Step;
using internal::StepResult;

AudioError not_found(std::string_view path) {
  return AudioError::unsupported_format(std::string(path), "no valid ADTS AAC frame header found");
}

// The first frame: confirmed by ending the data or by a matching header right after it, else
// the first frame that fits in the window.
std::optional<std::size_t> find_first_frame(std::span<const std::uint8_t> data, std::size_t start,
                                            std::size_t last) {
  const std::size_t size = data.size();
  std::optional<std::size_t> remembered;
  // Searches at most 4096 bytes past `start` and not beyond the last place a header fits. The
  // outer max keeps `start` itself in the window.
  const std::size_t window_end = std::max(start, std::min(start + 4096, last));
  for (std::size_t pos = start; pos <= window_end; ++pos) {
    const auto h = parse_adts(data, pos);
    if (!h || !fits(*h, pos, size)) {
      continue;
    }
    const std::size_t end = pos + h->frame_length;
    if (end == size) {
      return pos;
    }
    // Sync bits can occur by chance inside other data, so a second matching header is the stronger
    // proof. That next frame need not fit completely.
    if (const auto next = parse_adts(data, end); next && same_stream(*h, *next)) {
      return pos;
    }
    // Only the earliest unconfirmed candidate is kept, and a confirmed one later in the window
    // still beats it.
    if (!remembered) {
      remembered = pos;
    }
  }
  return remembered;
}

// FFmpeg's AAC decoder, told the stream's format by the AudioSpecificConfig of `first`.
std::optional<AudioError> open_aac_decoder(std::string_view path, const AdtsHeader& first,
                                           CodecGuard& g) {
  const auto failed = [&](int code) {
    return AudioError::decode_failed(std::string(path), internal::av_error_text(code));
  };
  g.par = avcodec_parameters_alloc();
  g.frame = av_frame_alloc();
  g.packet = av_packet_alloc();
  // Whatever was allocated before the failure stays in `g`, which frees it.
  if (g.par == nullptr || g.frame == nullptr || g.packet == nullptr) {
    return failed(AVERROR(ENOMEM));
  }
  // The audio object type is the ADTS profile plus one, so profile 1 becomes type 2, AAC LC.
  const auto aot = static_cast<std::uint8_t>(first.profile + 1);
  const auto fi = static_cast<std::uint8_t>(first.freq_index);
  const auto cc = static_cast<std::uint8_t>(first.channel_config);
  g.par->codec_type = AVMEDIA_TYPE_AUDIO;
  g.par->codec_id = AV_CODEC_ID_AAC;
  g.par->sample_rate = static_cast<int>(kAdtsRates[fi]);
  av_channel_layout_default(&g.par->ch_layout, kAdtsChannels[cc]);
  // FFmpeg requires zeroed padding after the extradata and its own allocator, since
  // avcodec_parameters_free frees this block with the parameters.
  g.par->extradata = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
  if (g.par->extradata == nullptr) {
    return failed(AVERROR(ENOMEM));
  }
  g.par->extradata_size = 2;
  // Packs 5 bits of object type, 4 of rate index and 4 of channel configuration. Type 2, index 4
  // and configuration 2 give the bytes 12 10.
  g.par->extradata[0] = static_cast<std::uint8_t>((aot << 3) | (fi >> 1));
  g.par->extradata[1] = static_cast<std::uint8_t>(((fi << 7) | (cc << 3)) & 0xFF);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    return AudioError::unsupported_format(std::string(path),
                                          internal::av_error_text(AVERROR_DECODER_NOT_FOUND));
  }
  std::string open_error;
  // The time base is one sample, so the packet times in decode_frames count samples.
  g.codec = internal::open_decoder(codec, g.par, AVRational{1, g.par->sample_rate}, open_error);
  if (g.codec == nullptr) {
    return AudioError::unsupported_format(std::string(path), open_error);
  }
  return std::nullopt;
}

// Where decoding goes on after an invalid header at `pos`: the next header of the same stream
// whose frame fits, or none when decoding ends here (nothing decoded yet, a trailing tag, the
// end of the data).
std::optional<std::size_t> resync(std::span<const std::uint8_t> data, std::size_t pos,
                                  std::size_t last, const AdtsHeader& first,
                                  std::size_t decoded_frames) {
  if (decoded_frames == 0 || has_text(data, pos, "TAG") || pos >= last ||
      has_text(data, pos, "APETAGEX")) {
    return std::nullopt;
  }
  // Starts one byte on, as `pos` itself has just failed to parse. One fitting header of the right
  // stream is enough here; no following header is required.
  for (std::size_t q = pos + 1; q <= last; ++q) {
    const auto c = parse_adts(data, q);
    if (c && same_stream(*c, first) && fits(*c, q, data.size())) {
      return q;
    }
  }
  return std::nullopt;
}

// Frames of the stream of `first` that follow one another from `pos`: the decode's length.
std::uint64_t count_frames(std::span<const std::uint8_t> data, std::size_t pos,
                           const AdtsHeader& first) {
  // Counting stops at the first gap, though decode_frames may resynchronise past it, so this is an
  // estimate and not a limit.
  std::uint64_t frames = 0;
  for (auto h = parse_adts(data, pos); h && same_stream(*h, first) && fits(*h, pos, data.size());
       h = parse_adts(data, pos)) {
    ++frames;
    pos += h->frame_length;
  }
  return frames;
}

// The frame loop: each frame without its header is one packet, then the decoder is drained.
std::optional<AudioError> decode_frames(std::string_view path, std::span<const std::uint8_t> data,
                                        std::size_t pos, const AdtsHeader& first, CodecGuard& g,
                                        DecodeState& state) {
  const std::size_t size = data.size();
  // Cannot wrap, because a header was already parsed in this data.
  const std::size_t last = size - 7;
  std::vector<std::uint8_t> payload;  // one frame, padded as the decoder requires
  std::size_t decoded_frames = 0;
  std::int64_t pts = 0;
  bool ended = false;
  while (!ended && size - pos >= 7) {
    auto h = parse_adts(data, pos);
    if (!h) {
      const auto found = resync(data, pos, last, first, decoded_frames);
      if (!found) {
        break;
      }
      pos = *found;
      // Succeeds, since resync returns only positions where a header parsed.
      h = parse_adts(data, pos);
    }
    // A frame cut off by the end of the data is dropped, and what came before it is kept.
    if (!fits(*h, pos, size)) {
      break;
    }
    const std::size_t n = h->frame_length - h->header_size;
    payload.resize(n + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(payload.data(), data.data() + pos + h->header_size, n);
    // The buffer is reused, so bytes of an earlier, longer frame could otherwise remain in the
    // padding.
    std::memset(payload.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    g.packet->data = payload.data();
    g.packet->size = static_cast<int>(n);
    g.packet->stream_index = 0;
    g.packet->pts = pts;
    g.packet->dts = pts;
    g.packet->duration = 1024;
    // Time advances by one frame even when the packet turns out to be undecodable.
    pts += 1024;
    const Step step = internal::decode_packet(g.codec, g.packet, g.frame, state);
    // The packet only borrows the payload, and the next resize may move that buffer, so no pointer
    // to it is left behind.
    g.packet->data = nullptr;
    g.packet->size = 0;
    switch (step.result) {
      case StepResult::Ok:
        ++decoded_frames;
        break;
      // A damaged frame is skipped without being counted, so resync still refuses to search until
      // some frame has decoded.
      case StepResult::DataError:
        break;
      case StepResult::End:
        ended = true;
        break;
      case StepResult::Fatal:
        // A stopped decode is a failure, not a file that ends early.
        if (decoded_frames == 0 || step.code == AVERROR_EXIT) {
          return AudioError::decode_failed(std::string(path), internal::av_error_text(step.code));
        }
        // After at least one good frame, other fatal errors end the loop and keep the audio
        // decoded so far.
        ended = true;
        break;
      case StepResult::TooLarge:
        return AudioError::decode_failed(std::string(path), internal::kTooLargeMessage);
    }
    pos += h->frame_length;
  }
  // A null packet drains the samples the decoder still holds. Only the size limit counts as a
  // failure at this point.
  if (internal::decode_packet(g.codec, nullptr, g.frame, state).result == StepResult::TooLarge) {
    return AudioError::decode_failed(std::string(path), internal::kTooLargeMessage);
  }
  return std::nullopt;
}

}  // namespace

AudioResult<DecodedAudio> decode_adts_aac(std::string_view path,
                                          std::span<const std::uint8_t> data) {
  const std::size_t start = skip_id3_tags(data);
  const std::size_t last = data.size() >= 7 ? data.size() - 7 : 0;
  // True when fewer than 7 bytes follow the tags. Data under 7 bytes without tags gets past this,
  // and find_first_frame then finds nothing.
  if (last < start) {
    return std::unexpected(not_found(path));
  }
  const auto chosen = find_first_frame(data, start, last);
  if (!chosen) {
    return std::unexpected(not_found(path));
  }
  const AdtsHeader first = *parse_adts(data, *chosen);

  internal::quiet_ffmpeg_log();
  CodecGuard g;
  if (auto error = open_aac_decoder(path, first, g)) {
    return std::unexpected(std::move(*error));
  }
  DecodeState state;
  // Each frame counts as 1024 samples per channel, so 100 frames announce 102400 before decoding
  // starts.
  internal::expect_samples(state.out, count_frames(data, *chosen, first) * 1024,
                           static_cast<std::uint64_t>(kAdtsChannels[first.channel_config]));
  if (auto error = decode_frames(path, data, *chosen, first, g, state)) {
    return std::unexpected(std::move(*error));
  }
  // The decoder is no longer needed once drained, as the samples are in `state`; the destructor's
  // later call finds nothing left to free.
  g.release();
  return internal::finish_decode(path, state,
                                 {"no valid ADTS AAC frames could be decoded",
                                  "ADTS stream had zero sample rate or channel count"});
}

}  // namespace mirn::audio
