// Font-file helpers shared by the parser and the registry. Private to the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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

class FontFile;

// Our table checks alone; the reason when face `index` is unusable.
std::optional<std::string_view> check_face(std::span<const std::uint8_t> bytes, std::uint32_t index,
                                           FaceInfo& info);
// The same over a file, reading only the header, the table directory and the tables checked.
std::optional<std::string_view> check_face(const FontFile& file, std::uint32_t index,
                                           FaceInfo& info);

// Our checks and FreeType's opening of the face; the reason when either fails.
std::optional<std::string_view> probe_face(std::span<const std::uint8_t> bytes,
                                           std::uint32_t index);

// A whole file's bytes, in storage that is not zeroed before the read fills it (font files run
// to tens of megabytes).
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// Reads a whole file, refusing more than `limit` bytes with FontLoad; Io on failure.
GfxResult<FileBytes> read_whole_file(const std::string& path, std::uint64_t limit);

// Parses a font over bytes that `owner` keeps alive (the rule of parse_font_face).
GfxResult<FontRef> parse_font_bytes(std::shared_ptr<const void> owner,
                                    std::span<const std::uint8_t> bytes);

// Parses a font read from `file` on demand, choosing the face as parse_font_bytes does.
// With `give_way`, FreeType's reads fail once it is set, so the open ends early and fails.
GfxResult<FontRef> parse_font_file(std::shared_ptr<const FontFile> file,
                                   const std::atomic<bool>* give_way = nullptr);

}  // namespace mirn::gfx::detail
