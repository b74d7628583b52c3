// Making surfaces (filled with one colour, or from RGBA bytes) and copying them.
#include <cstring>

#include "mirn/base/bytes.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

// Builds surfaces as width, height and a row-major vector of 32-bit pixels, and copies one into
// another either whole or only across the rows that differ. The partial copy needs both surfaces
// to have equal sizes and reports when they do not, so that a caller can fall back to the whole
// copy.
Surface surface_new_filled(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
  Surface s;
  s.width = width;
  s.height = height;
  s.pixels.assign(std::size_t{width} * height, colour);
  return s;
}

void copy_surface(Surface& dst, const Surface& src) {
  // Assigning a vector from its own iterators is undefined, so a self-copy must stop here.
  if (&dst == &src) return;
  dst.width = src.width;
  dst.height = src.height;
  dst.pixels.assign(src.pixels.begin(), src.pixels.end());
}

std::optional<base::RowSpan> copy_differing_rows(Surface& dst, const Surface& src) {
  const std::size_t width = src.width;
  // On a size mismatch dst is left untouched; nullopt is distinct from the empty span returned for
  // equal pictures.
  if (dst.width != src.width || dst.height != src.height ||
      src.pixels.size() != width * src.height || dst.pixels.size() != src.pixels.size()) {
    return std::nullopt;
  }
  const std::size_t row_bytes = width * 4;
  const std::uint32_t* from = src.pixels.data();
  std::uint32_t* to = dst.pixels.data();
  const auto differs = [&](std::uint32_t row) {
    return std::memcmp(to + row * width, from + row * width, row_bytes) != 0;
  };
  std::uint32_t first = 0;
  while (first < src.height && !differs(first)) ++first;
  if (first == src.height) return base::RowSpan{};
  // The span is half-open and runs from the first to the last differing row, equal rows between
  // included: if rows 2 and 5 differ, it is {2, 6} and four rows are copied.
  std::uint32_t last = src.height;
  while (last - 1 > first && !differs(last - 1)) --last;
  std::memcpy(to + first * width, from + first * width, (last - first) * row_bytes);
  return base::RowSpan{first, last};
}

GfxResult<Surface> surface_from_pixels(std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> bytes) {
  const std::uint64_t n = std::uint64_t{width} * height;
  // Keeps n * 4 below from wrapping in 64 bits.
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
