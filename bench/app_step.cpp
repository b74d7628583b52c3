// One engine step of the application as the runtime runs it: app_update (story, screen,
// redraw) followed by the layout join into a 256x384 frame. Three scenes: the typewriter
// revealing a long line, an idle scene waiting for a key, and a background crossfade. Each is
// compared with a plain memcpy of the 256x384 frame measured in the same run.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/app/app.hpp"
#include "mirn/app/novel_select.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/session/text_pane.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirn;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr session::LocalDateTime kNow{2026, 3, 4, 10, 20, 30};
constexpr std::size_t kFrameBytes = 256 * 384 * 4;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void write_png(const fs::path& p, std::uint32_t seed) {
  gfx::Surface s = gfx::surface_new_filled(256, 192, 0xff000000);
  for (std::uint32_t y = 0; y < 192; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      s.pixels[y * 256 + x] = 0xff000000u | ((x * seed) & 0xff) | ((y * 3 + seed) & 0xff) << 8 |
                              (((x + y) * seed) & 0xff) << 16;
    }
  }
  const auto png = gfx::encode_png(s);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// A library of one novel whose script is `script`, opened, with its first screen settled.
struct Bench {
  explicit Bench(const std::string& script) {
    root = fs::temp_directory_path() / ("mirn-bench-app-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path novel = root / "game" / "novels" / "bench";
    write_file(novel / "info.txt", "title=Bench\n");
    write_file(novel / "script" / "main.scr", script);
    write_png(novel / "background" / "a.png", 3);
    write_png(novel / "background" / "b.png", 7);
    app = std::make_unique<app::App>(audio::make_recording_audio_port());
    app->game_root = root / "game";
    app->save_root = root / "save";
    app->fallback_font_files = {kFont};
    app->novels = *app::list_novels(root / "game" / "novels");
    app->skin = app::load_skin(app::SkinSources{app->game_root, std::nullopt, std::nullopt,
                                                std::nullopt, app->fallback_font_files});
    (void)app::open_novel(*app, app->novels[0]);
    for (int i = 0; i < 40; ++i) step();
  }
  ~Bench() { fs::remove_all(root); }
  void step() {
    app::app_update(*app, {}, kNow);
    app::copy_frame_by_layout(*app, frame);
  }
  fs::path root;
  std::unique_ptr<app::App> app;
  std::vector<std::uint8_t> frame;
};

void BM_FrameMemcpy(benchmark::State& st) {
  std::vector<std::uint8_t> from(kFrameBytes, 1), to(kFrameBytes);
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

void BM_StepTypewriter(benchmark::State& st) {
  std::string line = "text ";
  for (int i = 0; i < 30; ++i) line += "The kettle sings while the rain taps the window. ";
  Bench b("bgload a\n" + line + "\n");
  session::TextPane& pane = b.app->session->text_pane;
  pane.chars_per_tick = 1;
  for (auto _ : st) {
    // Keep the typewriter running: start the line over once it is shown whole.
    if (pane.reveal < 0 || session::is_text_revealed(pane)) pane.reveal = 0;
    b.step();
    benchmark::DoNotOptimize(b.frame.data());
  }
}
BENCHMARK(BM_StepTypewriter)->Unit(benchmark::kMicrosecond);

void BM_StepIdle(benchmark::State& st) {
  Bench b("bgload a\ntext Waiting for a key.\n");
  for (auto _ : st) {
    b.step();
    benchmark::DoNotOptimize(b.frame.data());
  }
}
BENCHMARK(BM_StepIdle)->Unit(benchmark::kMicrosecond);

void BM_StepCrossfade(benchmark::State& st) {
  // Endless crossfades of 60 steps between two backgrounds.
  Bench b("label top\nbgload a 60\nbgload b 60\ngoto top\n");
  for (auto _ : st) {
    b.step();
    benchmark::DoNotOptimize(b.frame.data());
  }
  st.counters["fading"] = b.app->session->scene.phase != gfx::TransitionPhase::Idle ? 1 : 0;
}
BENCHMARK(BM_StepCrossfade)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  for (const char* g : {"app step typewriter", "app step idle", "app step crossfade"}) {
    mirn::bench::declare_goal(g);
  }
  if (!fs::exists(kFont)) {
    std::printf("DejaVu Sans is missing; install fonts-dejavu-core\n");
    return 1;
  }
  auto r = mirn::bench::run_all(argc, argv);
  const double copy_us = r["BM_FrameMemcpy"].real_ns / 1000.0;
  std::printf("\nmemcpy of a 256x384 frame: %.3f us\n", copy_us);
  const std::pair<const char*, const char*> steps[] = {
      {"app step typewriter", "BM_StepTypewriter"},
      {"app step idle", "BM_StepIdle"},
      {"app step crossfade", "BM_StepCrossfade"},
  };
  for (const auto& [goal, bench] : steps) {
    const double us = r[bench].real_ns / 1000.0;
    std::printf("%s: %.3f us (%.2f x memcpy)\n", goal, us, us / copy_us);
    mirn::bench::goal(goal, us / copy_us, "x memcpy", "<=", 10);
  }
  return 0;
}
