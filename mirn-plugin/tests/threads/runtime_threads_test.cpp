// The host's audio thread beside the engine: a pull loop runs while another thread ticks, plays
// music and shuts the runtime down. Built for ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "mirn/gfx/text/fallback.hpp"
#include "mirn/gfx/text/font.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/test_support/require.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Half a second of a 440 Hz tone, 22.05 kHz mono 16-bit PCM.
std::string tone_wav() {
  constexpr std::uint32_t kRate = 22050;
  constexpr std::uint32_t kFrames = kRate / 2;
  std::string out = "RIFF";
  put_le(out, 36 + kFrames * 2, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, kRate, 4);
  put_le(out, kRate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, kFrames * 2, 4);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const auto s = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate));
    put_le(out, static_cast<std::uint16_t>(s), 2);
  }
  return out;
}

TEST(RuntimeThreads, PullRunsBesideTickMusicAndShutdown) {
  TempDir dir;
  const std::string game = (dir / "game").string();
  const std::string save = (dir / "save").string();
  write_file(dir / "game/info.txt", "title=Tone\n");
  write_file(dir / "game/script/main.scr", "music tone\ntext The tone plays.\ntext Again.\n");
  write_file(dir / "game/sound/tone.wav", tone_wav());
  TLMIRNConfig config{};
  config.game_root = game.c_str();
  config.save_root = save.c_str();
  config.sample_rate = 48000;
  config.wait_input_anim = -1;
  TLMIRNRuntime* rt = tlmirn_create(&config, nullptr, nullptr);
  ASSERT_NE(rt, nullptr);

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> pulls{0};
  std::thread puller([&] {
    std::vector<std::int16_t> out(512);
    while (!done.load()) {
      if (tlmirn_render_audio(rt, out.data(), 256) != 256) ADD_FAILURE();
      pulls.fetch_add(1);
      // A host's audio callback comes every few milliseconds. Pulling without a pause kept a core
      // busy at normal priority, and on a loaded machine the music thread, in the idle class,
      // hardly ran.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  ASSERT_EQ(tlmirn_start(rt), 0);
  // Tick until the music thread has installed the tone and the pull has heard it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0;
       view_for_testing(rt).audible_frames == 0 && std::chrono::steady_clock::now() < deadline;
       ++i) {
    EXPECT_EQ(tlmirn_tick(rt, 1.0 / 60.0), 1);
    tlmirn_set_key(rt, 1, (i % 2) == 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(view_for_testing(rt).audible_frames, 0u);
  tlmirn_set_paused(rt, true);
  tlmirn_set_paused(rt, false);
  tlmirn_shutdown(rt);
  // After shutdown the slot is empty: silence of the full length.
  std::vector<std::int16_t> out(512, 5);
  EXPECT_EQ(tlmirn_render_audio(rt, out.data(), 256), 256);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 512);
  done = true;
  puller.join();
  EXPECT_GT(pulls.load(), 0u);
  tlmirn_destroy(rt);
}

// The fonts a novel's chains need are read on a thread of their own from the start: the first
// steps draw Japanese and Arabic beside that read, and a runtime destroyed while it reads stops
// it.
TEST(RuntimeThreads, FontsReadAheadBesideFirstStepsAndDestroy) {
  const char* fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                         "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
                         "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
  for (const char* font : fonts) MIRN_REQUIRE_FILES(font);
  TempDir dir;
  const std::string game = (dir / "game").string();
  const std::string save = (dir / "save").string();
  write_file(dir / "game/info.txt", "title=Fonts\n");
  write_file(dir / "game/script/main.scr",
             "text \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\n"
             "text \xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9\n");
  for (int round = 0; round < 4; ++round) {
    gfx::clear_font_registry();  // so the thread reads the files again
    gfx::clear_fallback_font_cache();
    TLMIRNConfig config{};
    config.game_root = game.c_str();
    config.save_root = save.c_str();
    config.sample_rate = 48000;
    config.wait_input_anim = -1;
    TLMIRNRuntime* rt = tlmirn_create(&config, nullptr, nullptr);
    ASSERT_NE(rt, nullptr);
    for (const char* font : fonts) EXPECT_EQ(tlmirn_add_fallback_font(rt, font), 0);
    ASSERT_EQ(tlmirn_start(rt), 0);
    if (round % 2 == 0) {
      for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(tlmirn_tick(rt, 1.0 / 60.0), 1);
        tlmirn_set_key(rt, 1, (i % 20) == 0);
      }
    }
    tlmirn_destroy(rt);
  }
}

}  // namespace
}  // namespace mirn::plugin
