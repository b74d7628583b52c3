// Faces read from their file on demand against faces over the whole file's bytes.

#include "../src/text/font_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../src/text/font_face.hpp"
#include "../src/text/font_internal.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/font.hpp"
#include "mirn/test_support/require.hpp"

namespace mirn::gfx {
namespace {

namespace fs = std::filesystem;
using detail::FontFace;
using detail::FontFile;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kArabic = "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
const std::string kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::shared_ptr<FontFace> memory_face(const std::string& path, std::uint32_t index) {
  return FontFace::open(std::make_shared<const std::vector<std::uint8_t>>(slurp(path)), index);
}

std::shared_ptr<FontFace> file_face(const std::string& path, std::uint32_t index) {
  auto file = FontFile::open(path, kMaxFontFileBytes);
  return file ? FontFace::open(*file, index) : nullptr;
}

// Every glyph HarfBuzz gives for `text`: id, cluster, advances and offsets.
using Shaped = std::vector<std::tuple<unsigned, unsigned, int, int, int, int>>;
Shaped shape(const FontFace& face, const std::string& text, bool rtl) {
  unsigned int upem = 0;
  hb_font_t* font = face.harfbuzz(upem);
  if (!font) return {};
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_shape(font, buffer, nullptr, 0);
  unsigned int n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
  Shaped out;
  for (unsigned int i = 0; i < n; ++i) {
    out.emplace_back(info[i].codepoint, info[i].cluster, pos[i].x_advance, pos[i].y_advance,
                     pos[i].x_offset, pos[i].y_offset);
  }
  hb_buffer_destroy(buffer);
  out.emplace_back(upem, 0, 0, 0, 0, 0);
  return out;
}

TEST(FontFile, FaceReadOnDemandAnswersAsTheWholeBytes) {
  struct Case {
    const std::string& path;
    std::uint32_t index;
    std::u32string text;
    bool rtl;
  };
  const Case cases[] = {
      {kDejaVu, 0, U"Hello, w\u00f6rld! fi ffi \u0416\u03a9", false},
      {kArabic, 0, U"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
       true},
      {kCjk, 0, U"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3001\u30ab\u30bf\u30ab\u30ca",
       false},
      {kCjk, 1, U"\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8 Latin", false},
  };
  for (const Case& c : cases) {
    MIRN_REQUIRE(fs::exists(c.path), "test fonts");
    SCOPED_TRACE(c.path + " face " + std::to_string(c.index));
    const auto memory = memory_face(c.path, c.index);
    const auto file = file_face(c.path, c.index);
    ASSERT_TRUE(memory && file);
    EXPECT_TRUE(file->bytes().empty());

    std::string text;
    std::vector<std::uint32_t> glyphs;
    for (std::uint32_t g = 0; g < 64; ++g) glyphs.push_back(g);
    for (const char32_t ch : c.text) {
      base::append_utf8(text, ch);
      EXPECT_EQ(file->char_index(ch), memory->char_index(ch));
      EXPECT_EQ(file->covers(ch), memory->covers(ch));
      glyphs.push_back(memory->char_index(ch));
    }
    for (const std::uint32_t g : glyphs) {
      EXPECT_EQ(file->advance(g), memory->advance(g)) << g;
      std::vector<OutlineSegment> a, b;
      detail::OutlineBox box_a, box_b;
      EXPECT_EQ(file->outline(g, a, box_a), memory->outline(g, b, box_b)) << g;
      EXPECT_EQ(a, b) << g;
      EXPECT_EQ(std::tie(box_a.x_min, box_a.y_min, box_a.x_max, box_a.y_max),
                std::tie(box_b.x_min, box_b.y_min, box_b.x_max, box_b.y_max))
          << g;
    }
    const Shaped shaped = shape(*memory, text, c.rtl);
    EXPECT_GT(shaped.size(), 1u);
    EXPECT_EQ(shape(*file, text, c.rtl), shaped);
    // The face holds far less than the file: a few tables, never the glyph data.
    EXPECT_LT(file->held_bytes(), fs::file_size(c.path) / 2);
  }
}

TEST(FontFile, FontReadOnDemandParsesAsTheWholeBytes) {
  MIRN_REQUIRE(fs::exists(kCjk) && fs::exists(kDejaVu), "test fonts");
  for (const std::string& path : {kDejaVu, kCjk}) {
    SCOPED_TRACE(path);
    const auto whole = parse_font_face(slurp(path));
    auto file = FontFile::open(path, kMaxFontFileBytes);
    ASSERT_TRUE(whole && file);
    const auto read = detail::parse_font_file(*file);
    ASSERT_TRUE(read);
    const Font& a = **read;
    const Font& b = **whole;
    EXPECT_EQ(a.face_index(), b.face_index());
    EXPECT_EQ(a.units_per_em(), b.units_per_em());
    EXPECT_EQ(std::tuple(a.ascender(), a.descender(), a.line_gap(), a.glyph_count()),
              std::tuple(b.ascender(), b.descender(), b.line_gap(), b.glyph_count()));
    for (const char32_t ch : {U'A', U'\u3042', U'\u65e5', U'\u20ac'}) {
      const auto g = b.glyph_index(ch);
      EXPECT_EQ(a.glyph_index(ch), g);
      if (!g) continue;
      EXPECT_EQ(a.glyph_advance(*g), b.glyph_advance(*g));
      const auto oa = a.glyph_outline(*g);
      const auto ob = b.glyph_outline(*g);
      ASSERT_EQ(oa.has_value(), ob.has_value());
      if (oa) {
        EXPECT_EQ(oa->segments, ob->segments);
        EXPECT_EQ(oa->box, ob->box);
      }
    }
  }
}

// Threads sharing one fresh face read its glyphs and tables at once, and all get what a face
// over the whole bytes gives.
TEST(FontFile, ThreadsShareAFaceReadOnDemand) {
  MIRN_REQUIRE(fs::exists(kCjk), "test fonts");
  const std::string text = "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 text";
  const auto memory = memory_face(kCjk, 0);
  const auto file = file_face(kCjk, 0);
  ASSERT_TRUE(memory && file);
  const Shaped want = shape(*memory, text, false);
  std::vector<OutlineSegment> want_outline;
  detail::OutlineBox box;
  ASSERT_TRUE(memory->outline(std::get<0>(want[0]), want_outline, box));
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        std::vector<OutlineSegment> outline;
        detail::OutlineBox b;
        const bool same = shape(*file, text, false) == want &&
                          file->outline(std::get<0>(want[0]), outline, b) &&
                          outline == want_outline && file->covers(U'\u65e5');
        good[t] += same ? 1 : 0;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const int g : good) EXPECT_EQ(g, 5);
}

// A file cut short or emptied after its face was opened: glyphs and tables that are no longer
// there are missing, and opening the file anew fails, without a crash.
TEST(FontFile, FileCutShortAfterOpeningGivesMissingGlyphs) {
  MIRN_REQUIRE(fs::exists(kCjk), "test fonts");
  const fs::path dir = fs::path(MIRN_BUILD_DIR) / "font_file_test_tmp";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path copy = dir / "cjk.ttc";
  for (const std::uintmax_t cut :
       {std::uintmax_t{0}, std::uintmax_t{100}, std::uintmax_t{1} << 16, std::uintmax_t{1} << 20}) {
    SCOPED_TRACE(cut);
    fs::copy_file(kCjk, copy, fs::copy_options::overwrite_existing);
    auto file = FontFile::open(copy.string(), kMaxFontFileBytes);
    ASSERT_TRUE(file);
    const auto parsed = detail::parse_font_file(*file);
    ASSERT_TRUE(parsed);
    const Font& font = **parsed;
    const auto kanji = font.glyph_index(U'\u6f22');
    ASSERT_TRUE(kanji);
    ASSERT_TRUE(font.glyph_outline(*kanji));
    const auto face = FontFace::open(*file, 0);
    ASSERT_TRUE(face);

    fs::resize_file(copy, cut);
    const auto other = font.glyph_index(U'\u5b57');
    ASSERT_TRUE(other);
    EXPECT_FALSE(font.glyph_outline(*other));
    std::vector<OutlineSegment> segs;
    detail::OutlineBox box;
    EXPECT_FALSE(face->outline(*kanji, segs, box));
    EXPECT_TRUE(segs.empty());
    (void)font.glyph_advance(*kanji);                // kept in memory or missing: either is fine
    (void)shape(*face, "\u6f22\u5b57 text", false);  // tables that are gone are empty
    std::vector<std::uint8_t> four(4);
    EXPECT_FALSE(file.value()->read(cut, four));
    auto again = FontFile::open(copy.string(), kMaxFontFileBytes);
    ASSERT_TRUE(again);
    EXPECT_FALSE(detail::parse_font_file(*again));
  }
  fs::remove_all(dir);
}

// A face whose open is told to give way fails, whether told before the open or found told after
// it; untold, the same open succeeds.
TEST(FontFile, OpenToldToGiveWayFails) {
  MIRN_REQUIRE(fs::exists(kCjk) && fs::exists(kDejaVu), "test fonts");
  for (const std::string& path : {kDejaVu, kCjk}) {
    SCOPED_TRACE(path);
    auto file = FontFile::open(path, kMaxFontFileBytes);
    ASSERT_TRUE(file);
    std::atomic<bool> give_way{false};
    EXPECT_TRUE(FontFace::open(*file, 0, &give_way));
    EXPECT_TRUE(detail::parse_font_file(*file, &give_way));
    give_way = true;
    EXPECT_FALSE(FontFace::open(*file, 0, &give_way));
    EXPECT_FALSE(detail::parse_font_file(*file, &give_way));
    EXPECT_TRUE(FontFace::open(*file, 0));
  }
}

// The lines of this process's memory map: mappings left behind show as more lines.
std::size_t mapping_count() {
  std::ifstream in("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Opening a face read from its file maps the memory FreeType copies the file's tables into in
// large runs; closing the face, or failing to open it, gives every run back.
TEST(FontFile, OpeningAndClosingFacesLeavesNoMemoryMapped) {
  MIRN_REQUIRE(fs::exists(kCjk), "test fonts");
  const fs::path dir = fs::path(MIRN_BUILD_DIR) / "font_file_maps_tmp";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path copy = dir / "cjk.ttc";
  fs::copy_file(kCjk, copy, fs::copy_options::overwrite_existing);
  const std::uintmax_t size = fs::file_size(copy);
  const auto open_and_draw = [&] {
    const auto face = file_face(copy.string(), 0);
    ASSERT_TRUE(face);
    EXPECT_GT(face->held_bytes(), 1u << 20);
    std::vector<OutlineSegment> segs;
    detail::OutlineBox box;
    EXPECT_TRUE(face->outline(face->char_index(U'\u6f22'), segs, box));
  };
  open_and_draw();  // what the process keeps after a first use is there from now on
  const std::size_t before = mapping_count();
  for (int i = 0; i < 4; ++i) open_and_draw();
  EXPECT_EQ(mapping_count(), before);
  // Cut short before opening, in the glyph data or in the tables after it: FreeType fails or
  // opens what is there; either way nothing stays mapped.
  for (const std::uintmax_t cut : {std::uintmax_t{1} << 20, size - (1u << 20)}) {
    SCOPED_TRACE(cut);
    fs::resize_file(copy, cut);
    (void)file_face(copy.string(), 0);
    fs::copy_file(kCjk, copy, fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(mapping_count(), before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mirn::gfx
