// Glyph cache hits, and measuring and wrapping 8192 characters of mixed Latin and Japanese at
// size 12 with Noto Sans CJK: the same text again and again, and a text never wrapped before on
// each call (its first characters a running number).
#include <filesystem>
#include <fstream>

#include "bench_main.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/gfx/text/wrap.hpp"

namespace {

using namespace mirn::gfx;

const char* kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

FontSet make_fonts() {
  FontSet set;
  set.add_font_file(kCjk);
  return set;
}

std::string mixed_text() {
  const std::string latin = "The quick brown fox jumps over the lazy dog. ";
  const std::string japanese = "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。";
  std::string out;
  std::size_t chars = 0;
  // Latin and Japanese parts alternate, 45 and 33 characters long. The limit counts characters,
  // not bytes, and is checked in both loops: 105 pairs make 8190, so the text ends with "Th" from
  // one more Latin part.
  for (int i = 0; chars < 8192; ++i) {
    const std::string& part = (i % 2) ? japanese : latin;
    for (std::size_t k = 0; k < part.size() && chars < 8192;) {
      const auto [c, len] = mirn::base::decode_utf8(std::string_view(part).substr(k));
      // Copying the whole decoded length keeps multi-byte characters intact.
      out.append(part, k, len);
      k += len;
      ++chars;
    }
  }
  return out;
}

void BM_GetGlyphHit(benchmark::State& st) {
  FontSet set = make_fonts();
  // This first call loads the glyph, so the loop times repeat look-ups.
  get_glyph(set, U'猫', 12);
  for (auto _ : st) benchmark::DoNotOptimize(get_glyph(set, U'猫', 12));
}
BENCHMARK(BM_GetGlyphHit);

void BM_MeasureText(benchmark::State& st) {
  FontSet set = make_fonts();
  const std::string text = mixed_text();
  measure_text_width(set, text, 12);
  for (auto _ : st) benchmark::DoNotOptimize(measure_text_width(set, text, 12));
}
BENCHMARK(BM_MeasureText)->Unit(benchmark::kMicrosecond);

void BM_WrapText(benchmark::State& st) {
  FontSet set = make_fonts();
  const std::string text = mixed_text();
  wrap_text(text, 240, set, 12, 0xFFFFFFFF);
  for (auto _ : st) benchmark::DoNotOptimize(wrap_text(text, 240, set, 12, 0xFFFFFFFF));
}
BENCHMARK(BM_WrapText)->Unit(benchmark::kMicrosecond);

void BM_WrapTextNew(benchmark::State& st) {
  FontSet set = make_fonts();
  std::string text = mixed_text();
  wrap_text(text, 240, set, 12, 0xFFFFFFFF);
  std::uint64_t serial = 0;
  for (auto _ : st) {
    std::uint64_t n = ++serial;
    // The number overwrites the first six bytes in place, so serial 12 gives "000012". That is
    // valid because the text starts with "The qu", one byte per character; the length stays at
    // 8192 characters. Numbers repeat after a million calls.
    for (int d = 5; d >= 0; --d, n /= 10) text[static_cast<std::size_t>(d)] = '0' + n % 10;
    benchmark::DoNotOptimize(wrap_text(text, 240, set, 12, 0xFFFFFFFF));
  }
}
BENCHMARK(BM_WrapTextNew)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("wrap_text 8192 chars warm");
  mirn::bench::declare_goal("wrap_text 8192 chars new text each call");
  // The goals are declared before this check, so leaving early shows up as declared goals without
  // a result line.
  if (!std::filesystem::exists(kCjk)) {
    std::printf("Noto Sans CJK is missing; install fonts-noto-cjk\n");
    return 1;
  }
  const auto r = mirn::bench::run_all(argc, argv);
  // The collected times are in nanoseconds whatever unit a benchmark displays, so one conversion
  // serves both goals.
  const auto us = [](const mirn::bench::Result& x) { return x.real_ns / 1000.0; };
  mirn::bench::goal_of(r, "BM_WrapText", "wrap_text 8192 chars warm", us, "us", "<=", 400);
  mirn::bench::goal_of(r, "BM_WrapTextNew", "wrap_text 8192 chars new text each call", us, "us",
                       "<=", 400);
  return 0;
}
