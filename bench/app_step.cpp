// One engine step of the application as the host's runtime runs it: the runtime tick of one step
// (app_update with story, screen and redraw, the layout join into the 256x384 frame, and the
// compare with the frame presented before). Three scenes: the typewriter revealing a long line,
// an idle scene waiting for a key, and a background crossfade. Each is compared with a plain copy
// of the 256x384 frame in interleaved rounds on the thread's CPU clock.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "interleaved_pairs.hpp"
#include "mirn/app/app.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/session/text_pane.hpp"
#include "runtime_state.hpp"
#include "table_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirn;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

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

// A runtime over a novel whose script is `script`, started, with its first screen settled.
struct Bench {
  explicit Bench(const std::string& script) {
    root = fs::temp_directory_path() / ("mirn-bench-app-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path novel = root / "game";
    write_file(novel / "info.txt", "title=Bench\n");
    write_file(novel / "script" / "main.scr", script);
    write_png(novel / "background" / "a.png", 3);
    write_png(novel / "background" / "b.png", 7);
    const std::string game = novel.string(), save = (root / "save").string();
    TLMIRNConfig config{};
    config.game_root = game.c_str();
    config.save_root = save.c_str();
    config.wait_input_anim = -1;
    rt = tlmirn_create(&config, nullptr, nullptr);
    started = rt != nullptr && tlmirn_add_fallback_font(rt, kFont) == 0 && tlmirn_start(rt) == 0 &&
              rt->app != nullptr && rt->app->session != nullptr;
    for (int i = 0; started && i < 40; ++i) step();
  }
  ~Bench() {
    if (rt != nullptr) tlmirn_destroy(rt);
    fs::remove_all(root);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  void step() {
    tlmirn_tick(rt, 1.0 / 60.0);
    benchmark::DoNotOptimize(rt->frames.front.data());
  }
  fs::path root;
  TLMIRNRuntime* rt = nullptr;
  bool started = false;
};

using bench::FrameCopy;

// A scene: its script and what keeps it going before each step.
struct Scene {
  const char* goal;
  const char* bench;
  std::string script;
  bool typewriter;
};

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> list = {
      {"app step typewriter", "BM_StepTypewriter",
       "bgload a\ntext " +
           [] {
             std::string line;
             for (int i = 0; i < 30; ++i)
               line += "The kettle sings while the rain taps the window. ";
             return line;
           }() +
           "\n",
       true},
      {"app step idle", "BM_StepIdle", "bgload a\ntext Waiting for a key.\n", false},
      // Endless crossfades of 60 steps between two backgrounds.
      {"app step crossfade", "BM_StepCrossfade", "label top\nbgload a 60\nbgload b 60\ngoto top\n",
       false},
  };
  return list;
}

// One step of the scene; the typewriter starts its line over once it is shown whole.
struct SceneRun {
  explicit SceneRun(const Scene& s) : scene(s), bench(s.script) {
    if (bench.started && scene.typewriter) bench.rt->app->session->text_pane.chars_per_tick = 1;
  }
  void step() {
    if (scene.typewriter) {
      session::TextPane& pane = bench.rt->app->session->text_pane;
      if (pane.reveal < 0 || session::is_text_revealed(pane)) pane.reveal = 0;
    }
    bench.step();
  }
  const Scene& scene;
  Bench bench;
};

void BM_FrameMemcpy(benchmark::State& st) {
  FrameCopy copy;
  for (auto _ : st) copy();
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

void bench_scene(benchmark::State& st, const Scene* scene) {
  SceneRun run(*scene);
  if (!run.bench.started) {
    st.SkipWithError("the scene did not start");
    return;
  }
  for (auto _ : st) run.step();
  if (!scene->typewriter) {
    st.counters["fading"] =
        run.bench.rt->app->session->scene.phase != gfx::TransitionPhase::Idle ? 1 : 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Scene& s : scenes()) mirn::bench::declare_goal(s.goal);
  if (!fs::exists(kFont)) {
    std::printf("DejaVu Sans is missing; install fonts-dejavu-core\n");
    return 1;
  }
  for (const Scene& s : scenes()) {
    benchmark::RegisterBenchmark(s.bench, bench_scene, &s)->Unit(benchmark::kMicrosecond);
  }
  const auto r = mirn::bench::run_all(argc, argv);
  for (const Scene& s : scenes()) {
    if (mirn::bench::find(r, s.bench) == nullptr) {
      mirn::bench::goal_not_measured(s.goal);
      continue;
    }
    SceneRun run(s);
    FrameCopy copy;
    const mirn::bench::PairResult p = mirn::bench::interleaved_pairs([&run] { run.step(); }, copy);
    std::printf("%s: %.3f us CPU per step, frame copy %.3f us, median of %d interleaved pairs\n",
                s.goal, p.a_ns / 1e3, p.b_ns / 1e3, p.pairs);
    mirn::bench::goal(s.goal, p.ratio, "x memcpy", "<=", 10);
  }
  return 0;
}
