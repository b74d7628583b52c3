// Making surfaces: filled with one colour, or from RGBA bytes.
#include "mirn/base/bytes.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

Surface surface_new_filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  Surface s;
  s.width = width;
  s.height = height;
  s.pixels.assign(std::size_t{width} * height, colour);
  return s;
}

void copy_surface(Surface& dst, const Surface& src) {
  if (&dst == &src) return;
  dst.width = src.width;
  dst.height = src.height;
  dst.pixels.assign(src.pixels.begin(), src.pixels.end());
}

GfxResult<Surface> surface_from_pixels(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = std::uint64_t{width} * height;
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
  // Bytes R, G, B, A are 0xAABBGGRR read little-endian, whatever the machine's byte order.
  for (std::size_t i = 0; i < n; ++i) {
    s.pixels[i] = base::load_le32(bytes.data() + i * 4);
  }
  return s;
}

}  // namespace mirn::gfx
