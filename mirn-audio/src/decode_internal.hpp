// Pieces shared by the decoders: the output bound, the FFmpeg helpers and the decode loop's
// state, the Ogg packet reader and the entry points of the general (FFmpeg) and Opus paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/audio/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwrContext;

namespace mirn::audio::internal {

// Decoded output never grows past this many bytes of floats.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxDecodedSamples = kMaxDecodedBytes / sizeof(float);
inline constexpr const char* kTooLargeMessage = "decoded audio exceeds 256 MiB";

// Room for n more samples at the end of `out` (see SampleBuffer::prepare_append), or null when
// they would pass the bound. Growth never reserves past the bound.
float* output_room(SampleBuffer& out, std::size_t n);

// Makes room at once for the samples a container says it holds (a hint, bounded; a failure to
// reserve is ignored), so a long decode writes into one block that never moves.
void expect_samples(SampleBuffer& out, std::uint64_t frames, std::uint64_t channels);

// Code of a frame in a sample format this system does not convert.
inline constexpr int kUnsupportedSampleFormat = 1;

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// Silences FFmpeg's own logging (once per process).
void quiet_ffmpeg_log();

// Keeps a stream in the format of its first decoded frame: frames of another rate or channel
// count (a later link of a chained Ogg file) are resampled and remixed to it with
// libswresample, with its default settings, as FFmpeg's command-line tool does.
class LinkConverter {
 public:
  LinkConverter() = default;
  LinkConverter(const LinkConverter&) = delete;
  LinkConverter& operator=(const LinkConverter&) = delete;
  ~LinkConverter();
  bool has_format() const { return rate_ != 0; }
  void set_format(const AVFrame& first);
  // Whether `frame` has the kept rate and channel count.
  bool matches(const AVFrame& frame) const;
  // Appends `frame` converted to the kept format; 0, a negative FFmpeg code, or kTooLargeCode.
  int convert(const AVFrame& frame, SampleBuffer& out);
  // Appends what the resampler still holds and lets it go; same results as convert().
  int flush(SampleBuffer& out);

 private:
  bool configure(const AVFrame& frame);
  SwrContext* swr_ = nullptr;
  AVChannelLayout layout_{};  // kept
  int rate_ = 0;              // kept; 0 until the first frame
  // The input format the resampler is set up for.
  AVChannelLayout in_layout_{};
  int in_rate_ = 0;
  int in_format_ = -1;
};

// LinkConverter's code for passing the output bound.
inline constexpr int kTooLargeCode = 1;

// What decoding with an FFmpeg decoder has gathered so far.
struct DecodeState {
  SampleBuffer out;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // The last decoding error, kept as a code so that decoding allocates nothing for it;
  // last_error_text() gives its text. 0: none.
  int last_error = 0;
  std::string last_error_text() const;
  // Set for chained Ogg streams: later links keep the first link's format.
  std::optional<LinkConverter> links;
  // The length the container states (in stated_time_base units; 0: none), and the file size
  // for a length from the bit rate: the output is sized from them at the first frame.
  std::int64_t stated_duration = 0;
  AVRational stated_time_base{0, 1};
  std::size_t file_size = 0;
};

// Outcome of one packet: Ok (possibly no frame), a data error (its text is kept in
// state.last_error and decoding goes on), a fatal error (not about the data: out of memory
// and the like; `code` holds it), end of stream, or the output bound passed.
enum class StepResult { Ok, DataError, Fatal, End, TooLarge };
struct Step {
  StepResult result = StepResult::Ok;
  int code = 0;
};

// Sends one packet (nullptr drains the decoder) and appends every frame it yields.
Step decode_packet(AVCodecContext* ctx, const AVPacket* packet, AVFrame* frame, DecodeState& state);

// The texts the closing step uses where the two FFmpeg paths word things differently.
struct ClosingTexts {
  const char* nothing_decoded;  // null: nothing decoded without an error is an empty clip
  const char* zero_format;
};

// The closing step of both FFmpeg paths, once the decoder has been drained and freed: the
// resampler's tail, the failures of a decode that gave nothing usable, and the trimmed clip.
[[nodiscard]] AudioResult<DecodedAudio> finish_decode(std::string_view path, DecodeState& state,
                                                      const ClosingTexts& texts);

// The decoder, frame and packet of one FFmpeg decode, freed by release() (which the closing
// step wants done early) or at the end; each path's guard adds what else it opened.
struct DecoderObjects {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  DecoderObjects() = default;
  DecoderObjects(const DecoderObjects&) = delete;
  DecoderObjects& operator=(const DecoderObjects&) = delete;
  void release() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  ~DecoderObjects() { release(); }
};

// Opens a decoder with this system's fixed options: one thread, no gapless trimming.
// Fills `error` with FFmpeg's text on failure.
AVCodecContext* open_decoder(const AVCodec* codec, const AVCodecParameters* par,
                             AVRational time_base, std::string& error);

// The general path: probe, choose the track, decode through FFmpeg (or libopus for Opus).
[[nodiscard]] AudioResult<DecodedAudio> decode_general(std::string_view path,
                                                       std::string_view extension,
                                                       std::span<const std::uint8_t> data);

// The Opus track as the container describes it.
struct OpusTrack {
  std::optional<int> channels;  // none: no channel set given
  std::uint32_t pre_skip = 0;
  std::int16_t output_gain = 0;  // from an OpusHead in the extra data (Q7.8 dB)
};

// Packet source of the Opus path. Link: the packets that follow belong to the next link of a
// chained stream, described by `link`.
struct OpusPacket {
  enum Kind { Packet, End, Error, Link } kind = End;
  std::span<const std::uint8_t> payload;  // valid until the next call
  std::string error;                      // Error only
  OpusTrack link;                         // Link only
};
class OpusPacketSource {
 public:
  virtual ~OpusPacketSource() = default;
  virtual OpusPacket next() = 0;
  // Frees what the source holds for reading, before the output is joined.
  virtual void finish() {}
};

// Decodes the Opus track whose audio packets `source` yields. Each later link is decoded with
// its own header and mixed to the first link's channel count; a link that cannot be decoded is
// passed over.
[[nodiscard]] AudioResult<DecodedAudio> decode_opus(std::string_view path, const OpusTrack& track,
                                                    OpusPacketSource& source);

// Packets of one logical Ogg stream, read straight from the file bytes. Pages with a bad
// checksum are skipped; a packet that loses a page is dropped. Where the stream ends (its last
// page, or the first page of a new Opus stream once its own data has begun) and another Opus
// stream follows, that is the next link of a chained file: a Link packet describes it, and its
// audio packets follow.
class OggPacketReader final : public OpusPacketSource {
 public:
  OggPacketReader(std::span<const std::uint8_t> data, std::uint32_t serial)
      : data_(data), serial_(serial) {}
  OpusPacket next() override;  // header packets of the first link included
  void finish() override { std::vector<std::uint8_t>().swap(partial_); }

 private:
  bool next_page();
  // Moves to the first Opus stream that begins at or after `from` and reads its headers.
  std::optional<OpusTrack> next_link(std::size_t from);
  std::span<const std::uint8_t> data_;
  std::uint32_t serial_;
  std::size_t pos_ = 0;
  std::span<const std::uint8_t> lacing_;  // of the current page
  std::span<const std::uint8_t> body_;
  std::size_t seg_ = 0;
  std::size_t body_pos_ = 0;
  bool have_page_ = false;
  bool last_page_ = false;   // the current page ends the stream
  bool discarding_ = false;  // dropping the rest of a packet whose start was lost
  bool have_seq_ = false;
  bool data_begun_ = false;            // a page of the stream after its first has been read
  bool in_headers_ = false;            // reading a later link's headers
  std::uint32_t seq_ = 0;              // sequence number of the current page
  std::vector<std::uint8_t> partial_;  // a packet spanning pages
  bool partial_open_ = false;
};

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, not reflected); the page's own
// checksum field must read as zero.
std::uint32_t ogg_crc(std::span<const std::uint8_t> page);

// Serial number of the index-th logical stream (in order of first pages) of an Ogg file, or
// else of the first Opus stream.
std::optional<std::uint32_t> ogg_stream_serial(std::span<const std::uint8_t> data,
                                               std::size_t index);

// The output gain of an OpusHead packet: read when it is at least 18 bytes long and starts
// with "OpusHead", else 0.
std::int16_t opus_head_gain(std::span<const std::uint8_t> head);

// The Opus track of an Ogg stream from its OpusHead packet; audio packets follow from
// `reader` once this returns (head and tags consumed).
OpusTrack read_ogg_opus_headers(OggPacketReader& reader);

}  // namespace mirn::audio::internal
