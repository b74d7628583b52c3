// Text drawing and shaping in steady state: a Latin line from a warm glyph cache, Arabic and
// Hebrew lines through the shaped path, and breaking 1000 Japanese characters into lines. Each
// line is drawn twice over: the same line again and again (the shaped and drawn line caches
// answer), and a line never drawn before on each call (its last characters a running number),
// which is what a pane pays when a new line comes in.
#include <unistd.h>

#include <filesystem>

#include "../mirn-gfx/src/text/font_caches.hpp"
#include "bench_main.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/bidi.hpp"
#include "mirn/gfx/text/fallback.hpp"
#include "mirn/gfx/text/linebreak.hpp"
#include "mirn/gfx/text/text.hpp"

namespace {

using namespace mirn::gfx;
namespace fs = std::filesystem;

const std::string kNoto = "/usr/share/fonts/truetype/noto/";
const std::string kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

std::string u8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) mirn::base::append_utf8(out, c);
  return out;
}

// A device-like font root of Debian's Noto fonts, made once for the whole program.
struct Root {
  fs::path dir = fs::temp_directory_path() / ("mirn-bench-fonts-" + std::to_string(::getpid()));
  Root() {
    fs::remove_all(dir);
    fs::create_directories(dir / "system/fonts");
    const std::pair<std::string, std::string> links[] = {
        {"NotoNaskhArabic-Regular.ttf", kNoto + "NotoNaskhArabic-Regular.ttf"},
        {"NotoSansHebrew-Regular.ttf", kNoto + "NotoSansHebrew-Regular.ttf"},
        {"NotoSansCJK-Regular.ttc", kCjk},
        {"NotoSans-Regular.ttf", kNoto + "NotoSans-Regular.ttf"}};
    for (const auto& [name, target] : links) {
      if (fs::exists(target)) fs::create_symlink(target, dir / "system/fonts" / name);
    }
    mirn::gfx::detail::set_system_font_root(dir.string());
  }
  ~Root() { fs::remove_all(dir); }
};

Root& root() {
  static Root r;
  return r;
}

FontSet make_fonts() {
  root();
  FontSet set;
  set.add_font_file(kNoto + "NotoSans-Regular.ttf");
  return set;
}

// `text`, or with `fresh` a new line on each call: the last `digits` characters of `text`
// replaced by a running number written with the digits from `zero` (so the line stays in the
// same script).
double draw_line(benchmark::State& st, const std::string& text, bool fresh = false,
                 char32_t zero = U'0') {
  FontSet fonts = make_fonts();
  Surface s = surface_new_filled(256, 192, 0xFF000000);
  WrappedLine line;
  line.text = text;
  line.colour = 0xFFFFFFFF;
  const Rect clip{4, 100, 248, 24};
  std::int32_t adv = draw_text_line(s, clip, line, fonts, 12, false, 0);  // warm up
  constexpr int kDigits = 6;
  std::u32string stem;
  if (fresh) {
    for (std::size_t k = 0; k < text.size();) {
      const auto [c, len] = mirn::base::decode_utf8(std::string_view(text).substr(k));
      stem.push_back(c);
      k += len;
    }
    stem.resize(stem.size() - kDigits);
  }
  std::uint64_t serial = 0;
  std::u32string number(kDigits, zero);
  for (auto _ : st) {
    if (fresh) {
      std::uint64_t n = ++serial;
      for (int d = kDigits - 1; d >= 0; --d, n /= 10)
        number[d] = zero + static_cast<char32_t>(n % 10);
      line.text = u8(stem + number);
    }
    adv = draw_text_line(s, clip, line, fonts, 12, false, 0);
    benchmark::DoNotOptimize(s.pixels.data());
  }
  return adv;
}

const std::string kLatin = "The quick brown fox jumps over";  // 30 characters
const std::u32string kArabic =
    U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060C "
    U"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643 \u0627\u0644\u064A\u0648\u0645\u061F";
const std::u32string kHebrew =
    U"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, \u05DE\u05D4 "
    U"\u05E9\u05DC\u05D5\u05DE\u05DA \u05D4\u05D9\u05D5\u05DD?";

void BM_DrawLatinLine(benchmark::State& st) { draw_line(st, kLatin); }
BENCHMARK(BM_DrawLatinLine);

void BM_DrawLatinLineNew(benchmark::State& st) { draw_line(st, kLatin + " 000000", true); }
BENCHMARK(BM_DrawLatinLineNew)->Unit(benchmark::kMicrosecond);

void BM_ShapedArabicLine(benchmark::State& st) { draw_line(st, u8(kArabic)); }
BENCHMARK(BM_ShapedArabicLine)->Unit(benchmark::kMicrosecond);

// Arabic-Indic digits, so the numbered line is shaped as Arabic text still.
void BM_ShapedArabicLineNew(benchmark::State& st) {
  draw_line(st, u8(kArabic) + " 000000", true, U'\u0660');
}
BENCHMARK(BM_ShapedArabicLineNew)->Unit(benchmark::kMicrosecond);

void BM_ShapedHebrewLine(benchmark::State& st) { draw_line(st, u8(kHebrew)); }
BENCHMARK(BM_ShapedHebrewLine)->Unit(benchmark::kMicrosecond);

void BM_ShapedHebrewLineNew(benchmark::State& st) { draw_line(st, u8(kHebrew) + " 000000", true); }
BENCHMARK(BM_ShapedHebrewLineNew)->Unit(benchmark::kMicrosecond);

std::string japanese_1000() {
  const std::u32string sentence =
      U"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。";
  std::u32string text;
  while (text.size() < 1000) text += sentence;
  text.resize(1000);
  return u8(text);
}

// The novel's own font as the custom font, as a Japanese novel ships one.
void BM_BreakLinesCjk(benchmark::State& st) {
  root();
  FontFallbackConfig config;
  config.custom_font = kCjk;
  const std::string text = japanese_1000();
  for (auto _ : st) benchmark::DoNotOptimize(break_lines_cjk(text, 12, 240, false, config));
}
BENCHMARK(BM_BreakLinesCjk)->Unit(benchmark::kMicrosecond);

// The same text found through the system fallback fonts (each candidate line looks its font
// up on disk again).
void BM_BreakLinesCjkSystemFonts(benchmark::State& st) {
  root();
  const std::string text = japanese_1000();
  for (auto _ : st) benchmark::DoNotOptimize(break_lines_cjk(text, 12, 240, false, {}));
}
BENCHMARK(BM_BreakLinesCjkSystemFonts)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  struct Goal {
    const char* name;
    const char* bench;
    double us;
  };
  const Goal goals[] = {
      {"draw latin line", "BM_DrawLatinLine", 10},
      {"draw latin line new each call", "BM_DrawLatinLineNew", 10},
      {"shaped arabic line", "BM_ShapedArabicLine", 150},
      {"shaped arabic line new each call", "BM_ShapedArabicLineNew", 150},
      {"shaped hebrew line", "BM_ShapedHebrewLine", 150},
      {"shaped hebrew line new each call", "BM_ShapedHebrewLineNew", 150},
      {"break_lines_cjk 1000 chars", "BM_BreakLinesCjk", 2000},
  };
  for (const Goal& g : goals) mirn::bench::declare_goal(g.name);
  const auto results = mirn::bench::run_all(argc, argv);
  for (const Goal& g : goals) {
    mirn::bench::goal_of(
        results, g.bench, g.name, [](const mirn::bench::Result& r) { return r.real_ns / 1000.0; },
        "us", "<=", g.us);
  }
  return 0;
}
