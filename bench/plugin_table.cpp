// The engine as a host drives it, through the plug-in's C table, one engine step per tick:
// - steady steps of one instance made once: waiting for a key with nothing changing, the
//   typewriter revealing a line, and auto mode reading an endless story; each against a copy of
//   the 256x384 RGBA frame, in interleaved rounds on the thread's CPU clock;
// - the sample novel played for 60 simulated seconds in auto mode as mirn-play keeps it on, its
//   saves on disk, in a fresh process: the median step (wall) against a frame copy timed after
//   each step, the slowest step, and the process's peak resident memory;
// - a generated novel whose every line does a gsetvar, 20 simulated seconds in auto mode, saves
//   on disk: the slowest step (wall);
// - the opening steps of a new instance in a fresh process whose first line is Japanese, and
//   one whose first line is Arabic, ticked at once after start (wall; and, as context, with the
//   first tick 17 ms after start as a host's display refresh gives it);
// - a bgload of a 2048x2048 PNG two commands ahead of the line on screen, the line read for a
//   second of wall time at 60 ticks a second as a host gives it: the steps after A (wall).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "interleaved_pairs.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "table_host.hpp"

namespace {

namespace fs = std::filesystem;
using mirn::bench::FrameCopy;
using mirn::bench::TableHost;

constexpr int kSampleSteps = 60 * 60;
constexpr int kGsetvarSteps = 20 * 60;
constexpr int kOpeningSteps = 30;
constexpr int kFreshProcesses = 5;
constexpr const char* kNoWaitPulse = R"({"wait_input_anim": false})";

std::string g_self;

// Everything this program writes: novels, saves, the host fonts folder.
struct Work {
  mirn::bench::ScratchDir dir{"plugin_table-work"};
  fs::path fonts = dir.path / "fonts";
  bool fonts_ok = mirn::bench::make_host_fonts(fonts);
  int serial = 0;
  // A new folder for one instance's saves and log.
  fs::path instance() { return dir.path / ("instance-" + std::to_string(++serial)); }
  // A novel folder with `script` as its main script.
  fs::path novel(const std::string& name, const std::string& script) {
    const fs::path root = dir.path / "novels" / name;
    mirn::bench::write_file(root / "info.txt", "title=" + name + "\n");
    mirn::bench::write_file(root / "script" / "main.scr", script);
    return root;
  }
};

Work& work() {
  static Work w;
  return w;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Steady steps of one instance

// What plays the scene besides its script: nothing, A once the line stands still (so the
// typewriter always has a new line to reveal: about 125 steps revealing, 6 not), or mirn-play's
// auto-mode driver.
enum class Driver { None, ReadOn, Auto };

struct Scene {
  const char* goal;
  const char* bench;
  double bound;  // x frame copy
  std::string script;
  const char* settings;
  Driver driver;
  double round_seconds;
};

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> list = {
      {"plugin_table idle step", "BM_StepIdle", 0.2, "text Waiting for a key.\n", kNoWaitPulse,
       Driver::None, 0.02},
      {"plugin_table text-revealing step", "BM_StepRevealing", 3.0,
       "label top\ncleartext\ntext " +
           repeat("The kettle sings while the rain taps the window. ", 5) + "\ngoto top\n",
       kNoWaitPulse, Driver::ReadOn, 0.02},
      {"plugin_table steady auto step", "BM_StepAuto", 4.0,
       "label top\n"
       "text The train leaves at seven; we should hurry.\n"
       "[Mirn] \"I packed the umbrella, just in case.\"\n"
       "text 駅まで走ろう。傘を持ってきてよかった。\n"
       "text The platform is crowded and the rain has stopped.\n"
       "goto top\n",
       nullptr, Driver::Auto, 0.1},
  };
  return list;
}

// One instance playing a scene, settled; step() is one step with its driver.
struct SceneRun {
  explicit SceneRun(const Scene& s)
      : scene(s),
        host(work().novel(s.bench, s.script), work().instance(), work().fonts, s.settings) {
    started = host.start();
    if (!started) return;
    if (scene.driver == Driver::Auto) host.auto_mode_on();
    for (int i = 0; i < 600; ++i) step();
  }
  void step() {
    if (scene.driver == Driver::Auto) host.keep_auto();
    host.tick();
    if (scene.driver == Driver::ReadOn) {
      const std::uint64_t g = host.generation();
      still = g == generation ? still + 1 : 0;
      generation = g;
      // Four still steps: the line is shown whole (a new line starts with a still step or two).
      if (still >= 4) {
        host.press_a();
        still = 0;
      }
    }
  }
  const Scene& scene;
  TableHost host;
  bool started = false;
  std::uint64_t generation = 0;
  int still = 0;
};

void BM_FrameCopy(benchmark::State& st) {
  FrameCopy copy;
  for (auto _ : st) copy();
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

void bench_scene(benchmark::State& st, const Scene* scene) {
  SceneRun run(*scene);
  if (!run.started) {
    st.SkipWithError("the scene did not start");
    return;
  }
  const std::uint64_t before = run.host.generation();
  for (auto _ : st) run.step();
  st.counters["frames/step"] = static_cast<double>(run.host.generation() - before) /
                               static_cast<double>(std::max<std::int64_t>(1, st.iterations()));
}

// ---------------------------------------------------------------------------------------------
// Whole runs, each measured once (or in fresh processes)

double median(std::vector<double> v) { return mirn::bench::median(std::move(v)); }
double max_of(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

struct Play {
  std::vector<double> step_wall, step_cpu, copy_wall;
  int steps = 0;
  bool fault = false;
};

// `steps` steps in auto mode; each step timed alone, then one frame copy.
Play play_auto(TableHost& host, int steps) {
  Play p;
  FrameCopy copy;
  host.auto_mode_on();
  for (int i = 0; i < steps; ++i) {
    host.keep_auto();
    // The thread's CPU clock is a system call: read outside the wall window, which holds the
    // step alone, and the copy's window starts after it.
    const double c0 = mirn::bench::thread_cpu_ns();
    const double w0 = mirn::bench::wall_ns();
    const std::int32_t r = host.tick();
    const double w1 = mirn::bench::wall_ns();
    const double c1 = mirn::bench::thread_cpu_ns();
    const double w2 = mirn::bench::wall_ns();
    copy();
    const double w3 = mirn::bench::wall_ns();
    p.step_wall.push_back(w1 - w0);
    p.step_cpu.push_back(c1 - c0);
    p.copy_wall.push_back(w3 - w2);
    ++p.steps;
    if (r <= 0) {
      p.fault = r < 0;
      break;
    }
  }
  return p;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

// Child: the sample novel for 60 simulated seconds. Prints "steps median_step median_copy
// max_wall max_cpu peak_kib".
int child_sample() {
  Work& w = work();
  TableHost host(MIRN_SOURCE_DIR "/samples", w.instance(), w.fonts);
  if (!host.start()) return 1;
  const Play p = play_auto(host, kSampleSteps);
  if (p.fault) return 1;
  std::printf("%d %.0f %.0f %.0f %.0f %ld\n", p.steps, median(p.step_wall), median(p.copy_wall),
              max_of(p.step_wall), max_of(p.step_cpu), status_kib("VmHWM:"));
  return 0;
}

// Child: a new instance of `game`; prints "first_wall max_wall max_cpu" of its first steps,
// ticked at once after start, or `pause_ms` after it (a host's first frame comes at its next
// display refresh).
int child_opening(const char* game, int pause_ms) {
  Work& w = work();
  TableHost host(game, w.instance(), w.fonts);
  if (!host.start()) return 1;
  if (pause_ms > 0) ::usleep(static_cast<useconds_t>(pause_ms) * 1000);
  std::vector<double> wall, cpu;
  for (int i = 0; i < kOpeningSteps; ++i) {
    const double c0 = mirn::bench::thread_cpu_ns();
    const double w0 = mirn::bench::wall_ns();
    if (host.tick() < 0) return 1;
    wall.push_back(mirn::bench::wall_ns() - w0);
    cpu.push_back(mirn::bench::thread_cpu_ns() - c0);
  }
  std::printf("%.0f %.0f %.0f\n", wall[0], max_of(wall), max_of(cpu));
  return 0;
}

// This program run again with `args`; the numbers it printed, or nothing when it failed.
std::vector<double> run_child(const std::string& args) {
  std::vector<double> out;
  const std::string cmd = g_self + " --child " + args;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    double v = 0;
    while (std::fscanf(p, "%lf", &v) == 1) out.push_back(v);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

void BM_PlaySample60s(benchmark::State& st) {
  std::vector<double> r;
  for (auto _ : st) r = run_child("sample");
  if (r.size() != 6) {
    st.SkipWithError("the sample novel did not play");
    return;
  }
  st.counters["steps"] = r[0];
  st.counters["median_step_us"] = r[1] / 1e3;
  st.counters["median_copy_us"] = r[2] / 1e3;
  st.counters["max_step_ms"] = r[3] / 1e6;
  st.counters["max_step_cpu_ms"] = r[4] / 1e6;
  st.counters["peak_rss_mib"] = r[5] / 1024.0;
}
BENCHMARK(BM_PlaySample60s)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlayGsetvarNovel(benchmark::State& st) {
  std::string script = "label top\n";
  for (int i = 0; i < 40; ++i) {
    script += "gsetvar seen" + std::to_string(i % 8) + " + 1\n";
    script += "text Line " + std::to_string(i) + " of a story that counts every line it shows.\n";
  }
  script += "goto top\n";
  Work& w = work();
  const fs::path game = w.novel("gsetvar", script);
  Play p;
  for (auto _ : st) {
    TableHost host(game, w.instance(), w.fonts);
    if (!host.start()) {
      st.SkipWithError("the gsetvar novel did not start");
      return;
    }
    p = play_auto(host, kGsetvarSteps);
  }
  st.counters["steps"] = p.steps;
  st.counters["median_step_us"] = median(p.step_wall) / 1e3;
  st.counters["max_step_ms"] = max_of(p.step_wall) / 1e6;
  st.counters["max_step_cpu_ms"] = max_of(p.step_cpu) / 1e6;
}
BENCHMARK(BM_PlayGsetvarNovel)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_opening(benchmark::State& st, const char* line) {
  const fs::path game = work().novel(std::string("opening-") + std::to_string(work().serial++),
                                     std::string("text ") + line + "\n");
  std::vector<double> first, worst, worst_cpu, worst_paused;
  for (auto _ : st) {
    for (int k = 0; k < kFreshProcesses; ++k) {
      const std::vector<double> r = run_child("opening " + game.string() + " 0");
      const std::vector<double> paused = run_child("opening " + game.string() + " 17");
      if (r.size() != 3 || paused.size() != 3) {
        st.SkipWithError("the opening did not play");
        return;
      }
      first.push_back(r[0]);
      worst.push_back(r[1]);
      worst_cpu.push_back(r[2]);
      worst_paused.push_back(paused[1]);
    }
  }
  st.counters["first_step_ms"] = median(first) / 1e6;
  st.counters["max_step_ms"] = median(worst) / 1e6;
  st.counters["max_step_cpu_ms"] = median(worst_cpu) / 1e6;
  st.counters["max_step_after_17ms_ms"] = median(worst_paused) / 1e6;
}

// A picture that does not compress to nothing: smooth colour with a grain.
bool write_big_png(const fs::path& path) {
  constexpr std::uint32_t kSide = 2048;
  mirn::gfx::Surface s = mirn::gfx::surface_new_filled(kSide, kSide, 0xff000000);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const std::uint32_t grain = (seed >> 28) & 0x7;
      s.pixels[y * kSide + x] = 0xff000000u | (((x / 8) + grain) & 0xff) |
                                (((y / 8) + grain) & 0xff) << 8 | (((x + y) / 16) & 0xff) << 16;
    }
  }
  const auto png = mirn::gfx::encode_png(s);
  if (!png) return false;
  mirn::bench::write_file(
      path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  return true;
}

void BM_BigBgload(benchmark::State& st) {
  Work& w = work();
  const fs::path game = w.novel("bgload",
                                "text Press a key for the picture.\n"
                                "setvar seen = 1\n"
                                "bgload big.png\n"
                                "text The big picture.\n");
  if (!write_big_png(game / "background" / "big.png")) {
    st.SkipWithError("could not write the picture");
    return;
  }
  std::vector<double> first, worst, worst_cpu;
  for (auto _ : st) {
    TableHost host(game, w.instance(), w.fonts);
    if (!host.start()) {
      st.SkipWithError("the bgload novel did not start");
      return;
    }
    // The line is read for a second, 60 ticks of wall time as a host gives them.
    for (int i = 0; i < 60; ++i) {
      host.tick();
      ::usleep(16667);
    }
    const std::uint64_t shown = host.generation();
    host.press_a();
    std::vector<double> wall, cpu;
    for (int i = 0; i < 60; ++i) {
      const double c0 = mirn::bench::thread_cpu_ns();
      const double w0 = mirn::bench::wall_ns();
      host.tick();
      wall.push_back(mirn::bench::wall_ns() - w0);
      cpu.push_back(mirn::bench::thread_cpu_ns() - c0);
    }
    if (host.generation() == shown) {
      st.SkipWithError("the picture never showed");
      return;
    }
    first.push_back(wall[0]);
    worst.push_back(max_of(wall));
    worst_cpu.push_back(max_of(cpu));
  }
  st.counters["first_step_ms"] = median(first) / 1e6;
  st.counters["max_step_ms"] = median(worst) / 1e6;
  st.counters["max_step_cpu_ms"] = median(worst_cpu) / 1e6;
}
BENCHMARK(BM_BigBgload)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  g_self = fs::canonical("/proc/self/exe").string();
  if (argc >= 3 && std::string_view(argv[1]) == "--child") {
    if (std::string_view(argv[2]) == "sample") return child_sample();
    if (std::string_view(argv[2]) == "opening" && argc == 5) {
      return child_opening(argv[3], std::atoi(argv[4]));
    }
    return 2;
  }
  for (const Scene& s : scenes()) mirn::bench::declare_goal(s.goal);
  const char* const goals[] = {"plugin_table sample 60 s median step",
                               "plugin_table sample 60 s slowest step",
                               "plugin_table peak RSS",
                               "plugin_table gsetvar novel slowest step",
                               "plugin_table opening step drawing japanese",
                               "plugin_table opening step drawing arabic",
                               "plugin_table step showing a 2048x2048 bgload"};
  for (const char* g : goals) mirn::bench::declare_goal(g);
  if (!work().fonts_ok) {
    std::printf("a host font is missing (scripts/setup-deps installs them)\n");
    return 1;
  }
  for (const Scene& s : scenes()) {
    benchmark::RegisterBenchmark(s.bench, bench_scene, &s)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_OpeningJapanese", bench_opening,
                               "日本語の物語が始まります。傘を持ってきてよかった。")
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_OpeningArabic", bench_opening,
                               "العربية: هذه رواية تجريبية قصيرة.")
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  const auto r = mirn::bench::run_all(argc, argv);

  // The steady steps against the frame copy, interleaved, for the scenes that ran.
  for (const Scene& s : scenes()) {
    if (mirn::bench::find(r, s.bench) == nullptr) {
      mirn::bench::goal_not_measured(s.goal);
      continue;
    }
    SceneRun run(s);
    FrameCopy copy;
    const mirn::bench::PairResult p =
        mirn::bench::interleaved_pairs([&run] { run.step(); }, copy, 15, s.round_seconds);
    std::printf("%s: %.2f us CPU per step, frame copy %.2f us, median of %d interleaved pairs\n",
                s.goal, p.a_ns / 1e3, p.b_ns / 1e3, p.pairs);
    mirn::bench::goal(s.goal, p.ratio, "x frame copy", "<=", s.bound);
  }

  using R = mirn::bench::Result;
  const auto counter = [](const char* key, double scale = 1) {
    return [key, scale](const R& x) { return x.counters.at(key) * scale; };
  };
  if (const R* sample = mirn::bench::find(r, "BM_PlaySample60s")) {
    const auto& c = sample->counters;
    std::printf(
        "sample novel, %.0f steps in auto mode: median step %.1f us (wall), frame copy %.1f us, "
        "slowest step %.2f ms wall, %.2f ms CPU\n",
        c.at("steps"), c.at("median_step_us"), c.at("median_copy_us"), c.at("max_step_ms"),
        c.at("max_step_cpu_ms"));
  }
  mirn::bench::goal_of(
      r, "BM_PlaySample60s", goals[0],
      [](const R& x) { return x.counters.at("median_step_us") / x.counters.at("median_copy_us"); },
      "x frame copy", "<=", 3);
  mirn::bench::goal_of(r, "BM_PlaySample60s", goals[1], counter("max_step_ms"), "ms wall", "<=", 4);
  mirn::bench::goal_of(r, "BM_PlaySample60s", goals[2], counter("peak_rss_mib"), "MiB", "<=", 64);
  if (const R* g = mirn::bench::find(r, "BM_PlayGsetvarNovel")) {
    std::printf("gsetvar novel, %.0f steps: median step %.1f us (wall), slowest %.2f ms CPU\n",
                g->counters.at("steps"), g->counters.at("median_step_us"),
                g->counters.at("max_step_cpu_ms"));
  }
  mirn::bench::goal_of(r, "BM_PlayGsetvarNovel", goals[3], counter("max_step_ms"), "ms wall",
                       "<=", 4);
  const std::pair<const char*, const char*> openings[] = {{"BM_OpeningJapanese", goals[4]},
                                                          {"BM_OpeningArabic", goals[5]}};
  for (const auto& [bench, goal] : openings) {
    if (const R* o = mirn::bench::find(r, bench)) {
      std::printf(
          "%s: first step %.2f ms wall, slowest of the first %d %.2f ms wall, %.2f ms CPU; "
          "slowest when the first tick comes 17 ms after start %.2f ms wall (medians of %d "
          "fresh processes)\n",
          goal, o->counters.at("first_step_ms"), kOpeningSteps, o->counters.at("max_step_ms"),
          o->counters.at("max_step_cpu_ms"), o->counters.at("max_step_after_17ms_ms"),
          kFreshProcesses);
    }
    mirn::bench::goal_of(r, bench, goal, counter("max_step_ms"), "ms wall", "<=", 2);
  }
  if (const R* b = mirn::bench::find(r, "BM_BigBgload")) {
    std::printf("bgload 2048x2048: first step after A %.2f ms wall, slowest %.2f ms CPU\n",
                b->counters.at("first_step_ms"), b->counters.at("max_step_cpu_ms"));
  }
  mirn::bench::goal_of(r, "BM_BigBgload", goals[6], counter("max_step_ms"), "ms wall", "<=", 4);
  return 0;
}
