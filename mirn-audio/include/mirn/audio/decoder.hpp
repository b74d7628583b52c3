// Decoding whole sound files held in memory into interleaved 32-bit float samples, and the
// audio error type. Formats: MP3 (layers 1-3), AAC (ADTS and MP4/M4A), Ogg Vorbis, Ogg Opus,
// FLAC, WAV (PCM, float, A-law, mu-law, IMA and MS ADPCM) and headerless IMA-ADPCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::audio {

// One decoded sound. Never changed once decoded; shared by reference count (AudioClip).
// Usable for playback when channels != 0, sample_rate != 0 and samples.size() >= channels.
struct DecodedAudio {
  std::vector<float> samples;  // interleaved frame by frame (L, R, L, R ...), nominally -1..1
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

using AudioClip = std::shared_ptr<const DecodedAudio>;

// The five kinds of audio error, in this order.
enum class AudioErrorKind : std::uint8_t {
  Empty,              // "audio data is empty"
  InvalidAdpcm,       // "invalid IMA-ADPCM data: {message}"
  DecodeFailed,       // "failed to decode audio '{path}': {message}"
  UnsupportedFormat,  // "unsupported audio format for '{path}': {message}"
  Device,             // "audio device error: {message}"
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Empty;
  std::string path;     // DecodeFailed and UnsupportedFormat only
  std::string message;  // every kind but Empty

  static AudioError empty() { return {AudioErrorKind::Empty, {}, {}}; }
  static AudioError invalid_adpcm(std::string message) {
    return {AudioErrorKind::InvalidAdpcm, {}, std::move(message)};
  }
  static AudioError decode_failed(std::string path, std::string message) {
    return {AudioErrorKind::DecodeFailed, std::move(path), std::move(message)};
  }
  static AudioError unsupported_format(std::string path, std::string message) {
    return {AudioErrorKind::UnsupportedFormat, std::move(path), std::move(message)};
  }
  static AudioError device(std::string message) {
    return {AudioErrorKind::Device, {}, std::move(message)};
  }
  bool operator==(const AudioError&) const = default;
};

// The text a player or the log sees.
std::string format_audio_error(const AudioError& error);

// Decodes one whole sound file. `path` serves only for the extension and for error texts.
// Pure: safe to call from several threads at once. Decoded output is bounded (256 MiB of
// samples); beyond that the result is DecodeFailed "decoded audio exceeds 256 MiB".
std::expected<AudioClip, AudioError> decode_audio(std::string_view path,
                                                  std::span<const std::uint8_t> bytes);

// The decoder's own fallbacks, also used by decode_audio.

// Offset where audio starts after any leading ID3v2 tags (0 when there are none).
std::size_t skip_id3_tags(std::span<const std::uint8_t> data);

// Raw AAC in ADTS framing (after any ID3v2 tags), fed frame by frame to the AAC decoder.
std::expected<DecodedAudio, AudioError> decode_adts_aac(std::string_view path,
                                                        std::span<const std::uint8_t> data);

// Headerless IMA-ADPCM: one block, mono, 4-byte header (predictor, step index, reserved).
std::expected<std::vector<std::int16_t>, AudioError> decode_ima_adpcm(
    std::span<const std::uint8_t> data);

// decode_ima_adpcm as a mono clip at `sample_rate` (sample / 32768).
std::expected<DecodedAudio, AudioError> adpcm_to_decoded(std::span<const std::uint8_t> data,
                                                         std::uint32_t sample_rate);

}  // namespace mirn::audio
