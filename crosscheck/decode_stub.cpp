// The mixer falls back to the real decoder (FFmpeg, not built here) when given no decode
// function; the checks always give one, so this stand-in is never reached.
#include <cstdio>
#include <cstdlib>

#include "mirn/audio/decoder.hpp"

namespace mirn::audio {

std::expected<AudioClip, AudioError> decode_audio(std::string_view, std::span<const std::uint8_t>) {
  std::fputs("crosscheck: the real decoder was called\n", stderr);
  std::abort();
}

}  // namespace mirn::audio
