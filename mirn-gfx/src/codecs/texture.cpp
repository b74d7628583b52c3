// Raw texture data and slot thumbnails, both in the handheld's 16-bit colours (PNG output is in
// codec_png.cpp).
#include "mirn/gfx/codecs/texture.hpp"

#include <algorithm>
#include <vector>

#include "mirn/base/bytes.hpp"

namespace mirn::gfx {
namespace {

constexpr std::uint32_t kThumbWidth = 64;
constexpr std::uint32_t kThumbHeight = 48;

// Widens 5 bits to 8 by repeating the top bits at the bottom, so both ends of the range are
// reached: 0 gives 0, 16 gives 128 | 4 = 132, and 31 gives 255.
std::uint32_t expand5(std::uint32_t c) { return (c << 3) | (c >> 2); }

// The RGB of a 16-bit colour, bits 0-4 red, 5-9 green, 10-14 blue, alpha left 0.
std::uint32_t bgr555_rgb(std::uint16_t v) {
  return expand5(v & 0x1f) | expand5((v >> 5) & 0x1f) << 8 | expand5((v >> 10) & 0x1f) << 16;
}

std::uint32_t bytes_per_texel(DtaFormat kind) { return kind == DtaFormat::Bgr555 ? 2 : 1; }

}  // namespace

GfxResult<Surface> decode_dta(std::span<const std::uint8_t> data,
                              std::optional<std::span<const std::uint8_t>> palette,
                              std::uint32_t width, std::uint32_t height, DtaFormat kind) {
  const std::uint64_t texels = std::uint64_t{width} * height;
  const std::uint32_t bpt = bytes_per_texel(kind);
  // The product of two 32-bit sizes fits 64 bits, but doubling it for two-byte texels may not,
  // hence the division test before `need` is computed.
  if (width == 0 || height == 0 || texels > UINT64_MAX / bpt) {
    return std::unexpected(GfxError::invalid_dimensions(width, height));
  }
  const std::uint64_t need = texels * bpt;
  if (data.size() < need) {
    return std::unexpected(GfxError::buffer_size_mismatch(need, data.size()));
  }
  // The data length bounds the texel count, so the surface below is bounded by the input.
  Surface out;
  out.width = width;
  out.height = height;
  // Direct colour needs no palette, and one passed in is ignored. Bit 15 decides between fully
  // opaque and fully transparent.
  if (kind == DtaFormat::Bgr555) {
    out.pixels.resize(texels);
    for (std::size_t i = 0; i < texels; ++i) {
      const std::uint16_t v = base::load_le16(data.data() + i * 2);
      out.pixels[i] = bgr555_rgb(v) | ((v & 0x8000) ? 0xff000000u : 0u);
    }
    return out;
  }
  if (!palette) {
    return std::unexpected(GfxError::missing_palette());
  }
  // Two bytes per colour; an odd last byte is ignored.
  const std::size_t entries = palette->size() / 2;
  out.pixels.resize(texels);
  for (std::size_t i = 0; i < texels; ++i) {
    const std::uint8_t t = data[i];
    std::size_t index = t;
    std::uint32_t alpha = 255;
    // Three alpha bits over five index bits. The end values map exactly to 0 and 255, the others
    // to the middle of their step: a = 3 gives 96 | 16 = 112.
    if (kind == DtaFormat::A3I5) {
      index = t & 0x1f;
      const std::uint32_t a = t >> 5;
      alpha = a == 0 ? 0 : a == 7 ? 255 : (a << 5) | 0x10;
    } else if (kind == DtaFormat::A5I3) {
      // Five alpha bits over three index bits, widened the same way: a = 10 gives 80 | 4 = 84.
      index = t & 0x07;
      const std::uint32_t a = t >> 3;
      alpha = a == 0 ? 0 : a == 31 ? 255 : (a << 3) | 4;
    }
    // Checked per texel, since a short palette is fine as long as the image stays within it. An
    // empty palette fails at the first texel.
    if (index >= entries) {
      return std::unexpected(GfxError::palette_index_out_of_bounds(index, entries));
    }
    const std::uint16_t colour = base::load_le16(palette->data() + index * 2);
    out.pixels[i] = bgr555_rgb(colour) | alpha << 24;
  }
  return out;
}

GfxResult<std::vector<std::uint8_t>> encode_thumbnail_bgr555(const Surface& surface) {
  if (surface.width == 0 || surface.height == 0) {
    return std::unexpected(GfxError::invalid_dimensions(surface.width, surface.height));
  }
  const std::uint64_t count = std::uint64_t{surface.width} * surface.height;
  if (surface.pixels.size() != count) {
    return std::unexpected(GfxError::buffer_size_mismatch(count * 4, surface.pixels.size() * 4));
  }
  Surface reduced;
  const Surface* src = &surface;
  // A surface already at thumbnail size is read in place, without a copy. Otherwise the reduced
  // surface must hold 64 * 48 pixels, because the loop below reads that many.
  if (surface.width != kThumbWidth || surface.height != kThumbHeight) {
    reduced = downscale_thumbnail(surface);
    src = &reduced;
  }
  std::vector<std::uint8_t> out(kThumbnailBytes);
  for (std::size_t i = 0; i < std::size_t{kThumbWidth} * kThumbHeight; ++i) {
    const std::uint32_t p = src->pixels[i];
    const std::uint32_t r = p & 0xff;
    const std::uint32_t g = (p >> 8) & 0xff;
    const std::uint32_t b = (p >> 16) & 0xff;
    // Drops the low three bits of each channel and sets bit 15 whatever the source alpha was. Pure
    // red becomes 0x801f, stored low byte first as 1f 80.
    const std::uint32_t v = 0x8000u | (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3);
    out[i * 2] = static_cast<std::uint8_t>(v & 0xff);
    out[i * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace mirn::gfx
