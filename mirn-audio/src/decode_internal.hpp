// Pieces shared by the decoders: the bounded sample accumulator, the FFmpeg helpers, the Ogg
// packet reader and the entry points of the general (FFmpeg) and Opus paths.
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

namespace mirn::audio::detail {

// Decoded output never grows past this many bytes of floats.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxDecodedSamples = kMaxDecodedBytes / sizeof(float);
inline constexpr const char* kTooLargeMessage = "decoded audio exceeds 256 MiB";

// Collects decoded samples in growing chunks and joins them once at the end, so a decode
// holds at most twice its output (chunks plus the joined vector) and never copies on growth.
// The chunk table lives inline: the bound fits in far fewer than kMaxChunks chunks.
class SampleSink {
 public:
  // Appends n samples; false (nothing appended) when the total would pass the bound.
  bool append(const float* data, std::size_t n);
  // Room for n samples at the end of the current chunk, or null when they do not fit there
  // (then append() from a buffer of one's own). commit(n) makes them part of the output.
  float* room(std::size_t n) {
    if (count_ == 0) {
      return nullptr;
    }
    Chunk& c = chunks_[count_ - 1];
    return c.capacity - c.size >= n ? c.data.get() + c.size : nullptr;
  }
  void commit(std::size_t n) {
    chunks_[count_ - 1].size += n;
    total_ += n;
  }
  std::size_t size() const { return total_; }
  bool empty() const { return total_ == 0; }
  // Moves everything into one vector of exactly size() floats and empties the sink.
  std::vector<float> take();

 private:
  struct Chunk {
    std::unique_ptr<float[]> data;  // not initialised: every sample is written before use
    std::size_t size = 0;
    std::size_t capacity = 0;
  };
  void add_chunk();
  // Chunk sizes double from 128 KiB to 16 MiB; each is a power of two in bytes once the
  // allocator's 16-byte header is counted, so large ones fill whole pages.
  static constexpr std::size_t kFirstChunk = (std::size_t{1} << 15) - 4;
  static constexpr std::size_t kLargestChunk = (std::size_t{1} << 22) - 4;
  static constexpr std::size_t kMaxChunks = 96;
  std::array<Chunk, kMaxChunks> chunks_{};  // filled in order
  std::size_t count_ = 0;                   // chunks in use
  std::size_t total_ = 0;
};

// Code of a frame in a sample format this system does not convert.
inline constexpr int kUnsupportedSampleFormat = 1;

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// Silences FFmpeg's own logging (once per process).
void quiet_ffmpeg_log();

// What decoding with an FFmpeg decoder has gathered so far.
struct DecodeState {
  SampleSink sink;
  std::vector<float> scratch;  // one frame as interleaved floats
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // The last decoding error, kept as a code so that decoding allocates nothing for it;
  // last_error_text() gives its text. 0: none.
  int last_error = 0;
  std::string last_error_text() const;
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

// Opens a decoder with this system's fixed options: one thread, no gapless trimming.
// Fills `error` with FFmpeg's text on failure.
AVCodecContext* open_decoder(const AVCodec* codec, const AVCodecParameters* par,
                             AVRational time_base, std::string& error);

// The general path: probe, choose the track, decode through FFmpeg (or libopus for Opus).
std::expected<DecodedAudio, AudioError> decode_general(std::string_view path,
                                                       std::string_view extension,
                                                       std::span<const std::uint8_t> data);

// Packet source of the Opus path.
struct OpusPacket {
  enum Kind { Packet, End, Error } kind = End;
  std::span<const std::uint8_t> payload;  // valid until the next call
  std::string error;                      // Error only
};
class OpusPacketSource {
 public:
  virtual ~OpusPacketSource() = default;
  virtual OpusPacket next() = 0;
  // Frees what the source holds for reading, before the output is joined.
  virtual void finish() {}
};

// The Opus track as the container describes it.
struct OpusTrack {
  std::optional<int> channels;  // none: no channel set given
  std::uint32_t pre_skip = 0;
  std::int16_t output_gain = 0;  // from an OpusHead in the extra data (Q7.8 dB)
};

// Decodes the Opus track whose audio packets `source` yields.
std::expected<DecodedAudio, AudioError> decode_opus(std::string_view path, const OpusTrack& track,
                                                    OpusPacketSource& source);

// Packets of one logical Ogg stream, read straight from the file bytes. Pages with a bad
// checksum are skipped; a packet that loses a page is dropped.
class OggPacketReader final : public OpusPacketSource {
 public:
  OggPacketReader(std::span<const std::uint8_t> data, std::uint32_t serial)
      : data_(data), serial_(serial) {}
  OpusPacket next() override;  // header packets included
  void finish() override { std::vector<std::uint8_t>().swap(partial_); }

 private:
  bool next_page();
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

}  // namespace mirn::audio::detail
