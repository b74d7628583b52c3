// The story's step: 10,000 commands of a generated script (70% dialogue lines of about 40
// characters, the rest setvar, if/fi, goto and label) run one by one through step_one with the
// silent flag, as holding Y runs them. The novel lives in a temporary folder; the pane wraps with
// DejaVu Sans. Reports the time per command.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/session/commands.hpp"
#include "mirn/session/session.hpp"
#include "session_script.hpp"

namespace {

using namespace mirn::session;
namespace fs = std::filesystem;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kCommands = 10000;

std::string make_script() { return mirn::bench::generated_story_script(kCommands); }

struct Novel {
  fs::path root;
  Novel() {
    std::string tmpl = (fs::temp_directory_path() / "mirn-bench-story-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) root = tmpl;
    fs::create_directories(root / "script");
    std::ofstream(root / "script/main.scr", std::ios::binary) << make_script();
  }
  ~Novel() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_StepSilently(benchmark::State& st) {
  Novel novel;
  mirn::gfx::FontSet fonts;
  fonts.add_font_file(kFont);
  SessionConfig config;
  config.text_speed = 255;
  auto s =
      create_session(mirn::vfs::Vfs(novel.root, {}, novel.root / "saves"),
                     std::make_unique<mirn::audio::RecordingAudioPort>(), std::move(fonts), config);
  if (s->program->commands.size() != kCommands) {
    st.SkipWithError("the script did not load");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double ns = 0;
  std::int64_t commands = 0;
  for (auto _ : st) {
    // Back to the first command without reloading the script.
    s->pc = 0;
    s->text_skip = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kCommands; ++i) step_one(*s, true);
    ns += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    commands += kCommands;
  }
  benchmark::DoNotOptimize(s->text_pane.lines.size());
  st.counters["us_per_command"] = ns / 1000.0 / static_cast<double>(commands);
}
BENCHMARK(BM_StepSilently)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("story step per command");
  if (!fs::exists(kFont)) {
    std::printf("DejaVu Sans is missing; install fonts-dejavu-core\n");
    return 1;
  }
  auto r = mirn::bench::run_all(argc, argv);
  mirn::bench::goal_of(
      r, "BM_StepSilently", "story step per command",
      [](const mirn::bench::Result& x) { return x.counters.at("us_per_command"); }, "us", "<=", 2);
  return 0;
}
