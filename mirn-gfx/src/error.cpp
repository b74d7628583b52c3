/*
 * Turns a graphics error into one line of text: the kind picks the wording, and each case reads
 * just the fields that belong to that kind, such as the two sizes for a buffer mismatch or
 * `detail` for a failed decode, so whoever builds an error has to fill the fields its kind prints.
 */
#include "mirn/gfx/error.hpp"

namespace mirn::gfx {

std::string GfxError::message() const {
  switch (kind) {
    case GfxErrorKind::InvalidDimensions:
      return fmt::format("invalid image dimensions: {}x{}", width, height);
    case GfxErrorKind::BufferSizeMismatch:
      return fmt::format("buffer size mismatch: expected {} bytes, got {}", expected_bytes,
                         got_bytes);
    case GfxErrorKind::MissingPalette:
      return "missing palette data for indexed .dta format";
    case GfxErrorKind::PaletteIndexOutOfBounds:
      return fmt::format("palette index {} out of bounds (palette has {} entries)", index,
                         palette_entries);
    case GfxErrorKind::PngDecode:
      return fmt::format("failed to decode PNG: {}", detail);
    case GfxErrorKind::PngEncode:
      return fmt::format("failed to encode PNG: {}", detail);
    case GfxErrorKind::JpegDecode:
      return fmt::format("failed to decode JPEG: {}", detail);
    case GfxErrorKind::GifDecode:
      return fmt::format("failed to decode GIF: {}", detail);
    case GfxErrorKind::BmpDecode:
      return fmt::format("failed to decode BMP: {}", detail);
    case GfxErrorKind::WebpDecode:
      return fmt::format("failed to decode WebP: {}", detail);
    case GfxErrorKind::UnsupportedFormat:
      return fmt::format("unsupported image format: {}", name);
    case GfxErrorKind::FontLoad:
      return fmt::format("failed to load font: {}", detail);
    case GfxErrorKind::Io:
      return fmt::format("I/O error: {}", detail);
  }
  // Reached when `kind` holds a value the switch does not list. A new kind needs its own case
  // above, or its message ends up here without any detail.
  return "unknown graphics error";
}

}  // namespace mirn::gfx
