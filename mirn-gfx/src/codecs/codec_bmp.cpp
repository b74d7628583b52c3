// Our own BMP reader: core headers and info headers up to version 5; 1, 4, 8, 16, 24 and 32
// bits per pixel; bit-field masks; RLE4 and RLE8; rows bottom-up or top-down. A 32-bit image
// without bit fields is opaque; alpha comes only from an alpha mask.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>

#include "codec_limits.hpp"
#include "mirn/base/bytes.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/gfx/codecs/codec.hpp"

namespace mirn::gfx {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

GfxError bmp_error(std::string text) { return GfxError::bmp_decode(std::move(text)); }

// Header fields, read once the file is known to be long enough to hold them.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return base::load_le16(b.data() + at);
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return base::load_le32(b.data() + at);
}

// One channel mask. Its value is widened to 8 bits by repeating its bits (5 bits abcde become
// abcdeabc), so the widest value becomes 255; wider channels keep their top 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  unsigned bits = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m != 0) {
      shift = static_cast<unsigned>(std::countr_zero(m));
      bits = static_cast<unsigned>(std::bit_width(m >> shift));
    }
  }
  std::uint8_t read(std::uint32_t v) const {
    if (bits == 0) {
      return 0;
    }
    const std::uint32_t x = (v & mask) >> shift;
    if (bits >= 8) {
      return static_cast<std::uint8_t>(x >> (bits - 8));
    }
    std::uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += static_cast<int>(bits)) {
      out = (out << bits) | x;
    }
    const unsigned total = (8 + bits - 1) / bits * bits;
    return static_cast<std::uint8_t>(out >> (total - 8));
  }
};

struct BmpInfo {
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  unsigned bpp = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colours_used = 0;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha
  bool core = false;
};

GfxResult<BmpInfo> read_info(std::span<const std::uint8_t> b) {
  if (b.size() < 18) {
    return std::unexpected(bmp_error("file too short for its headers"));
  }
  BmpInfo info;
  info.header_size = u32_at(b, 14);
  const std::uint32_t hs = info.header_size;
  if (hs != 12 && hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124) {
    return std::unexpected(bmp_error(fmt::format("unsupported header size {}", hs)));
  }
  if (b.size() < 14 + std::size_t{hs}) {
    return std::unexpected(bmp_error("file too short for its headers"));
  }
  if (hs == 12) {
    info.core = true;
    info.width = u16_at(b, 18);
    info.height = u16_at(b, 20);
    info.bpp = u16_at(b, 24);
    return info;
  }
  info.width = static_cast<std::int32_t>(u32_at(b, 18));
  info.height = static_cast<std::int32_t>(u32_at(b, 22));
  info.bpp = u16_at(b, 28);
  info.compression = u32_at(b, 30);
  info.colours_used = u32_at(b, 46);
  if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
    // Version 2 and later headers hold the masks; a plain info header is followed by them.
    const unsigned count = (hs >= 56 || info.compression == kBiAlphaBitfields) ? 4 : 3;
    if (b.size() < 54 + std::size_t{count} * 4) {
      return std::unexpected(bmp_error("file too short for its bit fields"));
    }
    for (unsigned i = 0; i < count; ++i) {
      info.masks[i] = u32_at(b, 54 + i * 4);
    }
  }
  return info;
}

// Writes palette indices from a run-length encoded stream; pixels it skips stay transparent.
// False when the data ends before the image is filled: before the end-of-bitmap code and
// before the last row is complete.
bool decode_rle(std::span<const std::uint8_t> data, bool four_bit, const std::uint32_t* palette,
                std::uint32_t w, std::uint32_t h, bool top_down, Surface& out) {
  std::size_t i = 0;
  std::uint64_t x = 0;
  std::uint64_t y = 0;  // rows in file order
  const auto put = [&](unsigned index) {
    if (x < w && y < h) {
      const std::uint64_t row = top_down ? y : h - 1 - y;
      out.pixels[row * w + x] = palette[index];
    }
    ++x;
  };
  const auto filled = [&] { return y >= h || (y + 1 == h && x >= w); };
  while (y < h) {
    if (data.size() - i < 2) {
      return filled();
    }
    const unsigned count = data[i];
    const unsigned value = data[i + 1];
    i += 2;
    if (count > 0) {
      for (unsigned k = 0; k < count && x < w; ++k) {
        put(four_bit ? ((k & 1) ? value & 0x0f : value >> 4) : value);
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // move right and down
      if (data.size() - i < 2) {
        return false;
      }
      x += data[i];
      y += data[i + 1];
      i += 2;
    } else {  // absolute run of `value` indices, padded to a 16-bit boundary
      const std::size_t bytes = four_bit ? (value + 1) / 2 : value;
      const std::size_t span = (bytes + 1) & ~std::size_t{1};
      if (data.size() - i < bytes) {
        return false;
      }
      for (unsigned k = 0; k < value; ++k) {
        const std::uint8_t byte = data[i + (four_bit ? k / 2 : k)];
        put(four_bit ? ((k & 1) ? byte & 0x0f : byte >> 4) : byte);
      }
      i += std::min(span, data.size() - i);
    }
  }
  return true;
}

}  // namespace

GfxResult<Surface> decode_bmp(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
    return std::unexpected(bmp_error("not a BMP file"));
  }
  GfxResult<BmpInfo> parsed = read_info(bytes);
  if (!parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  const BmpInfo& info = *parsed;
  const std::uint32_t pixel_offset = u32_at(bytes, 10);

  const unsigned bpp = info.bpp;
  const std::uint32_t c = info.compression;
  const bool ok_kind =
      (c == kBiRgb && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) ||
      (c == kBiRle8 && bpp == 8) || (c == kBiRle4 && bpp == 4) ||
      ((c == kBiBitfields || c == kBiAlphaBitfields) && (bpp == 16 || bpp == 32));
  if (!ok_kind || (info.core && bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)) {
    return std::unexpected(
        bmp_error(fmt::format("unsupported pixel format: {} bits, compression {}", bpp, c)));
  }
  if (info.width < 0) {
    return std::unexpected(bmp_error("negative width"));
  }
  const bool top_down = info.height < 0;
  const std::int64_t abs_h = top_down ? -info.height : info.height;
  const bool rle = c == kBiRle8 || c == kBiRle4;
  const bool has_alpha = info.masks[3] != 0;
  // Sides beyond 32 bits cannot pass the limits; clamp them for the message.
  const auto w = static_cast<std::uint32_t>(std::min<std::int64_t>(info.width, 0xffffffff));
  const auto h = static_cast<std::uint32_t>(std::min<std::int64_t>(abs_h, 0xffffffff));
  if (auto bad =
          detail::check_decoded_size(GfxErrorKind::BmpDecode, w, h, (rle || has_alpha) ? 4 : 3)) {
    return std::unexpected(*bad);
  }

  // The palette, padded with opaque black for indices past the stored entries.
  std::array<std::uint32_t, 256> palette;
  palette.fill(0xff000000u);
  if (bpp <= 8) {
    const std::size_t entry = info.core ? 3 : 4;
    const std::size_t start =
        14 + std::size_t{info.header_size} + (c == kBiBitfields && info.header_size == 40 ? 12 : 0);
    std::size_t count = info.colours_used != 0 && info.colours_used < (1u << bpp)
                            ? info.colours_used
                            : (std::size_t{1} << bpp);
    count = std::min(count, start < bytes.size() ? (bytes.size() - start) / entry : 0);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = bytes.data() + start + i * entry;
      palette[i] =
          0xff000000u | std::uint32_t{p[2]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]} << 16;
    }
  }

  if (pixel_offset > bytes.size()) {
    return std::unexpected(bmp_error("pixel data lies past the end of the file"));
  }
  const std::span<const std::uint8_t> data = bytes.subspan(pixel_offset);
  if (rle) {
    Surface out = detail::make_transparent_surface(w, h);
    if (!decode_rle(data, c == kBiRle4, palette.data(), w, h, top_down, out)) {
      return std::unexpected(bmp_error("pixel data is truncated"));
    }
    return out;
  }

  const std::uint64_t stride = (std::uint64_t{w} * bpp + 31) / 32 * 4;
  if (data.size() < stride * h) {
    return std::unexpected(bmp_error("pixel data is truncated"));
  }
  std::uint32_t masks[4] = {info.masks[0], info.masks[1], info.masks[2], info.masks[3]};
  if (c == kBiRgb) {
    if (bpp == 16) {
      masks[0] = 0x7c00;
      masks[1] = 0x03e0;
      masks[2] = 0x001f;
    } else {
      masks[0] = 0xff0000;
      masks[1] = 0x00ff00;
      masks[2] = 0x0000ff;
    }
    masks[3] = 0;
  }
  const Channel red(masks[0]);
  const Channel green(masks[1]);
  const Channel blue(masks[2]);
  const Channel alpha(masks[3]);

  Surface out = detail::make_transparent_surface(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    base::pause_for_step();  // a safe point for a decode on a background thread
    if (base::background_stop_asked()) return std::unexpected(bmp_error("decode stopped"));
    const std::uint8_t* src = data.data() + y * stride;
    std::uint32_t* dst = out.pixels.data() + std::size_t{top_down ? y : h - 1 - y} * w;
    switch (bpp) {
      case 1:
      case 4:
      case 8: {
        const unsigned per_byte = 8 / bpp;
        const unsigned mask = (1u << bpp) - 1;
        for (std::uint32_t x = 0; x < w; ++x) {
          const unsigned shift = 8 - bpp * (x % per_byte + 1);
          dst[x] = palette[(src[x / per_byte] >> shift) & mask];
        }
        break;
      }
      case 24:
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint8_t* p = src + std::size_t{x} * 3;
          dst[x] = 0xff000000u | std::uint32_t{p[2]} | std::uint32_t{p[1]} << 8 |
                   std::uint32_t{p[0]} << 16;
        }
        break;
      default: {  // 16 or 32 bits through the masks
        const std::size_t step = bpp / 8;
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::uint8_t* p = src + std::size_t{x} * step;
          const std::uint32_t v = step == 2 ? base::load_le16(p) : base::load_le32(p);
          const std::uint32_t a = alpha.mask ? alpha.read(v) : 255u;
          dst[x] = std::uint32_t{red.read(v)} | std::uint32_t{green.read(v)} << 8 |
                   std::uint32_t{blue.read(v)} << 16 | a << 24;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace mirn::gfx
