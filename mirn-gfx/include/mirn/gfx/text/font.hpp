// Parsed fonts (FreeType underneath), the cheap font-file check, and the process-wide font
// registry that reads and parses every font file once and shares it among all FontSets: at most
// 16 files and a byte budget of file bytes (16 MiB on a low-memory device, else 32 MiB; a font
// larger than the budget stays alone), evicting fonts nobody else holds first, the least
// recently used among equals. The fallback fonts of fallback.hpp have a cache of their own
// with its own rules over the same parsed-face layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

// One outline command in font units (y up). QuadTo uses (x1, y1) as its control point,
// CubicTo (x1, y1) and (x2, y2); every command ends at (x, y).
enum class OutlineVerb : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };

struct OutlineSegment {
  OutlineVerb verb = OutlineVerb::MoveTo;
  std::int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0, x = 0, y = 0;
  bool operator==(const OutlineSegment&) const = default;
};

struct GlyphBox {
  std::int32_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  bool operator==(const GlyphBox&) const = default;
};

struct GlyphOutline {
  std::vector<OutlineSegment> segments;  // contours in order, each closed by Close
  GlyphBox box;                          // exact bounds of the outline
};

class Font;

namespace detail {
// What a parsed font holds in memory now, for the registry's budget.
std::uint64_t font_held_bytes(const Font& font);
}  // namespace detail

// One face of a font file, immutable once made and safe to share between threads. The metrics
// come from our own reading of its tables, glyphs from the parsed face underneath (the same
// layer the fallback fonts of fallback.hpp use). All metrics are unscaled font units.
class Font {
 public:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The whole file when it is held in memory; empty for a large file read where used.
  std::span<const std::uint8_t> bytes() const;
  std::uint32_t face_index() const;
  std::optional<std::uint16_t> units_per_em() const;  // absent outside 16..16384
  std::int16_t ascender() const;                      // hhea
  std::int16_t descender() const;                     // hhea, usually negative
  std::int16_t line_gap() const;                      // hhea
  std::uint32_t glyph_count() const;
  std::optional<std::uint32_t> glyph_index(char32_t c) const;  // absent when not mapped
  std::optional<std::uint32_t> glyph_advance(std::uint32_t glyph) const;
  std::optional<GlyphOutline> glyph_outline(std::uint32_t glyph) const;  // absent if empty

 private:
  friend std::uint64_t detail::font_held_bytes(const Font& font);
  std::unique_ptr<Impl> impl_;
};

using FontRef = std::shared_ptr<const Font>;

// The reason face `index` of `bytes` is not a usable font, or nothing when it is: "malformed
// font", "unknown magic", "face index is out of bounds", "the head table is missing or
// malformed", "the hhea table is missing or malformed", "the maxp table is missing or
// malformed".
std::optional<std::string_view> check_font_face(std::span<const std::uint8_t> bytes,
                                                std::uint32_t index);

// Parses font bytes (a collection: the first of faces 0..7 that parses). FontLoad on failure.
[[nodiscard]] GfxResult<FontRef> parse_font_face(std::vector<std::uint8_t> bytes);

// Checks a candidate font file by its 12-byte header (small files are parsed too); keeps
// nothing. FontLoad or Io on failure.
[[nodiscard]] GfxResult<void> read_font_file(std::string_view path);

// Files above this size are refused by load_font_file instead of being read. Large files are
// kept open and read where used rather than read whole.
inline constexpr std::uint64_t kMaxFontFileBytes = 64ull << 20;

// The parsed font for a file, read and parsed once while it stays in the registry.
[[nodiscard]] GfxResult<FontRef> load_font_file(std::string_view path);

// Empties the registry (fonts still held elsewhere stay alive). Creates nothing.
void clear_font_registry();

}  // namespace mirn::gfx
