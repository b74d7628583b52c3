// A small novel played from its start to a choice and past it, the way the gameplay screen
// drives the story: each step either advances a running transition, counts a delay down, or
// runs the next command (a pressed A answers every wait).
#include <gtest/gtest.h>

#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/script/global_sav.hpp"
#include "mirn/session/commands.hpp"
#include "story_test_util.hpp"

namespace mirn::session {
namespace {

using namespace testing;
using ::testing::ElementsAre;

const fs::path kStory = fs::path(MIRN_FIXTURES) / "story";

gfx::Surface load_png(const fs::path& p) {
  const std::string bytes = read_file(p);
  auto image = gfx::decode_image(
      p.string(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(image.has_value()) << p;
  return image ? std::move(*image) : gfx::Surface{};
}

// One step of play; false once a choice is open.
bool play_step(Session& s) {
  if (s.choice.active) return false;
  if (gfx::transition_step(s.scene)) return true;
  if (s.delay > 0) {
    --s.delay;
    return true;
  }
  step_one(s, false);
  return true;
}

// Where a sprite is drawn with a partly transparent pixel, the blend may round one step away
// from ImageMagick's; everywhere else the pixels must agree exactly.
struct Placed {
  const char* file;
  int x, y;
};

void expect_screen(const gfx::Surface& got, const char* golden, std::vector<Placed> sprites) {
  const gfx::Surface want = load_png(fs::path(MIRN_FIXTURES) / "golden" / golden);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  std::vector<bool> blended(got.pixels.size(), false);
  for (const Placed& p : sprites) {
    const gfx::Surface sprite = load_png(kStory / "foreground" / p.file);
    for (std::uint32_t y = 0; y < sprite.height; ++y) {
      for (std::uint32_t x = 0; x < sprite.width; ++x) {
        const std::uint32_t a = pixel(sprite, x, y) >> 24;
        const std::int64_t gx = p.x + x, gy = p.y + y;
        if (a == 0 || a == 255 || gx >= got.width || gy >= got.height) continue;
        blended[static_cast<std::size_t>(gy * got.width + gx)] = true;
      }
    }
  }
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    const std::uint32_t g = got.pixels[i], w = want.pixels[i] | 0xFF000000u;
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      worst = std::max(worst, std::abs(static_cast<int>(g >> shift & 0xFF) -
                                       static_cast<int>(w >> shift & 0xFF)));
    }
    const int allowed = blended[i] ? 1 : 0;
    ASSERT_LE(worst, allowed) << golden << " at " << i % got.width << "," << i / got.width << ": "
                              << std::hex << g << " != " << w;
  }
}

std::vector<std::string> problems(const Session& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.log_ring.size(); ++i) {
    const LogRecord& r = s.log_ring[i];
    if (r.level != DebugLevel::Verbose) out.push_back(describe(r));
  }
  return out;
}

TEST(Story, PlaysToAChoiceAndPastIt) {
  TempDir saves;
  auto s =
      create_session(novel_vfs(kStory, saves.path()), std::make_unique<audio::RecordingAudioPort>(),
                     gfx::FontSet(), NovelDir::default_config());

  int guard = 0;
  while (play_step(*s) && ++guard < 1000) {
  }
  ASSERT_TRUE(s->choice.active);
  EXPECT_THAT(problems(*s), ElementsAre());
  EXPECT_EQ(s->script_name, "script/chapter2.scr");
  EXPECT_THAT(pane_texts(*s),
              ElementsAre("【Aiko】Good evening. The last train is late again.",
                          "She looks at the clock above the ticket gate.", "",
                          "【健二】雨がやみそうにないね。傘を持ってくるべきだったよ。",
                          "【あいこ】駅まで走ろうか、それともここで待とうか。"));
  EXPECT_EQ(s->choice.options, (std::vector<std::string>{"走る", "待つ"}));
  EXPECT_EQ(s->shown_speaker, "あいこ");
  EXPECT_EQ(s->text_skip, 2u);
  EXPECT_EQ(s->scene.phase, gfx::TransitionPhase::Idle);
  expect_screen(s->scene.presented, "story_choice.png",
                {{"aiko.png", 24, 40}, {"kenji.png", 150, 40}});
  EXPECT_THAT(Watch(*s).audio(), ElementsAre());
  std::vector<std::string> audio;
  for (const auto& c : recorder(*s).commands()) audio.push_back(describe(c));
  EXPECT_THAT(audio,
              ElementsAre("sound_volume 100", "music_volume 50", "play_music sound/theme.ogg",
                          "play_sound sound/chime.wav once 1"));
  auto global = script::read_global_sav(read_file(saves / "global.sav"));
  ASSERT_TRUE(global.has_value());
  EXPECT_EQ(global->at("visits").text, "1");

  // The player moves down to "wait" and answers.
  ASSERT_FALSE(handle_choice_input(s->choice, keys_pressed(kKeyDown)).chosen);
  const ChoiceAnswer answer = handle_choice_input(s->choice, keys_pressed(kKeyA));
  ASSERT_TRUE(answer.chosen);
  set_choice_result(*s, answer.number);
  EXPECT_EQ(local_var(*s, "selected"), "2");

  Watch after(*s);
  while (pane_texts(*s).back() != "【あいこ】……" && ++guard < 1000) play_step(*s);
  while (gfx::transition_step(s->scene)) {
  }
  EXPECT_THAT(after.audio(), ElementsAre("play_music sound/rain.mp3"));
  EXPECT_EQ(pane_texts(*s)[5], "【健二】じゃあ、ここで待とう。");
  expect_screen(s->scene.presented, "story_answered.png", {{"kenji.png", 100, 40}});
  EXPECT_THAT(problems(*s), ElementsAre());

  // endscript: the novel starts over from its main script with the music it names.
  Watch again(*s);
  while (s->script_name != "script/main.scr" && ++guard < 1000) play_step(*s);
  steps(*s, 2);
  EXPECT_THAT(again.audio(), ElementsAre("play_music sound/theme.ogg"));
}

}  // namespace
}  // namespace mirn::session
