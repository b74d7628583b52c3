/*
 * Turns graphics errors into readable messages and creates surfaces, either filled with one colour
 * or built from raw RGBA bytes. The byte route checks the dimensions first and the buffer length
 * second, and returns an error before any pixels are allocated.
 */
#include <fmt/format.h>

#include <cstring>

#include "mirn/gfx/surface.hpp"

namespace mirn::gfx {

// The numeric fields change meaning with the kind: a and b hold width and height, expected and
// actual bytes, or index and palette size.
std::string fmt_gfx_error(const GfxError& e) {
  switch (e.kind) {
    case GfxErrorKind::InvalidDimensions:
      return fmt::format("invalid image dimensions: {}x{}", e.a, e.b);
    case GfxErrorKind::BufferSizeMismatch:
      return fmt::format("buffer size mismatch: expected {} bytes, got {}", e.a, e.b);
    case GfxErrorKind::MissingPalette:
      return "missing palette data for indexed .dta format";
    case GfxErrorKind::PaletteIndexOutOfBounds:
      return fmt::format("palette index {} out of bounds (palette has {} entries)", e.a, e.b);
    case GfxErrorKind::PngDecode:
      return fmt::format("failed to decode PNG: {}", e.text);
    case GfxErrorKind::PngEncode:
      return fmt::format("failed to encode PNG: {}", e.text);
    case GfxErrorKind::JpegDecode:
      return fmt::format("failed to decode JPEG: {}", e.text);
    case GfxErrorKind::GifDecode:
      return fmt::format("failed to decode GIF: {}", e.text);
    case GfxErrorKind::BmpDecode:
      return fmt::format("failed to decode BMP: {}", e.text);
    case GfxErrorKind::WebpDecode:
      return fmt::format("failed to decode WebP: {}", e.text);
    case GfxErrorKind::UnsupportedFormat:
      return fmt::format("unsupported image format: {}", e.text);
    case GfxErrorKind::FontLoad:
      return fmt::format("failed to load font: {}", e.text);
    case GfxErrorKind::Io:
      return fmt::format("I/O error: {}", e.text);
  }
  // Reached only when kind holds a value outside the cases above.
  return "unknown graphics error";
}

Surface surface_new_filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  Surface s;
  s.width = width;
  s.height = height;
  // Widening width first keeps the product from wrapping at 32 bits where size_t is 64 bits, as
  // 65536 x 65536 would.
  s.pixels.assign(std::size_t{width} * height, colour);
  return s;
}

GfxResult<Surface> surface_from_pixels(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = std::uint64_t{width} * height;
  // Keeps n * 4 below 2^64, so the byte count compared next cannot wrap; n itself fits, being a
  // product of two 32-bit values.
  if (n > (std::uint64_t{1} << 62) - 1) {
    return std::unexpected(GfxError::invalid_dimensions(width, height));
  }
  if (bytes.size() != n * 4) {
    return std::unexpected(GfxError::buffer_size_mismatch(n * 4, bytes.size()));
  }
  Surface s;
  s.width = width;
  s.height = height;
  s.pixels.resize(n);
  // Bytes R, G, B, A become 0xAABBGGRR; assemble explicitly so the result is endian-free.
  for (std::size_t i = 0; i < n; ++i) {
    // For example, the bytes 11 22 33 FF in hex become 0xFF332211.
    const std::uint8_t* p = bytes.data() + i * 4;
    s.pixels[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                  std::uint32_t{p[3]} << 24;
  }
  return s;
}

}  // namespace mirn::gfx
