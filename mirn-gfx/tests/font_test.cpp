/*
 * Checks fonts as callers see them: metrics and outlines, the table checks and their messages, the
 * reading of files, and the registry that shares loaded fonts. Bytes handed to parse_font_face are
 * parsed directly, while load_font_file goes through the registry and may return a font loaded
 * before. Most broken inputs are small byte arrays or patched copies of a tiny fixture, written to
 * a folder of the test's own where a file is needed. The registry belongs to the whole process, so
 * tests that count its entries or weigh its bytes clear it first.
 */
#include "mirn/gfx/text/font.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "../src/text/font_caches.hpp"
#include "mirn/base/background_thread.hpp"
#include "mirn/test_support/require.hpp"

namespace mirn::gfx {
namespace {

namespace fs = std::filesystem;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kFreeSans = "/usr/share/fonts/opentype/freefont/FreeSans.otf";
const char* const kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const std::string kTiny = std::string(MIRN_FIXTURES) + "/tiny.ttf";

// A missing file gives an empty vector, which then shows up as a parse failure.
std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Old content is replaced, and the stream closes on return, so a load that follows sees the full
// size.
void spit(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test under the build tree.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::path(MIRN_BUILD_DIR) / "font_test_tmp" / name) {
    // Removes what an interrupted run left behind. Each test needs a name of its own, or tests
    // running at once would delete each other's files.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // Runs after a failed ASSERT too, since that only returns from the test body.
  ~TempDir() { fs::remove_all(path); }
};

// Writes the highest byte first, as font files store numbers: 0x00010000 becomes 00 01 00 00. The
// caller makes sure that four bytes are there from the given position.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// A collection of two faces: face 0 a table directory without tables, face 1 the given
// font moved behind it (its table offsets shifted).
std::vector<std::uint8_t> collection_with_bad_first_face(const std::vector<std::uint8_t>& font) {
  const std::size_t shift = 32;  // 20-byte header with two offsets + 12-byte empty directory
  // The zero fill matters: it supplies the table count of 0 for face 0, so only its version has to
  // be written below.
  std::vector<std::uint8_t> out(shift + font.size(), 0);
  std::copy(font.begin(), font.end(), out.begin() + shift);
  std::memcpy(out.data(), "ttcf", 4);
  put32(out, 4, 0x00010000);
  // The number of faces, followed by where each one starts: 20 for face 0, right behind the
  // header, and 32 for face 1.
  put32(out, 8, 2);
  put32(out, 12, 20);
  put32(out, 16, shift);
  put32(out, 20, 0x00010000);  // face 0: no tables
  // The table count sits in bytes 4 and 5 of the font, high byte first.
  const std::size_t tables = std::size_t{font[4]} << 8 | font[5];
  for (std::size_t i = 0; i < tables; ++i) {
    // A face has 12 bytes of header, then 16 bytes per table record with the offset at byte 8 of
    // the record. The first one is therefore at 32 + 12 + 8 = 52.
    const std::size_t rec = shift + 12 + i * 16 + 8;
    const std::uint32_t off = std::uint32_t{out[rec]} << 24 | std::uint32_t{out[rec + 1]} << 16 |
                              std::uint32_t{out[rec + 2]} << 8 | out[rec + 3];
    // Offsets count from the start of the whole file, not of the face, so a table once at 300 is
    // now at 332. Left alone, they would point 32 bytes too early.
    put32(out, rec, off + static_cast<std::uint32_t>(shift));
  }
  return out;
}

// ---- Real fonts ----

TEST(Font, RealFontsParseWithTheirMetrics) {
  // One font's expected figures; the box is in font units and belongs to the glyph of the given
  // character.
  struct Case {
    const char* path;
    std::uint16_t upem;
    std::int16_t asc, desc, gap;
    std::uint32_t glyphs;
    char32_t ch;
    std::uint32_t gid, advance;
    GlyphBox box;
    bool cubic;
  };
  // Figures from tools/gfx_make_font_fixtures.py (fontTools).
  const Case cases[] = {
      {kDejaVu, 2048, 1901, -483, 0, 6253, U'A', 36, 1401, {16, 0, 1384, 1493}, false},
      {kFreeSans, 1000, 900, -200, 100, 6272, U'A', 34, 666, {15, 0, 651, 729}, true},
      {kNotoCjk, 1000, 1160, -288, 0, 65535, U'\u4e00', 9481, 1000, {44, 349, 960, 431}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto font = load_font_file(c.path);
    ASSERT_TRUE(font) << fmt_gfx_error(font.error());
    const Font& f = **font;
    EXPECT_EQ(f.face_index(), 0u);
    EXPECT_EQ(f.units_per_em(), c.upem);
    EXPECT_EQ(f.ascender(), c.asc);
    EXPECT_EQ(f.descender(), c.desc);
    EXPECT_EQ(f.line_gap(), c.gap);
    EXPECT_EQ(f.glyph_count(), c.glyphs);
    // An absent glyph fails this as well, because an empty optional never equals a number.
    EXPECT_EQ(f.glyph_index(c.ch), c.gid);
    EXPECT_EQ(f.glyph_advance(c.gid), c.advance);
    auto outline = f.glyph_outline(c.gid);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->box, c.box);
    ASSERT_FALSE(outline->segments.empty());
    EXPECT_EQ(outline->segments.front().verb, OutlineVerb::MoveTo);
    EXPECT_EQ(outline->segments.back().verb, OutlineVerb::Close);
    // Curves: quadratic in TrueType outlines, cubic in CFF ones.
    const auto round = f.glyph_outline(f.glyph_index(U'O').value_or(0));
    // An O is used because it has curves, while the strokes of an A can be all straight and would
    // show neither kind.
    ASSERT_TRUE(round);
    bool quad = false, cubic = false;
    for (const auto& s : round->segments) {
      quad |= s.verb == OutlineVerb::QuadTo;
      cubic |= s.verb == OutlineVerb::CubicTo;
    }
    // Exactly one kind of curve may appear, so a conversion from one to the other would be
    // noticed.
    EXPECT_EQ(cubic, c.cubic);
    EXPECT_EQ(quad, !c.cubic);
    // The last private-use character stands for one that the font does not map.
    EXPECT_FALSE(f.glyph_index(U'\U0010FFFD'));
    // Ids start at 0, so the count is the first invalid one: DejaVu Sans has 6253 glyphs and its
    // last id is 6252.
    EXPECT_FALSE(f.glyph_advance(f.glyph_count()));
    const auto space = f.glyph_index(U' ');
    ASSERT_TRUE(space);
    // A space has an id but yields no outline at all, rather than one with an empty list of
    // segments.
    EXPECT_FALSE(f.glyph_outline(*space));  // nothing to draw
    EXPECT_TRUE(read_font_file(c.path));
  }
}

TEST(Font, TinyFixtureOutlineAndSpace) {
  auto font = parse_font_face(slurp(kTiny));
  ASSERT_TRUE(font) << fmt_gfx_error(font.error());
  const Font& f = **font;
  EXPECT_EQ(f.units_per_em(), 1000);
  EXPECT_EQ(f.ascender(), 800);
  EXPECT_EQ(f.descender(), -200);
  EXPECT_EQ(f.line_gap(), 50);
  // Stops the test on failure, since the lines below take 1 as the id of the glyph.
  ASSERT_EQ(f.glyph_index(U'A'), 1u);
  EXPECT_EQ(f.glyph_advance(1), 600u);
  auto o = f.glyph_outline(1);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->box, (GlyphBox{100, 0, 500, 500}));
  std::size_t lines = 0;
  for (const auto& s : o->segments) lines += s.verb == OutlineVerb::LineTo;
  // A lower bound, because the last edge of a contour can be left to Close without a LineTo.
  EXPECT_GE(lines, 3u);
  EXPECT_FALSE(f.glyph_outline(0));    // .notdef is empty here
  EXPECT_TRUE(read_font_file(kTiny));  // small: parsed whole
}

TEST(Font, SharedAcrossThreads) {
  auto font = load_font_file(kDejaVu);
  ASSERT_TRUE(font);
  FontRef f = *font;
  std::vector<std::thread> threads;
  // Each thread writes only to its own element, so no lock is needed, and the main thread reads
  // them after the joins.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (char32_t c = U'A'; c <= U'Z'; ++c) {
        auto g = f->glyph_index(c);
        // Adds 1 only when id, advance and outline are all there, which makes 26 for the letters A
        // to Z.
        ok[t] += g && f->glyph_advance(*g) && f->glyph_outline(*g);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 26);
}

// ---- The table checks and parse_font_face ----

TEST(FontCheck, Reasons) {
  auto tiny = slurp(kTiny);
  // The table is renamed and not cut out, so the count, the other records and the offsets stay
  // right and only the search for this one table fails.
  auto without = [&](const char* table) {
    auto b = tiny;
    const std::size_t n = std::size_t{b[4]} << 8 | b[5];
    for (std::size_t i = 0; i < n; ++i) {
      if (std::memcmp(&b[12 + i * 16], table, 4) == 0) std::memcpy(&b[12 + i * 16], "xxxx", 4);
    }
    return b;
  };
  std::vector<std::uint8_t> dir_cut = tiny;
  // 28 bytes hold the header and a single record, while the table count in the header is
  // unchanged.
  dir_cut.resize(12 + 16);  // claims more table records than there are
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t index;
    std::optional<std::string_view> reason;
  };
  // An empty reason means that the face passes. The two short collections hold the same bytes,
  // which declare one face but end two bytes into its offset: asking for face 1 fails on the
  // count, asking for face 0 on the missing offset. A plain font has face 0 only. The twelve-byte
  // font has a complete header with no tables, so it fails at the head table.
  const Case cases[] = {
      {tiny, 0, std::nullopt},
      {{0, 1, 0}, 0, "malformed font"},
      {{'w', 'O', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0}, 0, "unknown magic"},
      {tiny, 1, "face index is out of bounds"},
      {{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}, 1, "face index is out of bounds"},
      {{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0}, 0, "malformed font"},
      {dir_cut, 0, "malformed font"},
      {{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "the head table is missing or malformed"},
      {without("head"), 0, "the head table is missing or malformed"},
      {without("hhea"), 0, "the hhea table is missing or malformed"},
      {without("maxp"), 0, "the maxp table is missing or malformed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_font_face(c.bytes, c.index), c.reason) << c.reason.value_or("ok");
  }
}

TEST(FontCheck, ParseFontFaceErrors) {
  // The table check names the missing table for these same bytes, but parsing reports only the
  // general message.
  auto bad = parse_font_face({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_gfx_error(bad.error()), "failed to load font: invalid TrueType/OpenType font");
  auto empty = parse_font_face({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().detail, "invalid TrueType/OpenType font");
  // Declares nine faces and ends before the first offset. A collection gets a message of its own.
  auto ttc = parse_font_face({'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 9});
  ASSERT_FALSE(ttc);
  EXPECT_EQ(ttc.error().detail, "invalid TrueType collection");
  // Face 0 does not parse, face 1 does: face 1 is taken.
  auto coll = parse_font_face(collection_with_bad_first_face(slurp(kTiny)));
  ASSERT_TRUE(coll) << fmt_gfx_error(coll.error());
  EXPECT_EQ((*coll)->face_index(), 1u);
  // The advance is read through the moved offsets, so 600 shows that the right tables were used.
  EXPECT_EQ((*coll)->glyph_advance(1), 600u);
}

// ---- read_font_file ----

TEST(ReadFontFile, Cases) {
  TempDir dir("read");
  auto file = [&](const char* name, std::vector<std::uint8_t> bytes) {
    spit(dir.path / name, bytes);
    return (dir.path / name).string();
  };
  // One byte short of the 12-byte header; the next file has exactly 12 and gets as far as the
  // table check.
  const std::string eleven = file("eleven.ttf", std::vector<std::uint8_t>(11, 0));
  const std::string twelve = file("twelve.ttf", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Longer than twelve bytes, so it is refused for its first four bytes and not for its size.
  const std::string woff = file("font.woff", {'w', 'O', 'F', 'F', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  // 70000 bytes is above the 64 KiB (65536) from which only the header is judged.
  std::vector<std::uint8_t> big(70000, 0);
  // Turns the first four bytes into 00 01 00 00, a valid TrueType version.
  big[1] = 1;
  big[4] = 0xff;  // 65280 table records: far more than the file holds
  const std::string damaged = file("damaged.ttf", big);
  const std::string missing = (dir.path / "missing.ttf").string();

  EXPECT_TRUE(read_font_file(kTiny));
  auto e = read_font_file(eleven);
  ASSERT_FALSE(e);
  EXPECT_EQ(fmt_gfx_error(e.error()),
            "failed to load font: font file too small (11 bytes): " + eleven);
  e = read_font_file(twelve);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().detail,
            "invalid font " + twelve + ": the head table is missing or malformed");
  e = read_font_file(woff);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().detail, "unrecognized SFNT/TTC font header: " + woff);
  EXPECT_TRUE(read_font_file(damaged));  // 64 KiB or more: judged by the header
  // Loading parses the tables, so it refuses the file that reading has just accepted.
  auto l = load_font_file(damaged);
  ASSERT_FALSE(l);
  EXPECT_EQ(fmt_gfx_error(l.error()), "failed to load font: invalid TrueType/OpenType font");
  e = read_font_file(missing);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, GfxErrorKind::Io);
  EXPECT_EQ(fmt_gfx_error(e.error()), "I/O error: No such file or directory");
  EXPECT_EQ(read_font_file(dir.path.string()).error().kind, GfxErrorKind::Io);  // a folder
  // The explicit length keeps the zero byte in the path. Passed on as a C string it would be cut
  // to "a" and could name another file.
  EXPECT_EQ(read_font_file(std::string_view("a\0b", 3)).error().kind, GfxErrorKind::Io);
  EXPECT_EQ(load_font_file(std::string_view("a\0b", 3)).error().kind, GfxErrorKind::Io);
  EXPECT_EQ(load_font_file(missing).error().kind, GfxErrorKind::Io);
}

// ---- The registry ----

TEST(FontRegistry, ClearBeforeFirstUseCreatesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, registry untouched
  // The child process exits with 0 only if there are no statistics, meaning that clearing did not
  // create the registry. The parent's registry is not touched.
  EXPECT_EXIT(
      {
        clear_font_registry();
        std::exit(detail::font_registry_stats() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(FontRegistry, SymlinkLoadedOnceAndRewrittenFileReloaded) {
  clear_font_registry();
  TempDir dir("link");
  const fs::path real = dir.path / "tiny.ttf";
  fs::copy_file(kTiny, real);
  fs::create_symlink(real, dir.path / "link.ttf");
  // Three spellings of one file, the last with a "." in the middle, must lead to one font object
  // and one entry.
  auto a = load_font_file(real.string());
  auto b = load_font_file((dir.path / "link.ttf").string());
  auto c = load_font_file((dir.path / "." / "tiny.ttf").string());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(a->get(), c->get());
  EXPECT_EQ(detail::font_registry_stats()->entries, 1u);
  // A file this small weighs its full size.
  EXPECT_EQ(detail::font_registry_stats()->current_bytes, fs::file_size(real));

  auto bytes = slurp(kTiny);
  // The added zeros lie behind the tables, so the font still parses.
  bytes.resize(bytes.size() + 4, 0);  // another size: a new key
  spit(real, bytes);
  auto d = load_font_file(real.string());
  ASSERT_TRUE(d);
  EXPECT_NE(a->get(), d->get());
  // The entry for the old content stays beside the new one, since a changed file does not remove
  // it.
  EXPECT_EQ(detail::font_registry_stats()->entries, 2u);

  clear_font_registry();
  EXPECT_EQ(detail::font_registry_stats()->entries, 0u);
  EXPECT_EQ(detail::font_registry_stats()->current_bytes, 0u);
  EXPECT_EQ((*a)->glyph_advance(1), 600u);  // held fonts outlive the registry's entries
}

TEST(FontRegistry, SeventeenthFontEvictsUnsharedLeastRecentlyUsedFirst) {
  clear_font_registry();
  TempDir dir("many");
  std::vector<std::string> paths;
  for (int i = 0; i < 17; ++i) {
    paths.push_back((dir.path / ("f" + std::to_string(i) + ".ttf")).string());
    // Real copies are needed: links to one file would all end up as a single entry.
    fs::copy_file(kTiny, paths.back());
  }
  // Weak pointers show whether a font is gone without sharing it, which would change the choice of
  // victim.
  std::vector<std::weak_ptr<const Font>> weak;
  std::vector<FontRef> held;
  for (int i = 0; i < 16; ++i) {
    // This reference ends with each pass of the loop, so from the fourth font on the registry is
    // the only owner.
    auto f = load_font_file(paths[i]);
    ASSERT_TRUE(f);
    weak.push_back(*f);
    if (i < 3) held.push_back(*f);  // the three oldest are shared
  }
  ASSERT_TRUE(load_font_file(paths[3]));  // a hit: f3 becomes the most recent
  EXPECT_EQ(detail::font_registry_stats()->entries, 16u);
  // By last use the order is now f0, f1, f2, f4 to f15, f3. The first three are held by the test
  // and passed over, so f4 makes room.
  ASSERT_TRUE(load_font_file(paths[16]));
  EXPECT_EQ(detail::font_registry_stats()->entries, 16u);
  // f0..f2 are shared and older, f3 was touched: f4 is the victim.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(weak[i].expired(), i == 4) << i;

  // With every other entry shared, the least recently used shared one goes.
  std::vector<FontRef> all;
  // Takes hold of each remaining font and also renews its last use, in the order f0 to f15. With
  // f16 after them, all 16 entries are shared.
  for (int i = 0; i < 16; ++i) {
    if (i == 4) continue;
    all.push_back(*load_font_file(paths[i]));
  }
  all.push_back(*load_font_file(paths[16]));
  ASSERT_TRUE(load_font_file(paths[4]));  // 17th again: f0 is now the oldest
  EXPECT_EQ(detail::font_registry_stats()->entries, 16u);
  // The old f0 is still held, so its address cannot be given to the new object and different
  // pointers prove a second read.
  const auto again = *load_font_file(paths[0]);
  EXPECT_NE(again.get(), held[0].get());  // f0 was evicted and is read anew
  clear_font_registry();
}

TEST(FontRegistry, FontLargerThanBudgetStaysAlone) {
  clear_font_registry();
  // With 1 MiB the first two fonts fit together, while the CJK font alone goes over.
  detail::set_font_registry_budget(1ull << 20);
  ASSERT_TRUE(load_font_file(kTiny));
  ASSERT_TRUE(load_font_file(kDejaVu));  // read whole: weighs its bytes
  EXPECT_EQ(detail::font_registry_stats()->entries, 2u);
  EXPECT_EQ(detail::font_registry_stats()->current_bytes,
            fs::file_size(kTiny) + fs::file_size(kDejaVu));
  // About 19 MB, read where used: it weighs what its face holds, more than the budget and far
  // less than the file.
  const auto cjk = load_font_file(kNotoCjk);
  ASSERT_TRUE(cjk);
  // The newest font is kept even though it is over the budget; all others have been evicted for
  // it.
  EXPECT_EQ(detail::font_registry_stats()->entries, 1u);
  const std::uint64_t held = detail::font_registry_stats()->current_bytes;
  EXPECT_EQ(held, detail::font_held_bytes(**cjk));
  EXPECT_GT(held, 1u << 20);
  EXPECT_LT(held, fs::file_size(kNotoCjk) / 4);
  // The budget holds for the whole process, so it is raised again before later tests run.
  detail::set_font_registry_budget(32ull << 20);
  clear_font_registry();
}

// Several threads loading and querying the same files: every load succeeds, each file ends up
// in the registry once, and the shared fonts answer alike.
TEST(FontRegistry, ConcurrentLoads) {
  clear_font_registry();
  std::vector<std::thread> threads;
  // One sum per thread, so the threads never write to the same element.
  std::vector<std::uint32_t> advances(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &advances] {
      for (int round = 0; round < 5; ++round) {
        // Neighbouring threads start with different files and swap each round: thread 0 begins
        // with DejaVu Sans, thread 1 with the tiny font.
        auto f = load_font_file((t + round) % 2 ? kTiny : kDejaVu);
        // Leaving early keeps the sum below 3000, so the main thread's check reports the failed
        // load.
        if (!f) return;
        // Clears while other threads load or query, which must not harm fonts that are still held.
        if ((t + round) % 3 == 0) clear_font_registry();
        auto tiny = load_font_file(kTiny);
        if (!tiny) return;
        advances[t] += (*tiny)->glyph_advance(1).value_or(0);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (auto a : advances) EXPECT_EQ(a, 5u * 600);
  // The last clear may have come after the last load, so both files are loaded once more before
  // counting.
  ASSERT_TRUE(load_font_file(kTiny));
  ASSERT_TRUE(load_font_file(kDejaVu));
  EXPECT_EQ(detail::font_registry_stats()->entries, 2u);
  clear_font_registry();
}

// A step loading a large file that a background thread is reading makes that read give way and
// reads the file itself; whichever way the race goes, the file ends up in the registry once, the
// step gets it, and the background thread gets the same font or an error, never another font.
TEST(FontRegistry, BackgroundReadGivesWayToAForegroundOne) {
  MIRN_REQUIRE(fs::exists(kNotoCjk), "test fonts");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    clear_font_registry();
    // Starts as an error, because GfxResult must hold either a font or an error before the thread
    // assigns it.
    GfxResult<FontRef> behind = std::unexpected(GfxError::io("not read"));
    std::thread reader([&behind] {
      // Has to come before the load, which gives way only on a thread marked like this.
      base::run_as_background_thread();
      behind = load_font_file(kNotoCjk);
    });
    // Sometimes at once, sometimes after the background read has gone some way.
    if (round % 2 == 1) std::this_thread::yield();
    const auto front = load_font_file(kNotoCjk);
    // The result is read only after the join, so the two threads never touch it at once.
    reader.join();
    ASSERT_TRUE(front);
    // An error is a valid outcome here: it means that the background read gave way.
    if (behind) {
      EXPECT_EQ(behind->get(), front->get());
    }
    EXPECT_EQ(detail::font_registry_stats()->entries, 1u);
    EXPECT_EQ((*front)->glyph_index(U'\u4e00'), 9481u);
    // A further load must find the entry and return the same object, whichever thread stored it.
    const auto again = load_font_file(kNotoCjk);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), front->get());
  }
  clear_font_registry();
}

TEST(FontRegistry, RefusesHugeFilesWithoutReadingThem) {
  TempDir dir("huge");
  const fs::path p = dir.path / "huge.ttf";
  spit(p, {0, 1, 0, 0});
  // One byte above the limit of 67108864, which gives the 67108865 in the message below.
  fs::resize_file(p, kMaxFontFileBytes + 1);  // sparse: nothing is written
  auto r = load_font_file(p.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "font file too large (67108865 bytes): " + p.string());
}

}  // namespace
}  // namespace mirn::gfx
