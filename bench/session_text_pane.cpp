// The text pane in play: 10,000 mixed Latin and Japanese lines of about 40 characters appended
// one by one with Noto Sans CJK at size 12, the whole pane drawn after each. Reports the time
// per appended line (wrapping and backlog upkeep) and per full pane draw.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/session/text_pane.hpp"

namespace {

using namespace mirn::session;

const char* kCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kLines = 10000;

// Lines of about 40 characters: Latin words and Japanese phrases in varying mixes, some with a
// speaker, none the same as its neighbour.
std::vector<std::string> dialogue_lines() {
  const char* latin[] = {"the rain ",       "at the station ", "I told you ",  "umbrella ",
                         "maybe tomorrow ", "run! ",           "Tokyo Tower ", "seven o'clock "};
  const char* japanese[] = {"傘を持ってくる",   "べきだったね。", "駅まで走ろう",
                            "名前はまだ無い。", "見当がつかぬ",   "静かに。",
                            "授業を始めます",   "ニャーニャー"};
  const char* speakers[] = {"", "Aiko: ", "", "Kenji: ", "【先生】", ""};
  std::vector<std::string> out;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int i = 0; i < kLines; ++i) {
    std::string line = speakers[next() % 6];
    std::size_t chars = 0;
    while (chars < 40) {
      const bool jp = next() % 2;
      const std::string piece = jp ? japanese[next() % 8] : latin[next() % 8];
      line += piece;
      chars += jp ? piece.size() / 3 : piece.size();
    }
    line += std::to_string(i);
    out.push_back(std::move(line));
  }
  return out;
}

void BM_AppendAndDraw(benchmark::State& st) {
  const std::vector<std::string> lines = dialogue_lines();
  using Clock = std::chrono::steady_clock;
  double append_ns = 0, draw_ns = 0;
  std::int64_t appended = 0;
  for (auto _ : st) {
    mirn::gfx::FontSet fonts;
    fonts.add_font_file(kCjk);
    TextPane pane = create_text_pane(fonts, 12, 255, 0xFF301808, 0xFFFFFFFF, 0xFFFFB58C);
    mirn::gfx::Surface surface = mirn::gfx::surface_new_filled(256, 192, 0xFF000000);
    for (const std::string& line : lines) {
      const auto t0 = Clock::now();
      append_text(pane, line, fonts);
      const auto t1 = Clock::now();
      draw_text_pane_plain(pane, surface, fonts, nullptr);
      const auto t2 = Clock::now();
      append_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
      draw_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
      ++appended;
    }
    benchmark::DoNotOptimize(surface.pixels.data());
  }
  st.counters["append_us"] = append_ns / 1000.0 / static_cast<double>(appended);
  st.counters["draw_us"] = draw_ns / 1000.0 / static_cast<double>(appended);
}
BENCHMARK(BM_AppendAndDraw)->Unit(benchmark::kMillisecond)->Iterations(3);

// Drawing a full pane again and again, the glyphs all cached.
void BM_DrawFullPane(benchmark::State& st) {
  const std::vector<std::string> lines = dialogue_lines();
  mirn::gfx::FontSet fonts;
  fonts.add_font_file(kCjk);
  TextPane pane = create_text_pane(fonts, 12, 255, 0xFF301808, 0xFFFFFFFF, 0xFFFFB58C);
  for (int i = 0; i < 40; ++i) append_text(pane, lines[i], fonts);
  mirn::gfx::Surface surface = mirn::gfx::surface_new_filled(256, 192, 0xFF000000);
  draw_text_pane_plain(pane, surface, fonts, nullptr);
  for (auto _ : st) {
    draw_text_pane_plain(pane, surface, fonts, nullptr);
    benchmark::DoNotOptimize(surface.pixels.data());
  }
}
BENCHMARK(BM_DrawFullPane)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("text pane append per line");
  mirn::bench::declare_goal("text pane full draw");
  if (!std::filesystem::exists(kCjk)) {
    std::printf("Noto Sans CJK is missing; install fonts-noto-cjk\n");
    return 1;
  }
  auto r = mirn::bench::run_all(argc, argv);
  const auto counter = [](const char* key) {
    return [key](const mirn::bench::Result& x) { return x.counters.at(key); };
  };
  mirn::bench::goal_of(r, "BM_AppendAndDraw", "text pane append per line", counter("append_us"),
                       "us", "<=", 15);
  mirn::bench::goal_of(r, "BM_AppendAndDraw", "text pane full draw", counter("draw_us"), "us",
                       "<=", 60);
  return 0;
}
