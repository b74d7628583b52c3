// Headerless IMA-ADPCM: the whole file is one mono block with a 4-byte header.
#include <fmt/format.h>

#include <algorithm>

#include "decode_internal.hpp"
#include "mirn/base/bytes.hpp"

namespace mirn::audio {

namespace {

// Step sizes by step index. The 89 entries are why the index is kept within 0 to 88.
constexpr std::array<std::int16_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Index change by the low three bits of a code: small differences shrink the step, large ones grow
// it.
constexpr std::array<int, 8> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8};

// One sample from the header and two per later byte, so 10 bytes give 13. Fewer than 4 bytes would
// wrap the subtraction; callers check first.
std::size_t adpcm_sample_count(std::size_t bytes) { return 1 + 2 * (bytes - 4); }

// Calls out(sample) for every sample of a file of at least 4 bytes.
template <typename Out>
void decode_block(std::span<const std::uint8_t> data, Out out) {
  // The cast restores the sign: bytes FF FF mean -1, not 65535.
  int predictor = static_cast<std::int16_t>(base::load_le16(data.data()));
  // The index byte comes from the file and may exceed the table, hence the cap. The fourth header
  // byte is not read.
  int index = std::min<int>(data[2], 88);
  out(static_cast<std::int16_t>(predictor));
  const auto step_code = [&](int code) {
    const int step = kStepTable[static_cast<std::size_t>(index)];
    // With step 7 and code 5 this gives 0 + 7 + 1 = 8, and the index rises by 4. Code 13 subtracts
    // the same 8.
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    predictor = (code & 8) ? predictor - diff : predictor + diff;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexTable[static_cast<std::size_t>(code & 7)], 0, 88);
    out(static_cast<std::int16_t>(predictor));
  };
  for (std::size_t i = 4; i < data.size(); ++i) {
    // The low half comes first. The order matters because each code starts from the predictor and
    // index the previous one left.
    step_code(data[i] & 0x0F);
    step_code(data[i] >> 4);
  }
}

AudioError too_short(std::size_t n) {
  return AudioError::invalid_adpcm(
      fmt::format("buffer too short for 4-byte IMA-ADPCM header (got {} bytes)", n));
}

}  // namespace

AudioResult<std::vector<std::int16_t>> decode_ima_adpcm(std::span<const std::uint8_t> data) {
  if (data.size() < 4) {
    return std::unexpected(too_short(data.size()));
  }
  std::vector<std::int16_t> out;
  out.reserve(adpcm_sample_count(data.size()));  // from the real byte count, not a header
  decode_block(data, [&](std::int16_t s) { out.push_back(s); });
  return out;
}

AudioResult<DecodedAudio> adpcm_to_decoded(std::span<const std::uint8_t> data,
                                           std::uint32_t sample_rate) {
  if (sample_rate == 0) {
    return std::unexpected(AudioError::invalid_adpcm("sample rate must be non-zero"));
  }
  if (data.size() < 4) {
    return std::unexpected(too_short(data.size()));
  }
  // Checked before the reserve, so an oversized input allocates nothing.
  if (adpcm_sample_count(data.size()) > internal::kMaxDecodedSamples) {
    return std::unexpected(AudioError::invalid_adpcm(internal::kTooLargeMessage));
  }
  DecodedAudio clip;
  const std::size_t count = adpcm_sample_count(data.size());
  clip.samples.reserve(count);
  // Samples go straight into uninitialised room. decode_block emits exactly `count` of them, which
  // makes the full commit below valid.
  float* dst = clip.samples.prepare_append(count);
  // Maps -32768 to -1.0 and 32767 to just under 1.0.
  decode_block(data, [&](std::int16_t s) { *dst++ = static_cast<float>(s) / 32768.0f; });
  clip.samples.commit_append(count);
  clip.sample_rate = sample_rate;
  clip.channels = 1;
  return clip;
}

}  // namespace mirn::audio
