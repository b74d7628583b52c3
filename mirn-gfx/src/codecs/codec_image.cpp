/*
 * Turns the bytes of an image file into a Surface by choosing one of five decoders. The leading
 * bytes decide first, and the extension of the name counts only when they match no known
 * signature; an error from the chosen decoder is returned as it is, with no second format tried.
 * The size checks here are shared with the decoders, which call them once a header has been read
 * and before they allocate pixels. A separate table gives fixed pixel sizes for certain image
 * names and plays no part in decoding.
 */
#include <fmt/format.h>

#include <array>
#include <cstring>

#include "codec_limits.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/codecs/codec.hpp"

namespace mirn::gfx {
namespace detail {

std::optional<GfxError> check_decoded_size(GfxErrorKind kind, std::uint32_t width,
                                           std::uint32_t height, unsigned bytes_per_pixel) {
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return GfxError::with_text(kind, fmt::format("image size {}x{} exceeds the limit of {}x{}",
                                                 width, height, kMaxImageSide, kMaxImageSide));
  }
  // Exactly the limit still passes: 4096x4096 at 4 bytes is 67,108,864 bytes.
  if (std::uint64_t{width} * height * bytes_per_pixel > kMaxDecoderBytes) {
    return GfxError::with_text(
        kind, fmt::format("decoding {}x{} needs more than the memory limit of {} bytes", width,
                          height, kMaxDecoderBytes));
  }
  // An empty side gives a product of 0 and so gets past both tests above; it is refused here. So
  // is 8192x2730 at 3 bytes, which fits the memory limit with 67,092,480 bytes but has 22,364,160
  // pixels.
  return check_surface_size(width, height);
}

std::optional<GfxError> check_surface_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
      std::uint64_t{width} * height > kMaxImagePixels) {
    return GfxError::invalid_dimensions(width, height);
  }
  return std::nullopt;
}

Surface make_transparent_surface(std::uint32_t width, std::uint32_t height) {
  // Zero also means alpha 0, so pixels a decoder leaves unwritten, such as the GIF screen around
  // its frame, stay clear.
  return surface_new_filled(width, height, 0);
}

}  // namespace detail

namespace {

enum class Format { Png, Jpeg, Gif, Bmp, Webp };

bool starts_with(std::span<const std::uint8_t> b, std::string_view sig) {
  // The length test must come first, as it keeps memcmp inside the span.
  return b.size() >= sig.size() && std::memcmp(b.data(), sig.data(), sig.size()) == 0;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::optional<Format> format_by_signature(std::span<const std::uint8_t> b) {
  static constexpr std::string_view kPng{"\x89PNG\r\n\x1a\n", 8};
  if (starts_with(b, kPng)) {
    return Format::Png;
  }
  // A file of just "BM" still counts as BMP, so the BMP decoder reports it as too short and the
  // name is not consulted.
  if (b.size() < 3) {
    if (b.size() == 2 && starts_with(b, "BM")) {
      return Format::Bmp;
    }
    return std::nullopt;
  }
  if (starts_with(b, "\xff\xd8\xff")) {
    return Format::Jpeg;
  }
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) {
    return Format::Gif;
  }
  if (starts_with(b, "BM")) {
    return Format::Bmp;
  }
  // RIFF is a container for other kinds of data too, so the type at byte 8 must also match; bytes
  // 4 to 7 hold a length and are skipped.
  if (b.size() >= 12 && starts_with(b, "RIFF") && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return Format::Webp;
  }
  return std::nullopt;
}

GfxResult<Format> format_by_extension(std::optional<std::string_view> name) {
  if (!name) {
    return std::unexpected(GfxError::unsupported_format("<unknown>"));
  }
  const auto unsupported = [&] {
    return std::unexpected(GfxError::unsupported_format(std::string(*name)));
  };
  const std::size_t dot = name->rfind('.');
  // Refusing a trailing dot here guarantees that ext has a first character to read below.
  if (dot == std::string_view::npos || dot + 1 == name->size()) {
    return unsupported();
  }
  const std::string_view ext = name->substr(dot + 1);
  // One letter is enough, so jpg, JPEG and jfif all lead to the JPEG decoder.
  if (lower(ext[0]) == 'j') {
    return Format::Jpeg;
  }
  if (equals_ascii_nocase(ext, "bmp")) {
    return Format::Bmp;
  }
  if (equals_ascii_nocase(ext, "gif")) {
    return Format::Gif;
  }
  if (equals_ascii_nocase(ext, "png")) {
    return Format::Png;
  }
  if (equals_ascii_nocase(ext, "webp")) {
    return Format::Webp;
  }
  return unsupported();
}

}  // namespace

GfxResult<Surface> decode_image(std::optional<std::string_view> name,
                                std::span<const std::uint8_t> bytes) {
  // Contents win over the name: PNG bytes named "a.bmp" are decoded as PNG.
  std::optional<Format> format = format_by_signature(bytes);
  if (!format) {
    GfxResult<Format> by_name = format_by_extension(name);
    if (!by_name) {
      return std::unexpected(std::move(by_name.error()));
    }
    format = *by_name;
  }
  switch (*format) {
    case Format::Png:
      return decode_png(bytes);
    case Format::Jpeg:
      return decode_jpeg(bytes);
    case Format::Gif:
      return decode_gif(bytes);
    case Format::Bmp:
      return decode_bmp(bytes);
    case Format::Webp:
      return decode_webp(bytes);
  }
  return std::unexpected(GfxError::unsupported_format("<unknown>"));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> lookup_skin_image_size(
    std::string_view name) {
  struct Entry {
    std::string_view name;
    std::uint32_t w;
    std::uint32_t h;
  };
  // The count must match the rows: too small does not compile, and too large adds an entry with an
  // empty name and size 0x0.
  static constexpr std::array<Entry, 10> kSizes{{
      {"icon", 32, 32},
      {"thumbnail", 100, 75},
      // One screen, or both screens one above the other.
      {"menu_bg", base::kScreenWidth, base::kScreenHeight},
      {"about_bg", base::kScreenWidth, base::kScreenHeight},
      {"skipload_bg", base::kScreenWidth, base::kScreenHeight},
      {"select_bg", base::kScreenWidth, 2 * base::kScreenHeight},
      {"loading_bg", base::kScreenWidth, 2 * base::kScreenHeight},
      {"ingame_tex", 256, 256},
      {"select_tex", 256, 256},
      {"savemenu_tex", 64, 96},
  }};
  for (const Entry& e : kSizes) {
    // The match is exact, so "icon" is found but "Icon" and "icon.png" are not.
    if (e.name == name) {
      return std::pair{e.w, e.h};
    }
  }
  return std::nullopt;
}

}  // namespace mirn::gfx
