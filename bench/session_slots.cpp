// Slot loads and skipping over a generated 10,000-line script (70% dialogue lines of about 40
// characters, the rest setvar, if/fi, goto and label), the pane wrapping with DejaVu Sans:
// load_slot of a save at text position 5000 (reset, script read and parsed, 5000 lines replayed,
// scene composed), and skip_to_choice over the 10,000 commands up to the choice at the end.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_main.hpp"
#include "mirn/script/save.hpp"
#include "mirn/session/save_slots.hpp"
#include "mirn/session/session.hpp"
#include "mirn/session/skip.hpp"
#include "session_script.hpp"

namespace {

using namespace mirn::session;
namespace fs = std::filesystem;

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kCommands = 10000;
constexpr std::uint32_t kSavedPosition = 5000;

// The generated story, its last command a choice.
std::string make_script() {
  return mirn::bench::generated_story_script(kCommands - 1) + "choice stay|go\n";
}

struct Novel {
  fs::path root;
  Novel() {
    std::string tmpl = (fs::temp_directory_path() / "mirn-bench-slots-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) root = tmpl;
    fs::create_directories(root / "script");
    std::ofstream(root / "script/main.scr", std::ios::binary) << make_script();
    mirn::script::SaveData save;
    save.file = "script/main.scr";
    save.position = kSavedPosition;
    save.variables["n"] = mirn::script::value_from_typed_text(mirn::script::VarKind::Int, "7");
    save.state = mirn::script::SaveState{std::nullopt, "background/#203040", {}};
    fs::create_directories(root / "saves");
    std::ofstream(root / "saves/save04.sav", std::ios::binary)
        << mirn::script::write_save_xml(save);
  }
  ~Novel() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::unique_ptr<Session> start() const {
    mirn::gfx::FontSet fonts;
    fonts.add_font_file(kFont);
    SessionConfig config;
    config.text_speed = 255;
    return create_session(mirn::vfs::Vfs(root, {}, root / "saves"),
                          std::make_unique<mirn::audio::RecordingAudioPort>(), std::move(fonts),
                          config);
  }
};

using Clock = std::chrono::steady_clock;

void BM_LoadSlot(benchmark::State& st) {
  Novel novel;
  auto s = novel.start();
  double ms = 0;
  std::int64_t loads = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto loaded = load_slot(*s, 4);
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ++loads;
    if (!loaded || s->text_skip != kSavedPosition) {
      st.SkipWithError("the slot did not load");
      return;
    }
  }
  st.counters["ms_per_load"] = ms / static_cast<double>(loads);
}
BENCHMARK(BM_LoadSlot)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SkipToChoice(benchmark::State& st) {
  Novel novel;
  auto s = novel.start();
  if (s->program->commands.size() != kCommands) {
    st.SkipWithError("the script did not load");
    return;
  }
  double ms = 0;
  std::int64_t skips = 0;
  for (auto _ : st) {
    // Back to the first command without reloading the script.
    s->pc = 0;
    s->text_skip = 0;
    clear_choice_list(s->choice);
    const auto t0 = Clock::now();
    const std::uint32_t ran = skip_to_choice(*s);
    ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ++skips;
    if (ran != kCommands) {
      st.SkipWithError("the skip did not reach the choice");
      return;
    }
  }
  st.counters["ms_per_skip"] = ms / static_cast<double>(skips);
}
BENCHMARK(BM_SkipToChoice)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("load_slot at text position 5000");
  mirn::bench::declare_goal("skip_to_choice over 10000 commands");
  if (!fs::exists(kFont)) {
    std::printf("DejaVu Sans is missing; install fonts-dejavu-core\n");
    return 1;
  }
  auto r = mirn::bench::run_all(argc, argv);
  mirn::bench::goal_of(
      r, "BM_LoadSlot", "load_slot at text position 5000",
      [](const mirn::bench::Result& x) { return x.counters.at("ms_per_load"); }, "ms", "<=", 30);
  mirn::bench::goal_of(
      r, "BM_SkipToChoice", "skip_to_choice over 10000 commands",
      [](const mirn::bench::Result& x) { return x.counters.at("ms_per_skip"); }, "ms", "<=", 30);
  return 0;
}
