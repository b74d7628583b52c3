// Image files to surfaces: format detection by signature or name, the five decoders, and the
// fixed sizes of skin images. Every decoder enforces the same size and memory limits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

// Limits every decoder enforces before allocating from a size a file declares.
inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImagePixels = 16'777'216;   // 4096 x 4096
inline constexpr std::uint64_t kMaxDecoderBytes = 67'108'864;  // 64 MiB

// Decodes an image file. The format comes from the first bytes, or from the name's extension
// when no signature matches; `name` also serves the UnsupportedFormat text.
[[nodiscard]] GfxResult<Surface> decode_image(std::optional<std::string_view> name,
                                              std::span<const std::uint8_t> bytes);

[[nodiscard]] GfxResult<Surface> decode_png(std::span<const std::uint8_t> bytes);
[[nodiscard]] GfxResult<Surface> decode_jpeg(std::span<const std::uint8_t> bytes);
// The first image, drawn on the logical screen; the rest of the screen is transparent.
[[nodiscard]] GfxResult<Surface> decode_gif(std::span<const std::uint8_t> bytes);
[[nodiscard]] GfxResult<Surface> decode_bmp(std::span<const std::uint8_t> bytes);
// The still image, or the first frame of an animation on its canvas.
[[nodiscard]] GfxResult<Surface> decode_webp(std::span<const std::uint8_t> bytes);

// The fixed (width, height) of a named skin or novel-list image; names are case-sensitive.
std::optional<std::pair<std::uint32_t, std::uint32_t>> lookup_skin_image_size(
    std::string_view name);

}  // namespace mirn::gfx
