// 32-bit software surfaces, rectangles and the graphics error type.
// A pixel is 0xAABBGGRR: in memory the bytes are R, G, B, A.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace mirn::gfx {

struct Surface {
  std::vector<std::uint32_t> pixels;  // row-major, top row first; size == width * height
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

// The graphics error: 13 kinds, in this order. Text kinds carry their message text.
enum class GfxErrorKind : std::uint8_t {
  InvalidDimensions,
  BufferSizeMismatch,
  MissingPalette,
  PaletteIndexOutOfBounds,
  PngDecode,
  PngEncode,
  JpegDecode,
  GifDecode,
  BmpDecode,
  WebpDecode,
  UnsupportedFormat,
  FontLoad,
  Io,
};

struct GfxError {
  GfxErrorKind kind = GfxErrorKind::Io;
  // InvalidDimensions: a = width, b = height. BufferSizeMismatch: a = expected, b = got.
  // PaletteIndexOutOfBounds: a = index, b = palette length.
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  // Decoder, font and I/O messages; the name for UnsupportedFormat.
  std::string text;

  static GfxError invalid_dimensions(std::uint32_t w, std::uint32_t h) {
    return {GfxErrorKind::InvalidDimensions, w, h, {}};
  }
  static GfxError buffer_size_mismatch(std::uint64_t expected, std::uint64_t got) {
    return {GfxErrorKind::BufferSizeMismatch, expected, got, {}};
  }
  static GfxError with_text(GfxErrorKind kind, std::string text) {
    return {kind, 0, 0, std::move(text)};
  }
  bool operator==(const GfxError&) const = default;
};

// The display text of an error, e.g. "invalid image dimensions: 2x3".
std::string fmt_gfx_error(const GfxError& error);

template <typename T>
using GfxResult = std::expected<T, GfxError>;

// A new surface with every pixel set to `colour`.
Surface surface_new_filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour);

// A surface over RGBA bytes as stored; fails on a size that does not fit or a length mismatch.
GfxResult<Surface> surface_from_pixels(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> bytes);

}  // namespace mirn::gfx
