// Font-file helpers shared by the parser and the registry. Private to the library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/font.hpp"

namespace mirn::gfx::detail {

// What the table checks learn about a face.
struct FaceInfo {
  std::optional<std::uint16_t> units_per_em;
  std::int16_t ascender = 0;
  std::int16_t descender = 0;
  std::int16_t line_gap = 0;
  std::uint32_t glyph_count = 0;
};

bool is_font_magic(std::uint32_t magic);

// Our table checks alone; the reason when face `index` is unusable.
std::optional<std::string_view> check_face(std::span<const std::uint8_t> bytes, std::uint32_t index,
                                           FaceInfo& info);

// Our checks and FreeType's opening of the face; the reason when either fails.
std::optional<std::string_view> probe_face(std::span<const std::uint8_t> bytes,
                                           std::uint32_t index);

// Reads a whole file, refusing more than `limit` bytes with FontLoad; Io on failure.
GfxResult<std::vector<std::uint8_t>> read_whole_file(const std::string& path, std::uint64_t limit);

}  // namespace mirn::gfx::detail
