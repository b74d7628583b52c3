// Decoding whole sound files held in memory into interleaved 32-bit float samples. Formats: MP3
// (layers 1-3), AAC (ADTS and MP4/M4A), Ogg Vorbis, Ogg Opus, FLAC, WAV (PCM, float, A-law, mu-law,
// IMA and MS ADPCM) and headerless IMA-ADPCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "mirn/audio/error.hpp"

namespace mirn::audio {

// Samples in one block. A long decode grows it without copying what it holds (large blocks are
// remapped, not moved) and without touching memory before it is written, then trims it.
class SampleBuffer {
 public:
  SampleBuffer() = default;
  SampleBuffer(std::initializer_list<float> values) { assign(values); }
  explicit SampleBuffer(std::span<const float> values) { assign(values); }
  SampleBuffer(const SampleBuffer& other) { assign(other.span()); }
  SampleBuffer(SampleBuffer&& other) noexcept;
  SampleBuffer& operator=(const SampleBuffer& other);
  SampleBuffer& operator=(SampleBuffer&& other) noexcept;
  ~SampleBuffer();

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  float* data() { return data_; }
  const float* data() const { return data_; }
  std::span<const float> span() const { return {data_, size_}; }
  float& operator[](std::size_t i) { return data_[i]; }
  const float& operator[](std::size_t i) const { return data_[i]; }
  float* begin() { return data_; }
  float* end() { return data_ + size_; }
  const float* begin() const { return data_; }
  const float* end() const { return data_ + size_; }
  float& back() { return data_[size_ - 1]; }
  const float& back() const { return data_[size_ - 1]; }

  void assign(std::span<const float> values);
  void push_back(float value) {
    *prepare_append(1) = value;
    ++size_;
  }
  void resize(std::size_t n);  // new samples are 0
  void clear() { size_ = 0; }
  void reserve(std::size_t n);
  // Room for n more samples after the last, not initialised; commit_append(k <= n) makes the
  // first k of them part of the buffer.
  float* prepare_append(std::size_t n);
  void commit_append(std::size_t k) { size_ += k; }
  // Gives back the room past the last sample.
  void shrink_to_fit();

  friend bool operator==(const SampleBuffer& a, const SampleBuffer& b) { return a == b.span(); }
  friend bool operator==(const SampleBuffer& a, std::span<const float> b);

 private:
  void reallocate(std::size_t capacity);
  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // from the system's page mapping rather than malloc
};

// One decoded sound. Never changed once decoded; shared by reference count (AudioClip).
// Usable for playback when channels != 0, sample_rate != 0 and samples.size() >= channels.
struct DecodedAudio {
  SampleBuffer samples;  // interleaved frame by frame (L, R, L, R ...), nominally -1..1
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

using AudioClip = std::shared_ptr<const DecodedAudio>;

// Decodes one whole sound file. `path` serves only for the extension and for error texts.
// Pure: safe to call from several threads at once. Decoded output is bounded (256 MiB of
// samples); beyond that the result is DecodeFailed "decoded audio exceeds 256 MiB".
[[nodiscard]] AudioResult<AudioClip> decode_audio(std::string_view path,
                                                  std::span<const std::uint8_t> bytes);

// Pays once per process, at the caller's moment, what a first decode pays on top of decoding:
// FFmpeg's first probe (it runs every demuxer's), its codec list, and the tables the MPEG audio
// decoder builds when it first opens. Milliseconds on a cold process, in one piece that no safe
// point can split; done where no step runs (at the start), the music thread's first decode no
// longer brings them into a step. Decoding gives the same results with or without it; never
// fails; safe from several threads.
void prepare_decoding() noexcept;

// The decoder's own fallbacks, also used by decode_audio.

// Offset where audio starts after any leading ID3v2 tags (0 when there are none).
[[nodiscard]] std::size_t skip_id3_tags(std::span<const std::uint8_t> data);

// Raw AAC in ADTS framing (after any ID3v2 tags), fed frame by frame to the AAC decoder.
[[nodiscard]] AudioResult<DecodedAudio> decode_adts_aac(std::string_view path,
                                                        std::span<const std::uint8_t> data);

// Headerless IMA-ADPCM: one block, mono, 4-byte header (predictor, step index, reserved).
[[nodiscard]] AudioResult<std::vector<std::int16_t>> decode_ima_adpcm(
    std::span<const std::uint8_t> data);

// decode_ima_adpcm as a mono clip at `sample_rate` (sample / 32768).
[[nodiscard]] AudioResult<DecodedAudio> adpcm_to_decoded(std::span<const std::uint8_t> data,
                                                         std::uint32_t sample_rate);

}  // namespace mirn::audio
