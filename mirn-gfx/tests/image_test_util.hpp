// Helpers for the image tests: fixture files and reference decodes stored as PAM.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx::testing {

// A stream that failed to open yields no characters, so a missing file comes back as an empty
// vector instead of an error; read_pam then rejects it for lacking the P7 line.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_fixture(const std::string& name) {
  return read_file(std::string(MIRN_FIXTURES) + "/images/" + name);
}

// Reads a PAM (P7) reference into RGBA pixels. Samples of 16 bits keep their high byte (what
// the decoders do with 16-bit samples); smaller maxvals are scaled to 0..255.
inline bool read_pam(const std::vector<std::uint8_t>& bytes, Surface& out) {
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t end = text.find("ENDHDR\n");
  // rfind with position 0 tests only the start of the text. The two marks cannot overlap, so past
  // this check end is at least 3 and the substr below cannot wrap.
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) {
    return false;
  }
  std::istringstream header(text.substr(3, end - 3));
  std::string key;
  unsigned w = 0, h = 0, depth = 0, maxval = 0;
  std::string tuple;
  while (header >> key) {
    if (key == "WIDTH")
      header >> w;
    else if (key == "HEIGHT")
      header >> h;
    else if (key == "DEPTH")
      header >> depth;
    else if (key == "MAXVAL")
      header >> maxval;
    else if (key == "TUPLTYPE")
      header >> tuple;
    else if (key[0] == '#')
      std::getline(header, key);
  }
  const std::size_t sample_bytes = maxval > 255 ? 2 : 1;
  const std::uint8_t* p = bytes.data() + end + 7;
  // find matched seven bytes, so end + 7 is at most the size and the subtraction cannot wrap. A
  // 3x2 image with depth 3 and 16-bit samples needs 3 * 2 * 3 * 2 = 36 bytes; extra bytes at the
  // end are accepted.
  if (depth < 1 || depth > 4 || maxval == 0 ||
      bytes.size() - (end + 7) < std::size_t{w} * h * depth * sample_bytes) {
    return false;
  }
  // Two-byte samples are stored high byte first. With maxval 15 a sample of 5 becomes 5 * 255 / 15
  // = 85; the division truncates.
  const auto sample = [&](std::size_t i) -> std::uint32_t {
    if (sample_bytes == 2) {
      const std::uint32_t v = std::uint32_t{p[i * 2]} << 8 | p[i * 2 + 1];
      return maxval == 65535 ? v >> 8 : v * 255 / maxval;
    }
    return maxval == 255 ? p[i] : std::uint32_t{p[i]} * 255 / maxval;
  };
  out.width = w;
  out.height = h;
  out.pixels.assign(std::size_t{w} * h, 0);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const std::size_t s = i * depth;
    std::uint32_t r, g, b, a = 255;
    if (depth <= 2) {
      r = g = b = sample(s);
      if (depth == 2) a = sample(s + 1);
    } else {
      r = sample(s);
      g = sample(s + 1);
      b = sample(s + 2);
      if (depth == 4) a = sample(s + 3);
    }
    // Red goes to the lowest byte: 1, 2, 3 with alpha 255 gives 0xff030201.
    out.pixels[i] = r | g << 8 | b << 16 | a << 24;
  }
  return true;
}

}  // namespace mirn::gfx::testing
