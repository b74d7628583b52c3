// The host runtime's two hot paths: one 256-frame audio pull while music plays (the host's audio
// thread calls it every few milliseconds), and create + start of a small single novel from a warm
// page cache (what the host waits for before the first frame).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "mirn/plugin/runtime.hpp"

namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream creates the file but not its directories. The
// stream is a temporary, so the file is flushed and closed before the function returns.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Emits the low byte first whatever the host's byte order, as WAV headers and samples require:
// 44100 is 0xAC44, so four bytes come out as 44 AC 00 00.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Two seconds of a 440 Hz tone, 44.1 kHz stereo 16-bit PCM, so the mixer resamples to 48 kHz.
std::string tone_wav() {
  constexpr std::uint32_t kRate = 44100;
  constexpr std::uint32_t kFrames = kRate * 2;
  std::string out = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the fmt chunk, 8 of the
  // data header, then the samples. With 88200 frames of 4 bytes that is 36 + 352800 = 352836.
  put_le(out, 36 + kFrames * 4, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 2, 2);
  put_le(out, kRate, 4);
  put_le(out, kRate * 4, 4);
  put_le(out, 4, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, kFrames * 4, 4);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    // The cast goes through int16_t because converting a negative double straight to an unsigned
    // type is undefined. The later uint16_t cast keeps the two's complement bits for put_le.
    const auto s = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate));
    put_le(out, static_cast<std::uint16_t>(s), 2);
    put_le(out, static_cast<std::uint16_t>(s), 2);
  }
  return out;
}

struct Folders {
  fs::path root;
  std::string game;
  std::string save;
};

// Built once on first use and shared by both benchmarks and main, which removes the root at the
// end.
const Folders& folders() {
  static const Folders f = [] {
    Folders out;
    std::string tmpl = (fs::temp_directory_path() / "mirn-runtime-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the path must sit in a writable string.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    out.root = tmpl;
    out.game = (out.root / "game").string();
    out.save = (out.root / "save").string();
    write_bytes(out.root / "game/info.txt", "title=Bench\nfontsize=12\n");
    write_bytes(out.root / "game/script/main.scr",
                "music tone\ntext The tone plays while this line waits.\n");
    write_bytes(out.root / "game/sound/tone.wav", tone_wav());
    return out;
  }();
  return f;
}

// The config borrows the character pointers of f, so f must outlive it; the static from folders()
// does.
TLMIRNConfig config_of(const Folders& f) {
  TLMIRNConfig c{};
  c.game_root = f.game.c_str();
  c.save_root = f.save.c_str();
  c.sample_rate = 48000;
  c.wait_input_anim = -1;
  return c;
}

void BM_AudioPull256(benchmark::State& state) {
  const TLMIRNConfig config = config_of(folders());
  TLMIRNRuntime* rt = tlmirn_create(&config, nullptr, nullptr);
  if (rt == nullptr || tlmirn_start(rt) != 0) {
    state.SkipWithError("runtime did not start");
    return;
  }
  // 256 stereo frames need 512 samples.
  std::vector<std::int16_t> out(512);
  // Wait for the music thread to install the decoded tone.
  bool audible = false;
  // Silent pulls are retried with a 1 ms sleep, at most 2000 times, so the timed loop measures
  // mixing of real sound and a silent runtime cannot hang the benchmark.
  for (int i = 0; i < 2000 && !audible; ++i) {
    tlmirn_render_audio(rt, out.data(), 256);
    for (std::int16_t s : out) audible = audible || s != 0;
    if (!audible) ::usleep(1000);
  }
  if (!audible) {
    state.SkipWithError("the music never sounded");
    tlmirn_destroy(rt);
    return;
  }
  for (auto _ : state) {
    tlmirn_render_audio(rt, out.data(), 256);
    benchmark::DoNotOptimize(out.data());
  }
  tlmirn_destroy(rt);
}
BENCHMARK(BM_AudioPull256)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_CreateStart(benchmark::State& state) {
  const TLMIRNConfig config = config_of(folders());
  for (auto _ : state) {
    TLMIRNRuntime* rt = tlmirn_create(&config, nullptr, nullptr);
    if (rt == nullptr || tlmirn_start(rt) != 0) {
      state.SkipWithError("runtime did not start");
      return;
    }
    state.PauseTiming();
    // Teardown stays outside the clock, since the goal covers only create and start.
    tlmirn_destroy(rt);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateStart)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  mirn::bench::declare_goal("plugin_runtime audio pull of 256 frames");
  mirn::bench::declare_goal("plugin_runtime create + start");
  const Folders& f = folders();
  const auto results = mirn::bench::run_all(argc, argv);
  std::error_code ec;
  // Runs after the benchmarks, which read the game folder. The error_code overload keeps a failed
  // cleanup from throwing before the goals are reported.
  fs::remove_all(f.root, ec);
  mirn::bench::goal_of(
      results, "BM_AudioPull256", "plugin_runtime audio pull of 256 frames",
      [](const mirn::bench::Result& r) { return r.cpu_ns / 1e3; }, "us", "<=", 5.0);
  mirn::bench::goal_of(
      results, "BM_CreateStart", "plugin_runtime create + start",
      [](const mirn::bench::Result& r) { return r.real_ns / 1e6; }, "ms", "<=", 30.0);
  return 0;
}
