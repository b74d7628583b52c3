// decode_audio: chooses among the ADTS scanner, the general FFmpeg path and raw IMA-ADPCM by
// extension and content, in a fixed order, because novels often misname their sounds.
#include <cstring>

#include "decode_internal.hpp"

namespace mirn::audio {

namespace {

bool bytes_at(std::span<const std::uint8_t> d, std::size_t pos, std::string_view text) {
  // The length test comes first, so memcmp cannot read past the end of short data.
  return d.size() >= pos + text.size() &&
         std::memcmp(d.data() + pos, text.data(), text.size()) == 0;
}

// Lower-case text after the last "." of the file name; empty when there is none.
std::string extension_of(std::string_view path) {
  // Cutting at the last separator first keeps a dot in a folder name out: "dir.v1/clip" has no
  // extension.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return {};
  }
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return ext;
}

// Raw ADPCM has no signature of its own, so decode_audio uses this to keep known containers away
// from it.
bool has_container_magic(std::span<const std::uint8_t> d) {
  return (bytes_at(d, 0, "RIFF") && bytes_at(d, 8, "WAVE")) || bytes_at(d, 0, "fLaC") ||
         bytes_at(d, 0, "OggS") || bytes_at(d, 4, "ftyp") || bytes_at(d, 0, "ID3");
}

// A valid ADTS header whose frame ends within the data, at `pos`.
bool adts_frame_at(std::span<const std::uint8_t> d, std::size_t pos) {
  // Testing pos first keeps the subtraction from wrapping; 7 bytes is the shortest ADTS header.
  if (pos > d.size() || d.size() - pos < 7) {
    return false;
  }
  const std::uint8_t* b = d.data() + pos;
  // The mask checks the sync and layer bits and ignores the version and CRC bits: 0xF1 and 0xF9
  // pass, while an MP3 header's 0xFB gives 0xF2 and fails.
  if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) {
    return false;
  }
  const std::size_t header = (b[1] & 1) ? 7 : 9;
  const int freq = (b[2] >> 2) & 0x0F;
  const int channels = ((b[2] & 1) << 2) | (b[3] >> 6);
  // The 13-bit length includes the header: low bits 0 in b[3], then 0x2E and 0x60, give 46 * 8 + 3
  // = 371 bytes.
  const std::size_t length = (static_cast<std::size_t>(b[3] & 3) << 11) |
                             (static_cast<std::size_t>(b[4]) << 3) | (b[5] >> 5);
  return freq <= 12 && channels != 0 && length > header && length <= d.size() - pos;
}

// The output bound ends the whole call: no fallback may try the same bytes again.
bool too_large(const AudioError& e) {
  // The bound is recognised by its text, so a decoder must report it with kTooLargeMessage
  // exactly.
  return e.kind == AudioErrorKind::DecodeFailed && e.reason == internal::kTooLargeMessage;
}

using ClipResult = AudioResult<AudioClip>;

ClipResult share(DecodedAudio&& clip) {
  return std::make_shared<const DecodedAudio>(std::move(clip));
}

ClipResult share(AudioResult<DecodedAudio>&& r) {
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return share(std::move(*r));
}

ClipResult raw_adpcm(std::string_view path, std::span<const std::uint8_t> bytes) {
  // 1 + 2 * (n - 4) samples; checked before anything is allocated.
  if (bytes.size() >= 4 && (bytes.size() - 4) >= internal::kMaxDecodedSamples / 2) {
    return std::unexpected(
        AudioError::decode_failed(std::string(path), internal::kTooLargeMessage));
  }
  return share(adpcm_to_decoded(bytes, 22050));
}

}  // namespace

AudioResult<AudioClip> decode_audio(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return std::unexpected(AudioError::empty());
  }
  const std::string ext = extension_of(path);
  const bool magic = has_container_magic(bytes);

  if ((ext == "adpcm" || ext == "raw") && !magic) {
    return raw_adpcm(path, bytes);
  }
  // "ftyp" at offset 4 means an MP4 file named .aac, which goes to the general path.
  if (ext == "aac" && !bytes_at(bytes, 4, "ftyp")) {
    auto clip = decode_adts_aac(path, bytes);
    if (clip) {
      return share(std::move(*clip));
    }
    if (too_large(clip.error())) {
      return std::unexpected(std::move(clip.error()));
    }
  }
  auto general = internal::decode_general(path, ext, bytes);
  if (general) {
    return share(std::move(*general));
  }
  // Kept because a failed ADTS retry below drops its own error, and this one is reported.
  AudioError saved = std::move(general.error());
  if (too_large(saved)) {
    return std::unexpected(std::move(saved));
  }

  if (adts_frame_at(bytes, skip_id3_tags(bytes))) {
    if (auto clip = decode_adts_aac(path, bytes)) {
      return share(std::move(*clip));
    }
  }

  if (ext == "wav" || ext == "ogg" || ext == "oga") {
    // An IMA-ADPCM header holds a step index of 0 to 88 in byte 2 and zero in byte 3; under these
    // extensions, other data gets the saved error.
    if (bytes.size() >= 4 && !magic && bytes[2] <= 88 && bytes[3] == 0) {
      return raw_adpcm(path, bytes);
    }
    return std::unexpected(std::move(saved));
  }
  // Without this return, a damaged file lacking a known signature would reach the raw fallback
  // below, which checks only size and magic.
  if (ext == "mp3" || ext == "mp2" || ext == "mp1" || ext == "aac" || ext == "m4a" ||
      ext == "mp4" || ext == "flac") {
    return std::unexpected(std::move(saved));
  }
  if (bytes.size() >= 4 && !magic) {
    return raw_adpcm(path, bytes);
  }
  return std::unexpected(std::move(saved));
}

}  // namespace mirn::audio
