// Fuzzes decode_audio: the first byte picks the file name (and so the extension-driven
// dispatch), the rest is the file.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mirn/audio/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr const char* kNames[] = {"a.mp3",  "a.ogg", "a.wav",  "a.aac", "a.m4a",
                                           "a.flac", "a.raw", "a.opus", "a"};
  if (size == 0) {
    return 0;
  }
  const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  const auto result = mirn::audio::decode_audio(name, std::span(data + 1, size - 1));
  if (result) {
    const auto& clip = **result;
    volatile float sink = clip.samples.empty() ? 0.0f : clip.samples.back();
    (void)sink;
  } else {
    (void)result.error().message();
  }
  return 0;
}
