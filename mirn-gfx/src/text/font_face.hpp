// One face of a font file as FreeType and HarfBuzz see it: the parsed-face layer under both
// process-wide font caches (the registry's Font values and the fallback cache's LoadedFont
// values). It answers glyph queries, character coverage and shaping, and keeps what is costly
// to recompute. Private to the library.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <hb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "font_file.hpp"
#include "mirn/gfx/text/font.hpp"

namespace mirn::gfx::detail {

// An outline's control box in font units (y up).
struct OutlineBox {
  std::int64_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// One glyph's pixel box at one size for shaped rendering and, when it is small enough to keep,
// its full coverage.
struct GlyphCoverage {
  bool inked = false;                                       // false: no outline or an empty box
  std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // pixel bounds, y down
  std::vector<OutlineSegment> segments;  // kept only when `coverage` is not (large glyphs)
  std::vector<std::uint8_t> coverage;    // (max_x - min_x) x (max_y - min_y), or empty
  float k = 0;                           // font units to pixels

  // Glyphs up to this many pixels are kept rendered whole; larger ones are rendered per use,
  // only where they fall on the canvas.
  static constexpr std::int64_t kKeptPixels = 256 * 256;
  bool kept_whole() const { return inked && (max_x - min_x) * (max_y - min_y) <= kKeptPixels; }
};

// What FreeType's allocator works with for one face: the bytes FreeType holds and, while a face
// read from its file opens, the runs its large blocks are cut from. FreeType copies out the tables
// and subroutines such a face needs (a few megabytes for a CJK collection) in that one call, and
// giving fresh pages one by one costs far more than filling them: a run is mapped at once in huge
// pages where the system has them. A run is unmapped when its last block is freed. Used under the
// face's lock, or before the face is shared.
struct FtHeap {
  struct Run {
    unsigned char* base = nullptr;
    std::size_t size = 0, used = 0, live = 0;
  };
  std::atomic<std::uint64_t> bytes{0};  // what FreeType asked for and holds
  std::vector<Run> runs;
  bool opening = false;  // large blocks are cut from runs
  FtHeap() = default;
  ~FtHeap();
  FtHeap(const FtHeap&) = delete;
  FtHeap& operator=(const FtHeap&) = delete;
};

// Immutable once opened and safe to share between threads: every use of the FreeType face takes
// the face's lock. Each face has a FreeType library of its own, so faces never share one across
// threads. A face lies over bytes in memory or over an open file it reads on demand: FreeType
// through a stream, HarfBuzz table by table, each table read once and kept.
class FontFace {
 public:
  // Opens face `index` of `bytes` with FreeType; nullptr when FreeType cannot.
  static std::shared_ptr<FontFace> open(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                        std::uint32_t index);
  // The same over bytes that `owner` keeps alive.
  static std::shared_ptr<FontFace> open(std::shared_ptr<const void> owner,
                                        std::span<const std::uint8_t> bytes, std::uint32_t index);
  // Face `index` of `file`, read where used; nullptr when FreeType cannot open it. With
  // `give_way`, FreeType's reads fail once it is set while the face opens.
  static std::shared_ptr<FontFace> open(std::shared_ptr<const FontFile> file, std::uint32_t index,
                                        const std::atomic<bool>* give_way = nullptr);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  // The whole file when the face lies over memory; empty for a face read from its file.
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint32_t index() const { return index_; }
  // What the face holds now: FreeType's own memory, the tables read for HarfBuzz, and the
  // bytes it lies over when they are in memory.
  std::uint64_t held_bytes() const;

  // The glyph of `c` in the face's selected character map; 0 when unmapped.
  std::uint32_t char_index(char32_t c) const;
  // The unscaled horizontal advance; nothing when FreeType cannot load it.
  std::optional<std::int64_t> advance(std::uint32_t glyph) const;
  // The glyph's unscaled outline, each contour closed by Close, and its control box; false (and
  // `out` empty) when the glyph has no outline.
  bool outline(std::uint32_t glyph, std::vector<OutlineSegment>& out, OutlineBox& box) const;

  // Whether a Unicode character map maps `c` to a glyph other than 0; answers for the Basic
  // Multilingual Plane are remembered.
  bool covers(char32_t c) const;
  // The same answer, looked up every time.
  bool lookup_coverage(char32_t c) const;

  // The HarfBuzz font over the same bytes at a scale of one unit per em unit, made on first use
  // and immutable after; nullptr when HarfBuzz cannot make it. `upem` gets the units per em.
  hb_font_t* harfbuzz(unsigned int& upem) const;

  // Glyph `id`'s box at `sf` pixels per em, kept per face. With `raster`, a glyph small enough
  // to keep is also rendered whole (once); callers ask for that only for glyphs that fall on
  // their canvas.
  std::shared_ptr<const GlyphCoverage> shaped_glyph(std::uint16_t id, float sf, bool raster) const;

 private:
  FontFace(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes,
           std::uint32_t index);
  // Makes the FreeType library, counting its memory; false when it cannot.
  bool init_library();
  // HarfBuzz's table callback over the file: table `tag` of this face, read once and kept.
  static hb_blob_t* reference_table(hb_face_t* face, hb_tag_t tag, void* user);
  hb_blob_t* file_table(hb_tag_t tag) const;
  // FreeType's reads of `file_`.
  static unsigned long stream_read(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                                   unsigned long count);

  std::shared_ptr<const void> owner_;  // keeps `bytes_` alive
  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const FontFile> file_;  // set instead of `bytes_` for a face read on demand
  std::uint32_t index_ = 0;

  // FreeType's allocations go through `memory_`, which counts them in `ft_heap_`.
  FtHeap ft_heap_;
  FT_MemoryRec_ memory_{};
  FT_StreamRec_ stream_{};                       // FreeType's view of `file_`
  const std::atomic<bool>* give_way_ = nullptr;  // set only while the face opens

  // The face's table directory in the file: tag, offset, length.
  struct TableRecord {
    std::uint32_t tag = 0;
    std::uint64_t offset = 0, length = 0;
  };
  std::vector<TableRecord> directory_;
  mutable std::mutex tables_mutex_;  // guards `tables_`; never held while reading the file
  mutable std::unordered_map<std::uint32_t, hb_blob_t*> tables_;
  mutable std::atomic<std::uint64_t> table_bytes_{0};

  mutable std::mutex mutex_;  // guards the face and the glyph coverages
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  // Rendered glyphs by (glyph, size bits); emptied whole when it grows past its bounds.
  mutable std::unordered_map<std::uint64_t, std::shared_ptr<const GlyphCoverage>> coverages_;
  mutable std::size_t coverage_bytes_ = 0;

  // Coverage answers for the BMP: 0 not yet asked, 1 no, 2 yes. Looking a character up in the
  // character maps costs far more than remembering it; an answer never changes once known, so
  // it is read without the lock. Made on the first question.
  mutable std::atomic<std::atomic<std::uint8_t>*> answers_{nullptr};

  mutable std::once_flag hb_once_;
  mutable hb_font_t* hb_font_ = nullptr;
  mutable unsigned int hb_upem_ = 1;
};

// Appends an outline's contours in font units, each closed by Close; false when FreeType cannot
// walk it or it holds nothing. Coordinates saturate at the 32-bit limits.
bool decompose_outline(const FT_Outline* outline, std::vector<OutlineSegment>& out);

}  // namespace mirn::gfx::detail
