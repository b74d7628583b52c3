// The engine as a host drives it: the sample novel through the plug-in table, 600 ticks of 1/60 s
// (ten seconds of play) in auto mode, kept on the way mirn-play keeps it on (command 3 when a
// choice turned it off, A on the third step stuck and every 30th after). Reported: CPU per engine
// step, against a plain memcpy of the 256x384 RGBA frame measured in the same run, and the
// process's peak resident memory.
#include "mirn/plugin/plugin_table.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_main.hpp"
#include "mirn/plugin/engine_plugin.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFrameBytes = 256 * 384 * 4;
constexpr int kTicks = 600;

// The host fonts folder as mirn-play's build makes it: links to the Debian fonts for Latin,
// Arabic and Japanese text.
constexpr const char* kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                  "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
                                  "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};

struct Folders {
  fs::path root;
  std::string game = MIRN_SOURCE_DIR "/samples";
  std::string save, cache, fonts;
};

const Folders& folders() {
  static const Folders f = [] {
    Folders out;
    std::string tmpl = (fs::temp_directory_path() / "mirn-table-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    out.root = tmpl;
    out.save = (out.root / "save").string();
    out.cache = (out.root / "cache").string();
    out.fonts = (out.root / "fonts").string();
    fs::create_directories(out.fonts);
    for (const char* font : kFonts) {
      std::error_code ec;
      fs::create_symlink(font, out.root / "fonts" / fs::path(font).filename(), ec);
    }
    return out;
  }();
  return f;
}

void BM_FrameMemcpy(benchmark::State& st) {
  std::vector<std::uint8_t> from(kFrameBytes, 1), to(kFrameBytes);
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

// One iteration: create and start (not timed), 600 ticks with the auto-mode driver and a look at
// the presented frame after each (timed), then shutdown and destroy (not timed).
void BM_Play600Ticks(benchmark::State& st) {
  const Folders& f = folders();
  const TLEnginePlugin* t = mirn::plugin::plugin_table();
  TLPluginConfig config{};
  config.game_root = f.game.c_str();
  config.save_root = f.save.c_str();
  config.cache_root = f.cache.c_str();
  config.fonts_dir = f.fonts.c_str();
  config.sample_rate = 48000;
  config.refresh_rate = 60;
  config.font_scale = 1.0f;
  std::uint64_t steps = 0;
  for (auto _ : st) {
    st.PauseTiming();
    std::error_code ec;
    fs::remove_all(f.save, ec);
    TLPluginHandle* h = t->create(&config, nullptr);
    if (h == nullptr || t->start(h) != 0) {
      st.SkipWithError("the sample novel did not start");
      if (h != nullptr) t->destroy(h);
      return;
    }
    t->send_command(h, 2, 1);
    st.ResumeTiming();
    int stuck = 0;
    for (int i = 0; i < kTicks; ++i) {
      if (t->tick(h, 1.0 / 60.0) < 0) {
        st.SkipWithError("the engine faulted");
        break;
      }
      TLFrameDesc fd;
      benchmark::DoNotOptimize(t->get_framebuffer(h, &fd));
      TLStatus s{};
      s.size = sizeof s;
      t->get_status(h, &s);
      if (s.fast_mode != 0 || s.running == 0) {
        stuck = 0;
      } else if (++stuck >= 3 && (stuck - 3) % 30 == 0) {
        t->send_command(h, 1, 0);
      } else {
        t->send_command(h, 3, 0);
      }
    }
    st.PauseTiming();
    TLStatus s{};
    s.size = sizeof s;
    t->get_status(h, &s);
    steps += s.step_count;
    t->shutdown(h);
    t->destroy(h);
    st.ResumeTiming();
  }
  st.counters["steps"] = static_cast<double>(steps) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_Play600Ticks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("plugin_table step of the sample novel");
  mirn::bench::declare_goal("plugin_table peak RSS");
  for (const char* font : kFonts) {
    if (!fs::exists(font)) {
      std::printf("%s is missing (scripts/setup-deps installs it)\n", font);
      return 1;
    }
  }
  const Folders& f = folders();
  auto r = mirn::bench::run_all(argc, argv);
  std::error_code ec;
  fs::remove_all(f.root, ec);
  mirn::bench::Result* copy = nullptr;
  mirn::bench::Result* play = nullptr;
  for (auto& [name, result] : r) {
    if (name.starts_with("BM_FrameMemcpy")) copy = &result;
    if (name.starts_with("BM_Play600Ticks")) play = &result;
  }
  if (copy == nullptr || play == nullptr || play->counters["steps"] <= 0) {
    std::printf("the table benchmarks did not run\n");
    return 1;
  }
  const double copy_us = copy->real_ns / 1000.0;
  const double steps = play->counters["steps"];
  const double step_us = play->cpu_ns / 1000.0 / steps;
  const double rss = peak_rss_mib();
  std::printf("\nmemcpy of a 256x384 frame: %.3f us\n", copy_us);
  std::printf("engine steps per 600 ticks: %.0f\n", steps);
  std::printf("CPU per engine step: %.3f us (%.2f x memcpy)\n", step_us, step_us / copy_us);
  std::printf("peak RSS: %.1f MiB\n", rss);
  mirn::bench::goal("plugin_table step of the sample novel", step_us / copy_us, "x memcpy",
                    "<=", 10);
  mirn::bench::goal("plugin_table peak RSS", rss, "MiB", "<=", 64);
  return 0;
}
