// Steps that change nothing drawn present nothing: no redraw, no frame written or compared, the
// frame generation as it was. Every kind of change still presents its frame, and after every
// tick the host's frame is the one a full redraw of the engine's state gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/plugin/protocol.hpp"
#include "mirn/plugin/runtime.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/session/input.hpp"
#include "mirn/session/text_pane.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using nlohmann::json;
using testing::quiet_sink;
using testing::RuntimePtr;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr double kTick = 1.0 / 60.0;
constexpr session::LocalDateTime kNow{2025, 3, 14, 15, 9, 26};

// A single novel of two lines, started; the waiting mark pulses only when asked to.
struct Novel {
  TempDir dir;
  fs::path game = dir / "game";
  fs::path save = dir / "save";
  std::string game_text = game.string();
  std::string save_text = save.string();
  TLMIRNConfig config{};
  RuntimePtr rt;

  explicit Novel(bool pulsing_mark,
                 std::string script =
                     "text The kettle sings on the stove while the rain keeps on.\n"
                     "text Second line.\n",
                 bool sample_images = false) {
    fix_local_time_for_testing(kNow);
    write_file(game / "info.txt", "title=Tea\n");
    write_file(game / "script/main.scr", script);
    if (sample_images) {
      for (const char* image : {"background/sky.png", "background/forest.jpg",
                                "foreground/guide.png", "foreground/fox.png"}) {
        fs::create_directories((game / image).parent_path());
        fs::copy_file(fs::path(MIRN_SAMPLES_DIR) / image, game / image);
      }
    }
    config.game_root = game_text.c_str();
    config.save_root = save_text.c_str();
    config.sample_rate = 0;
    config.wait_input_anim = pulsing_mark ? 1 : 0;
    config.text_speed = 1;
    rt.reset(tlmirn_create(&config, quiet_sink, nullptr));
    // The sample's font, so that the clock is drawn.
    const std::string font = (fs::path(MIRN_SAMPLES_DIR) / "default.ttf").string();
    EXPECT_EQ(tlmirn_add_fallback_font(rt.get(), font.c_str()), 0);
    EXPECT_EQ(tlmirn_start(rt.get()), 0) << tlmirn_last_error(rt.get());
  }
  ~Novel() { fix_local_time_for_testing(std::nullopt); }

  TLMIRNRuntime* get() const { return rt.get(); }
  app::App& app() const { return *rt->app; }

  std::uint64_t generation() const {
    TLMIRNInfo info{};
    EXPECT_EQ(tlmirn_get_info(rt.get(), &info), 0);
    return info.frame_generation;
  }

  void tick() const { EXPECT_EQ(tlmirn_tick(rt.get(), kTick), 1); }

  // Ticks until the line is shown whole and the screens stand still.
  void settle() const {
    for (int i = 0; i < 200; ++i) {
      tick();
      const session::Session* s = app().session.get();
      if (s != nullptr && session::is_text_revealed(s->text_pane) && !app().screens.transition &&
          app().drawn_settled) {
        return;
      }
    }
    ADD_FAILURE() << "the novel never stood still";
  }

  void press(session::KeyMask key) const {
    tlmirn_set_key(rt.get(), key, true);
    tlmirn_set_key(rt.get(), key, false);
  }

  // A tap at a point of the bottom screen, in the stacked frame.
  void tap_bottom(std::int32_t x, std::int32_t y) const {
    tlmirn_touch(rt.get(), 0, x, 192 + y);
    tlmirn_touch(rt.get(), 2, x, 192 + y);
  }
};

// The host's frame equals the one a full redraw of the engine's state gives now. The redraw
// repeats the last step's frame and leaves the state as it was, the skipping bookkeeping
// included, so the run goes on as if it had not happened.
void expect_frame_is_fresh(const Novel& n, const std::string& where) {
  app::App& app = n.app();
  const app::DrawnState drawn = app.drawn;
  const bool settled = app.drawn_settled;
  const bool current = app.host_frame_current;
  // Nothing taken over from earlier draws: the scene is copied again too.
  app.top_surface_scene = 0;
  app.dialogue_drawn.reset();
  app.pane_drawn.reset();
  app.toolbar_drawn.reset();
  app::redraw(app, local_now(), false);
  std::vector<std::uint8_t> fresh;
  const app::FrameSize size = app::copy_frame_by_layout(app, fresh, app::FrameAlpha::Opaque);
  app.drawn = drawn;
  app.drawn_settled = settled;
  app.host_frame_current = current;
  EXPECT_EQ(size.width, n.rt->frames.width) << where;
  EXPECT_EQ(size.height, n.rt->frames.height) << where;
  EXPECT_TRUE(fresh == n.rt->frames.front) << where;
}

TEST(IdleStep, WaitingForTheReaderPresentsNothing) {
  Novel n(false);
  n.settle();
  const std::uint64_t generation = n.generation();
  // Marks in the frame the host does not hold and in the outputs: a step that wrote or
  // composed a frame would overwrite them.
  std::fill(n.rt->frames.back.begin(), n.rt->frames.back.end(), std::uint8_t{0x5a});
  const std::vector<std::uint8_t> back = n.rt->frames.back;
  const std::uint32_t output_pixel = n.app().bottom_output.pixels[0];
  n.app().bottom_output.pixels[0] = 0x12345678u;
  for (int i = 0; i < 120; ++i) n.tick();
  EXPECT_EQ(n.generation(), generation);
  EXPECT_EQ(n.rt->frames.back, back);
  EXPECT_EQ(n.app().bottom_output.pixels[0], 0x12345678u);
  n.app().bottom_output.pixels[0] = output_pixel;
  expect_frame_is_fresh(n, "after the idle ticks");

  // A settings menu left untouched stands still too, once its fade has ended.
  ASSERT_EQ(tlmirn_command(n.get(), 5, 0), 0);
  for (int i = 0; i < 40; ++i) n.tick();
  ASSERT_TRUE(n.app().drawn_settled);
  const std::uint64_t menu_generation = n.generation();
  for (int i = 0; i < 60; ++i) n.tick();
  EXPECT_EQ(n.generation(), menu_generation);
  expect_frame_is_fresh(n, "in the settings menu");
}

// One kind of change, made once the novel (and the screen `prepare` leads to) stands still.
struct Change {
  const char* name;
  bool pulsing_mark;
  std::function<void(Novel&)> prepare;
  std::function<void(Novel&)> act;
  int ticks;  // ticks watched after the act
  int min_new_frames;
};

class EveryChange : public ::testing::TestWithParam<Change> {};

TEST_P(EveryChange, StillPresentsItsFrame) {
  const Change& change = GetParam();
  Novel n(change.pulsing_mark);
  n.settle();
  change.prepare(n);
  n.settle();
  const std::uint64_t before = n.generation();
  change.act(n);
  std::uint64_t last = n.generation();
  int new_frames = static_cast<int>(last - before);
  for (int i = 0; i < change.ticks; ++i) {
    n.tick();
    expect_frame_is_fresh(n, std::string(change.name) + ", tick " + std::to_string(i));
    const std::uint64_t now = n.generation();
    new_frames += static_cast<int>(now - last);
    last = now;
  }
  EXPECT_GE(new_frames, change.min_new_frames) << change.name;
}

void nothing(Novel&) {}

const Change kChanges[] = {
    {"the next line types out", false, nothing, [](Novel& n) { n.press(session::kKeyA); }, 30, 12},
    // Nothing but the mark's opacity changes while it pulses.
    {"the waiting mark pulses", true, nothing, nothing, 120, 20},
    {"a tap on a menu's arrow", false,
     [](Novel& n) { ASSERT_EQ(tlmirn_command(n.get(), 5, 0), 0); },
     [](Novel& n) { n.tap_bottom(207, 40); }, 4, 1},
    {"the host's layout", false, nothing,
     [](Novel& n) { ASSERT_EQ(tlmirn_command(n.get(), 17, 1), 0); }, 4, 1},
    // Without a toolbar texture the buttons look the same whatever their state: only the frame
    // a redraw gives is asked for.
    {"the host's mute command", false, nothing,
     [](Novel& n) { ASSERT_EQ(tlmirn_command(n.get(), 14, 1), 0); }, 4, 0},
    {"the host's backlight command", false, nothing,
     [](Novel& n) { ASSERT_EQ(tlmirn_command(n.get(), 15, 0), 0); }, 4, 0},
    {"a translation arrives", false, nothing,
     [](Novel& n) {
       ASSERT_EQ(tlmirn_set_translation_options(n.get(), 1, 1, 7), 0);
       std::vector<char> buffer(4096);
       ASSERT_EQ(tlmirn_copy_translation_request(n.get(), buffer.data(), buffer.size()), 1);
       const json request = json::parse(buffer.data());
       const std::string answer =
           json{{"serial", request["serial"]}, {"generation", 7}, {"text", "Translated."}}.dump();
       const std::uint64_t before = n.generation();
       ASSERT_EQ(tlmirn_submit_translation(n.get(), answer.c_str()), 0);
       EXPECT_EQ(n.generation(), before + 1);
     },
     4, 2},
    {"the clock's minute", false, nothing,
     [](Novel&) {
       session::LocalDateTime later = kNow;
       later.minute = 10;
       fix_local_time_for_testing(later);
     },
     4, 1},
};

// Something the host does before a tick of a run.
struct Beat {
  int tick;
  const char* name;
  std::function<void(Novel&)> act;
};

void command(Novel& n, Command c, std::int32_t value) {
  ASSERT_EQ(tlmirn_command(n.get(), static_cast<std::uint32_t>(c), value), 0);
}

void translate(Novel& n) {
  ASSERT_EQ(tlmirn_set_translation_options(n.get(), 1, 1, 9), 0);
  std::vector<char> buffer(4096);
  if (tlmirn_copy_translation_request(n.get(), buffer.data(), buffer.size()) != 1) return;
  const json request = json::parse(buffer.data());
  const std::string answer =
      json{{"serial", request["serial"]}, {"generation", 9}, {"text", "Übersetzt."}}.dump();
  ASSERT_EQ(tlmirn_submit_translation(n.get(), answer.c_str()), 0);
}

// Lines typed out, a choice, the layouts, menus, history, fonts, a translation, skipping and auto
// mode, each coming while a line types or a mark pulses: whatever the last frames drew, the
// frame after every tick is the one a full redraw gives.
TEST(IdleStep, EveryTickShowsAFullRedrawWhateverCameBetween) {
  const std::string long_line =
      "The kettle sings on the stove while the rain keeps on, and the cat sleeps by the "
      "window where the light is grey and soft.";
  Novel n(true, "text " + long_line + "\n" + "text " + long_line + " Again.\n" +
                    "choice Tea|Coffee|水\n" + "text " + long_line + " Once more.\n" +
                    "text 駅まで走ろう\n" + "text The end.\n");
  n.settle();
  const Beat beats[] = {
      {0, "the next line", [](Novel& m) { m.press(session::kKeyA); }},
      {4, "side by side", [](Novel& m) { command(m, Command::Layout, 1); }},
      {8, "top only", [](Novel& m) { command(m, Command::Layout, 2); }},
      {12, "stacked", [](Novel& m) { command(m, Command::Layout, 0); }},
      {16, "a larger font", [](Novel& m) { command(m, Command::FontSize, 20); }},
      {20, "a page back", [](Novel& m) { command(m, Command::HistoryPageUp, 0); }},
      {24, "a page on", [](Novel& m) { command(m, Command::HistoryPageDown, 0); }},
      {28, "a line back", [](Novel& m) { command(m, Command::HistoryLineUp, 0); }},
      {30, "a line on", [](Novel& m) { command(m, Command::HistoryLineDown, 0); }},
      {34, "the menu", [](Novel& m) { command(m, Command::Menu, 0); }},
      {60, "the menu closed", [](Novel& m) { command(m, Command::Menu, 0); }},
      {86, "a translation", translate},
      {92, "the translation off",
       [](Novel& m) { ASSERT_EQ(tlmirn_set_translation_options(m.get(), 0, 0, 10), 0); }},
      {96, "a tap on the pane", [](Novel& m) { m.tap_bottom(100, 60); }},
      {100, "the line whole", [](Novel& m) { m.press(session::kKeyA); }},
      {104, "on to the choice", [](Novel& m) { m.press(session::kKeyA); }},
      {112, "the text whole", [](Novel& m) { m.press(session::kKeyA); }},
      {118, "on to the choice", [](Novel& m) { m.press(session::kKeyA); }},
      {124, "down the choice", [](Novel& m) { m.press(session::kKeyDown); }},
      {128, "a peek", [](Novel& m) { command(m, Command::HoldL, 1); }},
      {132, "no peek", [](Novel& m) { command(m, Command::HoldL, 0); }},
      {136, "the choice made", [](Novel& m) { m.press(session::kKeyA); }},
      {142, "the font back", [](Novel& m) { command(m, Command::FontSize, 0); }},
      {146, "the save menu", [](Novel& m) { command(m, Command::SaveMenu, 0); }},
      {170, "the save menu closed", [](Novel& m) { command(m, Command::Menu, 0); }},
      {186, "a line back by key", [](Novel& m) { m.press(session::kKeyUp); }},
      {189, "a page back by key", [](Novel& m) { m.press(session::kKeyLeft); }},
      {192, "a page on by key", [](Novel& m) { m.press(session::kKeyRight); }},
      {195, "a line on by key", [](Novel& m) { m.press(session::kKeyDown); }},
      {198, "skipping", [](Novel& m) { command(m, Command::HoldFast, 1); }},
      {204, "no skipping", [](Novel& m) { command(m, Command::HoldFast, 0); }},
      {208, "top only again", [](Novel& m) { command(m, Command::Layout, 2); }},
      {214, "auto mode", [](Novel& m) { command(m, Command::ToggleAuto, 0); }},
      {230, "stacked again", [](Novel& m) { command(m, Command::Layout, 0); }},
  };
  std::string last = "the start";
  std::size_t next = 0;
  for (int tick = 0; tick < 420; ++tick) {
    while (next < std::size(beats) && beats[next].tick == tick) {
      beats[next].act(n);
      last = beats[next].name;
      ++next;
    }
    n.tick();
    expect_frame_is_fresh(n, last + ", tick " + std::to_string(tick));
    if (HasFailure()) return;
  }
}

// Scenes that change some rows of the top screen, all of them or none (the same background
// again, a sprite taken away and put back where it was), with and without fades, read on line
// by line: the frame after every tick is the one a full redraw gives.
TEST(IdleStep, EveryTickShowsAFullRedrawAsScenesChange) {
  Novel n(false,
          "label top\n"
          "bgload sky.png\n"
          "setimg guide.png 92 40\n"
          "text The guide waves.\n"
          "setimg ~\n"
          "text Gone.\n"
          "setimg guide.png 92 40\n"
          "text Back again.\n"
          "bgload sky.png 0\n"
          "text The same sky.\n"
          "setimg fox.png 10 100\n"
          "bgload forest.jpg 0\n"
          "text A forest.\n"
          "bgload forest.jpg\n"
          "setimg fox.png 150 110\n"
          "text The fox.\n"
          "goto top\n",
          true);
  n.settle();
  int scenes = 0;
  std::uint64_t stamp = n.app().session->scene.presented_stamp;
  for (int line = 0; line < 16; ++line) {
    n.press(session::kKeyA);
    for (int tick = 0; tick < 40; ++tick) {
      n.tick();
      expect_frame_is_fresh(n, "line " + std::to_string(line) + ", tick " + std::to_string(tick));
      if (HasFailure()) return;
      scenes += n.app().session->scene.presented_stamp != stamp ? 1 : 0;
      stamp = n.app().session->scene.presented_stamp;
    }
  }
  EXPECT_GT(scenes, 40);
}

// The whole frame of two screens, stacked, as the host is shown it.
std::vector<std::uint8_t> stacked_frame(const gfx::Surface& top, const gfx::Surface& bottom) {
  std::vector<std::uint8_t> frame;
  (void)app::join_screens(base::LayoutMode::Stacked, top, bottom, frame, app::FrameAlpha::Opaque);
  return frame;
}

// A menu's fade starts from the frame the host was shown last: after steps that drew the
// screens in part, and after steps that came when an earlier fade had left its last frame in
// the outputs.
TEST(IdleStep, AFadeStartsFromTheFrameShown) {
  const std::string long_line =
      "The kettle sings on the stove while the rain keeps on, and the cat sleeps by the "
      "window where the light is grey and soft.";
  Novel n(true, "text " + long_line + "\n" + "text " + long_line + " Again.\n" + "text " +
                    long_line + " Once more.\n");
  n.settle();
  const auto open_menu_while_typing = [&n](const std::string& where) {
    n.press(session::kKeyA);
    for (int i = 0; i < 6; ++i) {
      n.tick();
      expect_frame_is_fresh(n, where + ", typing");
    }
    ASSERT_FALSE(n.app().screens.transition) << where;
    const std::vector<std::uint8_t> shown = n.rt->frames.front;
    command(n, Command::Menu, 0);
    ASSERT_TRUE(n.app().screens.transition) << where;
    const app::ScreenTransition& fade = *n.app().screens.transition;
    EXPECT_TRUE(stacked_frame(fade.snapshot_top, fade.snapshot_bottom) == shown) << where;
    for (int i = 0; i < 30; ++i) {
      n.tick();
      expect_frame_is_fresh(n, where + ", fading, tick " + std::to_string(i));
    }
  };
  open_menu_while_typing("the first menu");
  // The menu closed with a fade, and the pane typing on after it: the outputs keep the fade's
  // last frame, which no longer is what the screens show.
  command(n, Command::Menu, 0);
  for (int i = 0; i < 30; ++i) {
    n.tick();
    expect_frame_is_fresh(n, "the menu closing, tick " + std::to_string(i));
  }
  ASSERT_FALSE(n.app().screens.transition);
  n.press(session::kKeyA);
  n.tick();
  ASSERT_FALSE(n.app().outputs_composed);
  EXPECT_FALSE(stacked_frame(n.app().top_output, n.app().bottom_output) == n.rt->frames.front);
  open_menu_while_typing("the second menu");
}

INSTANTIATE_TEST_SUITE_P(IdleStep, EveryChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace mirn::plugin
