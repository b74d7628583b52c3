// The graphics error: what went wrong with a surface, an image file, a texture or a font, with
// the text a player or the log sees.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace mirn::gfx {

// The 13 kinds, in this order.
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

// Each kind fills only its own fields; the others keep their zero values, so two errors of
// the same kind compare by what they say.
struct GfxError {
  GfxErrorKind kind = GfxErrorKind::Io;
  // InvalidDimensions: the size asked for.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // BufferSizeMismatch: byte counts.
  std::uint64_t expected_bytes = 0;
  std::uint64_t got_bytes = 0;
  // PaletteIndexOutOfBounds.
  std::uint64_t index = 0;
  std::uint64_t palette_entries = 0;
  // The decoder's, encoder's, font loader's or I/O layer's own message (the decode and
  // encode kinds, FontLoad and Io).
  std::string detail = {};
  // UnsupportedFormat: the image's name as the caller gave it, "<unknown>" without one.
  std::string name = {};

  static GfxError invalid_dimensions(std::uint32_t width, std::uint32_t height) {
    GfxError e{.kind = GfxErrorKind::InvalidDimensions};
    e.width = width;
    e.height = height;
    return e;
  }
  static GfxError buffer_size_mismatch(std::uint64_t expected, std::uint64_t got) {
    GfxError e{.kind = GfxErrorKind::BufferSizeMismatch};
    e.expected_bytes = expected;
    e.got_bytes = got;
    return e;
  }
  static GfxError missing_palette() { return GfxError{.kind = GfxErrorKind::MissingPalette}; }
  static GfxError palette_index_out_of_bounds(std::uint64_t index, std::uint64_t entries) {
    GfxError e{.kind = GfxErrorKind::PaletteIndexOutOfBounds};
    e.index = index;
    e.palette_entries = entries;
    return e;
  }
  static GfxError unsupported_format(std::string name) {
    GfxError e{.kind = GfxErrorKind::UnsupportedFormat};
    e.name = std::move(name);
    return e;
  }
  // A kind that carries a text: the name for UnsupportedFormat, else the detail.
  static GfxError with_text(GfxErrorKind kind, std::string text) {
    if (kind == GfxErrorKind::UnsupportedFormat) return unsupported_format(std::move(text));
    GfxError e{.kind = kind};
    e.detail = std::move(text);
    return e;
  }
  static GfxError png_decode(std::string d) {
    return with_text(GfxErrorKind::PngDecode, std::move(d));
  }
  static GfxError png_encode(std::string d) {
    return with_text(GfxErrorKind::PngEncode, std::move(d));
  }
  static GfxError jpeg_decode(std::string d) {
    return with_text(GfxErrorKind::JpegDecode, std::move(d));
  }
  static GfxError gif_decode(std::string d) {
    return with_text(GfxErrorKind::GifDecode, std::move(d));
  }
  static GfxError bmp_decode(std::string d) {
    return with_text(GfxErrorKind::BmpDecode, std::move(d));
  }
  static GfxError webp_decode(std::string d) {
    return with_text(GfxErrorKind::WebpDecode, std::move(d));
  }
  static GfxError font_load(std::string d) {
    return with_text(GfxErrorKind::FontLoad, std::move(d));
  }
  static GfxError io(std::string d) { return with_text(GfxErrorKind::Io, std::move(d)); }

  // The display text, e.g. "invalid image dimensions: 2x3".
  std::string message() const;

  bool operator==(const GfxError&) const = default;
};

// The display text; the same as error.message().
inline std::string fmt_gfx_error(const GfxError& error) { return error.message(); }

template <typename T>
using GfxResult = std::expected<T, GfxError>;

}  // namespace mirn::gfx

template <>
struct fmt::formatter<mirn::gfx::GfxError> : fmt::formatter<std::string_view> {
  auto format(const mirn::gfx::GfxError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.message(), ctx);
  }
};
