// Text drawing and shaping in steady state: a Latin line from a warm glyph cache, Arabic and
// Hebrew lines through the shaped path, and breaking 1000 Japanese characters into lines.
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

double draw_line(benchmark::State& st, const std::string& text) {
  FontSet fonts = make_fonts();
  Surface s = surface_new_filled(256, 192, 0xFF000000);
  WrappedLine line;
  line.text = text;
  line.colour = 0xFFFFFFFF;
  const Rect clip{4, 100, 248, 24};
  std::int32_t adv = draw_text_line(s, clip, line, fonts, 12, false, 0);  // warm up
  for (auto _ : st) {
    adv = draw_text_line(s, clip, line, fonts, 12, false, 0);
    benchmark::DoNotOptimize(s.pixels.data());
  }
  return adv;
}

void BM_DrawLatinLine(benchmark::State& st) {
  draw_line(st, "The quick brown fox jumps over");  // 30 characters
}
BENCHMARK(BM_DrawLatinLine);

void BM_ShapedArabicLine(benchmark::State& st) {
  draw_line(
      st, u8(U"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060C "
             U"\u0643\u064A\u0641 \u062D\u0627\u0644\u0643 \u0627\u0644\u064A\u0648\u0645\u061F"));
}
BENCHMARK(BM_ShapedArabicLine)->Unit(benchmark::kMicrosecond);

void BM_ShapedHebrewLine(benchmark::State& st) {
  draw_line(st, u8(U"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD, \u05DE\u05D4 "
                   U"\u05E9\u05DC\u05D5\u05DE\u05DA \u05D4\u05D9\u05D5\u05DD?"));
}
BENCHMARK(BM_ShapedHebrewLine)->Unit(benchmark::kMicrosecond);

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
  for (const char* name : {"draw latin line", "shaped arabic line", "shaped hebrew line",
                           "break_lines_cjk 1000 chars"}) {
    mirn::bench::declare_goal(name);
  }
  auto results = mirn::bench::run_all(argc, argv);
  const auto us = [&results](const std::string& name) { return results[name].real_ns / 1000.0; };
  using mirn::bench::goal;
  goal("draw latin line", us("BM_DrawLatinLine"), "us", "<=", 10);
  goal("shaped arabic line", us("BM_ShapedArabicLine"), "us", "<=", 150);
  goal("shaped hebrew line", us("BM_ShapedHebrewLine"), "us", "<=", 150);
  goal("break_lines_cjk 1000 chars", us("BM_BreakLinesCjk"), "us", "<=", 2000);
  return 0;
}
