// The audio library's one error type: what went wrong, with the text a player or the log sees.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace mirn::audio {

// The five kinds of audio error, in this order.
enum class AudioErrorKind : std::uint8_t {
  Empty,              // "audio data is empty"
  InvalidAdpcm,       // "invalid IMA-ADPCM data: {reason}"
  DecodeFailed,       // "failed to decode audio '{path}': {reason}"
  UnsupportedFormat,  // "unsupported audio format for '{path}': {reason}"
  Device,             // "audio device error: {reason}"
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Empty;
  std::string path;  // the sound's path as the caller named it; DecodeFailed and UnsupportedFormat
  std::string reason;  // what failed, in the decoder's own words; every kind but Empty

  static AudioError empty() { return {AudioErrorKind::Empty, {}, {}}; }
  static AudioError invalid_adpcm(std::string reason) {
    return {AudioErrorKind::InvalidAdpcm, {}, std::move(reason)};
  }
  static AudioError decode_failed(std::string path, std::string reason) {
    return {AudioErrorKind::DecodeFailed, std::move(path), std::move(reason)};
  }
  static AudioError unsupported_format(std::string path, std::string reason) {
    return {AudioErrorKind::UnsupportedFormat, std::move(path), std::move(reason)};
  }
  static AudioError device(std::string reason) {
    return {AudioErrorKind::Device, {}, std::move(reason)};
  }
  bool operator==(const AudioError&) const = default;

  // The text a player or the log sees.
  [[nodiscard]] std::string message() const;
};

// The text form under its own name, as the session's log lines call it.
[[nodiscard]] inline std::string format_audio_error(const AudioError& e) { return e.message(); }

template <class T>
using AudioResult = std::expected<T, AudioError>;

}  // namespace mirn::audio

template <>
struct fmt::formatter<mirn::audio::AudioError> : fmt::formatter<std::string> {
  auto format(const mirn::audio::AudioError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
