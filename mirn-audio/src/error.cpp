// The texts of the audio errors.
#include "mirn/audio/error.hpp"

#include <fmt/format.h>

namespace mirn::audio {

// Picks the wording by `kind`: only the decode and format failures name `path`, and Empty uses
// neither stored string. The return after the switch catches a value that matches none of the
// cases.
std::string AudioError::message() const {
  switch (kind) {
    case AudioErrorKind::Empty:
      return "audio data is empty";
    case AudioErrorKind::InvalidAdpcm:
      return fmt::format("invalid IMA-ADPCM data: {}", reason);
    case AudioErrorKind::DecodeFailed:
      return fmt::format("failed to decode audio '{}': {}", path, reason);
    case AudioErrorKind::UnsupportedFormat:
      return fmt::format("unsupported audio format for '{}': {}", path, reason);
    case AudioErrorKind::Device:
      return fmt::format("audio device error: {}", reason);
  }
  return "audio error";
}

}  // namespace mirn::audio
