// The plug-in handle over a real runtime: held settings and the start, the font scale, the log
// function calling back, touch and pointer events without a usable position, bounded host text.
#include "plugin_handle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/plugin/plugin_table.hpp"
#include "mirn/session/text_pane.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

const fs::path kStory = fs::path(MIRN_FIXTURES) / "../../../mirn-session/tests/fixtures/story";

// The host side of the plug-in interface, recording what the callbacks deliver. It owns the handle
// and destroys it at the end of a test; the handle may be null by then, when create failed or a
// test destroyed it early.
struct Host {
  const TLEnginePlugin* table = plugin_table();
  TLPluginHandle* handle = nullptr;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> events;
  // Called from the log function, once, when set.
  std::function<void()> on_log;

  ~Host() { table->destroy(handle); }
};

void host_log(void* user, std::int32_t, const char*, const char* message) {
  auto* host = static_cast<Host*>(user);
  host->log.emplace_back(message);
  if (host->on_log) {
    // The function is moved out and the member cleared before the call, so a message logged during
    // the call is recorded but does not enter the function again.
    auto call = std::move(host->on_log);
    host->on_log = nullptr;
    call();
  }
}

void host_event(void* user, const char* name, const char* json) {
  static_cast<Host*>(user)->events.emplace_back(name, json);
}

// Members are destroyed in reverse order, so the handle in host goes before the temporary
// directory that holds its save files. callbacks stores the address of host, so a Fixture must
// stay where it was built.
struct Fixture {
  TempDir dir;
  std::string game = kStory.lexically_normal().string();
  std::string save = (dir / "save").string();
  Host host;
  TLHostCallbacks callbacks{&host, host_log, host_event, {}};

  // Overwrites host.handle without destroying the old one, so a test that creates twice on one
  // fixture must destroy the first handle itself. Fields of the config not set here stay zero.
  TLPluginHandle* create(const char* settings = nullptr, float scale = 1.0f) {
    TLPluginConfig c{};
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    c.settings_json = settings;
    c.sample_rate = 48000;
    c.font_scale = scale;
    host.handle = host.table->create(&c, &callbacks);
    return host.handle;
  }
  // Needs a handle that create returned as non-null, hence the ASSERT_NE before its use in the
  // tests.
  TLMIRNRuntime& rt() { return *host.handle->runtime; }

  // Ticks until the story waits for a key with its text fully shown.
  bool run_to_waiting_text() {
    const TLEnginePlugin* t = host.table;
    t->send_command(host.handle, 19, 0);  // instant text
    // At most 600 ticks of a sixtieth of a second, which is ten seconds of story time; a story
    // that never waits gives false instead of hanging the test.
    for (int i = 0; i < 600; ++i) {
      const session::Session* s = rt().app->session.get();
      // Waiting for input alone is not enough: an open choice, a running delay, text still
      // appearing or a screen transition would each make a later tap mean something else.
      if (s != nullptr && s->wait_for_input && s->delay == 0 && !s->choice.active &&
          session::is_text_revealed(s->text_pane) && s->scene.phase == gfx::TransitionPhase::Idle) {
        return true;
      }
      t->tick(host.handle, 1.0 / 60.0);
    }
    return false;
  }

  // For touches (kind 1) the value is 1 for down, 2 for move, 0 for up and 3 for cancel. Kinds 2,
  // 4, 5 and 6 are pointer buttons, keys, gamepad buttons and axes, and only axes use amount.
  void input(std::uint32_t kind, std::int32_t code, std::int32_t value, float x = 0.0f,
             float y = 0.0f, float amount = 0.0f) {
    const TLInputEvent e{kind, code, value, x, y, amount};
    host.table->input_event(host.handle, &e);
  }
};

TEST(PluginHandle, StartSendsTheValuesHeldSinceCreateAsTheHostLastSetThem) {
  Fixture f;
  TLPluginHandle* h = f.create(R"({"music_volume":50,"bottom_tap_advances":true})");
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  // Changed between create and start through an option and a command.
  EXPECT_EQ(t->set_option(h, "bottom_tap_advances", "off"), 0);
  // Replaces the 50 from the settings, and the option above replaces bottom_tap_advances. Before
  // start such calls only change the held values, and the last one wins.
  EXPECT_EQ(t->send_command(h, 20, 10), 0);
  // Only the refresh rate of 30 is usable here. The zero sizes and the NaN scale do not make the
  // call fail.
  EXPECT_EQ(t->set_display_metrics(h, 0, 0, 30, std::nanf("")), 0);
  EXPECT_EQ(h->held_music_volume.load(), 10);
  EXPECT_FALSE(h->bottom_tap.load());
  EXPECT_EQ(h->held_refresh_rate.load(), 30);
  ASSERT_EQ(t->start(h), 0);
  EXPECT_FALSE(f.rt().input.bottom_tap_enabled);
  EXPECT_EQ(f.rt().app->preferences.music_volume, 10);
  EXPECT_EQ(f.rt().timing.step_rate, 30);

  // After start the held values stay as they were; a second start sends none of them.
  EXPECT_EQ(t->send_command(h, 20, 99), 0);
  EXPECT_EQ(t->send_command(h, 27, 1), 0);
  EXPECT_EQ(h->held_music_volume.load(), 10);
  // If this refused start sent the held values again, the volume would fall from 99 back to 10 and
  // the bottom tap would be off. The next two checks would show it.
  EXPECT_EQ(t->start(h), -1);
  EXPECT_EQ(f.rt().app->preferences.music_volume, 99);
  EXPECT_TRUE(f.rt().input.bottom_tap_enabled);
}

TEST(PluginHandle, FontScaleReportedBeforeStartReachesTheRuntimeAtStart) {
  Fixture f;
  TLPluginHandle* h = f.create(nullptr, 1.0f);
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  // Scales that are no change, or no scale at all, send no font command; a new one is sent at
  // once, which the runtime refuses before start.
  const struct {
    // The order matters, because the last error stays until it is replaced: the five scales that
    // send nothing come first, while the text is still empty.
    float scale;
    const char* last_error;
  } cases[] = {
      {std::nanf(""), ""}, {std::numeric_limits<float>::infinity(), ""}, {-2.0f, ""}, {0.0f, ""},
      {1.005f, ""},        {1.5f, "MIRN runtime is not running."},
  };
  for (const auto& c : cases) {
    // The call returns 0 even for 1.5, whose font command is refused; the refusal shows only in
    // the last error.
    EXPECT_EQ(t->set_display_metrics(h, 0, 0, -1, c.scale), 0) << c.scale;
    EXPECT_STREQ(t->get_last_error(h), c.last_error) << c.scale;
  }
  ASSERT_EQ(t->start(h), 0);
  // The font size is 12 times the scale, so 1.5 gives 18 here and 2.0 gives 24 at the end.
  EXPECT_EQ(f.rt().app->preferences.font_size, 18);
  // Within 0.01 of the stored scale nothing is sent.
  EXPECT_EQ(t->send_command(h, 18, 12), 0);
  // The size was set to 12 by command just before, so that a font command sent for 1.505 would
  // show as 18. The step from 1.5 is only 0.005, so 12 stays.
  EXPECT_EQ(t->set_display_metrics(h, 0, 0, -1, 1.505f), 0);
  EXPECT_EQ(f.rt().app->preferences.font_size, 12);
  EXPECT_EQ(t->set_display_metrics(h, 0, 0, -1, 2.0f), 0);
  EXPECT_EQ(f.rt().app->preferences.font_size, 24);
}

TEST(PluginHandle, CreationScaleIsNotSentAgainAtStart) {
  Fixture f;
  TLPluginHandle* h = f.create(nullptr, 1.5f);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.host.table->start(h), 0);
  // The scale of 1.5 given at creation already makes the size 18, without any display metrics
  // call. The command after it then replaces that size as usual.
  EXPECT_EQ(f.rt().app->preferences.font_size, 18);
  EXPECT_EQ(f.host.table->send_command(h, 18, 9), 0);
  EXPECT_EQ(f.rt().app->preferences.font_size, 9);
}

TEST(PluginHandle, OverlayFileNamedInTheSettingsIsHeldAndLoadedAtStart) {
  Fixture f;
  const fs::path overlay = f.dir / "overlay.json";
  const std::string text = R"({"dialogue": {"Hello there.": "Bonjour."}})";
  testing::write_file(overlay, text);
  // The path goes into the JSON without escaping, which works as long as it holds no quote or
  // backslash.
  const std::string settings = R"({"prepared_overlay_path":")" + overlay.string() + R"("})";
  ASSERT_NE(f.create(settings.c_str()), nullptr);
  // The file is read during create but held as raw text. Its entries are looked for after start,
  // in the tables of both the application and its session.
  EXPECT_EQ(f.rt().bridge.prepared_overlay, text);
  ASSERT_EQ(f.host.table->start(f.host.handle), 0);
  EXPECT_EQ(f.rt().app->translation.dialogue_table.count("Hello there."), 1u);
  ASSERT_NE(f.rt().app->session, nullptr);
  EXPECT_EQ(f.rt().app->session->translation.dialogue_table.count("Hello there."), 1u);
}

TEST(PluginHandle, OverlayPathThatIsNoRegularFileIsIgnoredWithoutBlocking) {
  Fixture f;
  const fs::path fifo = f.dir / "overlay.fifo";
  // Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so a
  // plain open of this path would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, f.dir.path(), f.dir / "missing.json"}) {
    const std::string settings = R"({"prepared_overlay_path":")" + path.string() + R"("})";
    ASSERT_NE(f.create(settings.c_str()), nullptr) << path;
    EXPECT_EQ(f.rt().bridge.prepared_overlay, std::nullopt) << path;
    f.host.table->destroy(f.host.handle);
    // Cleared because the next create or the destructor of Host follows, and the destructor would
    // otherwise destroy the same handle again.
    f.host.handle = nullptr;
  }
}

TEST(PluginHandle, SlotsCalledFromTheHostLogFunctionFailAtOnce) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  std::vector<std::int32_t> results;
  std::string error;
  // Set only after create, because it runs once: a message logged by create must not use it up,
  // and h has to hold the handle by the time it runs.
  f.host.on_log = [&] {
    TLInputEvent e{2, 0, 1, std::nanf(""), std::nanf(""), 0.0f};
    t->input_event(h, &e);  // would wait on the runtime under the cursor mutex
    results.push_back(t->send_command(h, 1, 0));
    results.push_back(t->tick(h, 0.0));
    results.push_back(t->set_option(h, "layout", "1"));
    // Copied inside the callback, since the text belongs to the handle and later calls may change
    // it.
    error = t->get_last_error(h);
  };
  ASSERT_EQ(t->start(h), 0);  // logs "MIRN started ..."
  EXPECT_EQ(results, (std::vector<std::int32_t>{-1, -1, -1}));
  EXPECT_EQ(error, "MIRN runtime called from its own log callback.");
  // The same press without a position makes the cursor valid when sent from outside, so an invalid
  // cursor proves that the event was dropped.
  EXPECT_FALSE(h->cursor.valid);
  // Outside the log function the slots work again.
  EXPECT_EQ(t->tick(h, 0.0), 1);
}

TEST(PluginHandle, TouchWithoutAFinitePointNeverPressesTheTopScreen) {
  Fixture f;
  // Taps on the top screen are switched on, so a touch wrongly placed there would press a key and
  // fail the checks.
  TLPluginHandle* h = f.create(R"({"top_tap_advances":true})");
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  ASSERT_EQ(t->start(h), 0);
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  // One coordinate that is NaN or infinite is enough to spoil the point, even when the other is
  // good. Both a down and a move are tried with each pair.
  for (const auto& [x, y] : {std::pair{nan, 10.0f}, {10.0f, nan}, {inf, 10.0f}, {10.0f, -inf}}) {
    for (std::int32_t value : {1, 2}) {
      f.rt().input.pressed_keys = 0;
      TLInputEvent e{1, 0, value, x, y, 0.0f};
      t->input_event(h, &e);
      EXPECT_EQ(f.rt().input.pressed_keys, 0);
      EXPECT_FALSE(f.rt().input.touch_active);
    }
  }
  // A touch down on the bottom screen, then an up without a usable point: a cancel.
  TLInputEvent down{1, 0, 1, 128.0f, 300.0f, 0.0f};
  t->input_event(h, &down);
  EXPECT_TRUE(f.rt().input.touch_active);
  TLInputEvent up{1, 0, 0, nan, nan, 0.0f};
  t->input_event(h, &up);
  // The touch ends even though the up has no position; otherwise it would stay active with no
  // later event to end it. No tap comes of it, as the next two checks show.
  EXPECT_FALSE(f.rt().input.touch_active);
  EXPECT_FALSE(f.rt().input.pending_tap.has_value());
  EXPECT_EQ(f.rt().input.pressed_keys & session::kKeyA, 0);
}

TEST(PluginHandle, PrimaryPressWithoutPositionUsesTheBottomScreenCentre) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  ASSERT_EQ(t->start(h), 0);
  TLInputEvent press{2, 0, 1, std::nanf(""), std::nanf(""), 0.0f};
  t->input_event(h, &press);
  EXPECT_TRUE(h->cursor.valid);
  // Stacked, the bottom screen is 256 by 192 and starts at y 192. Its centre is therefore 128
  // across and 192 + 96 = 288 down in the frame, and 128, 96 in its own coordinates.
  EXPECT_EQ(h->cursor.x, 128.0f);
  EXPECT_EQ(h->cursor.y, 288.0f);
  EXPECT_EQ(h->pointer_buttons.load(), 1u);
  ASSERT_TRUE(f.rt().input.touch_point.has_value());
  EXPECT_EQ(f.rt().input.touch_point->x, 128);
  EXPECT_EQ(f.rt().input.touch_point->y, 96);
  // Releasing the cursor cancels the touch.
  TLInputEvent release{10, 0, 0, 0.0f, 0.0f, 0.0f};
  t->input_event(h, &release);
  EXPECT_EQ(h->pointer_buttons.load(), 0u);
  EXPECT_FALSE(f.rt().input.touch_active);
}

TEST(PluginHandle, SoftKeyboardTextIsReadNoFurtherThanItsLimit) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  ASSERT_EQ(t->start(h), 0);
  // 4097 bytes without a terminator: too long, and nothing beyond them is read (ASan checks).
  std::vector<char> unterminated(4097, ' ');
  f.rt().input.pressed_keys = 0;
  t->text_input(h, unterminated.data());
  EXPECT_EQ(f.rt().input.pressed_keys, 0);
  std::string text = "a b\r\nc\rd";
  t->text_input(h, text.c_str());
  // The whole mask is compared, so the letters and line breaks of the text press A and no other
  // key.
  EXPECT_EQ(f.rt().input.pressed_keys, session::kKeyA);
  // An option key is read no further than 25 bytes.
  std::vector<char> key(25, 'k');
  // All 25 bytes are filled and the longest key has 24, so the length alone refuses it.
  EXPECT_EQ(t->set_option(h, key.data(), "1"), -1);
}

TEST(PluginHandle, CommandsAndOptionsBeforeAndAfterStart) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  // Before start: 14, 20, 21, 26 and 27 are held; everything else is refused.
  for (std::int32_t command = 1; command <= 27; ++command) {
    const bool held =
        command == 14 || command == 20 || command == 21 || command == 26 || command == 27;
    EXPECT_EQ(t->send_command(h, command, 1), held ? 0 : -1) << command;
  }
  // Command 999 mutes on the handle itself, so it works before start. It is switched off again
  // below, so that the check at the end of the test sees only what the mute_audio option did.
  EXPECT_EQ(t->send_command(h, 999, 1), 0);
  EXPECT_TRUE(h->muted.load());
  EXPECT_EQ(t->send_command(h, 999, 0), 0);
  ASSERT_EQ(t->start(h), 0);
  // Commands 5, 6, 7, 17, 23 and 24 are left out. Of these, 24 is tried below with a slot that is
  // refused, and 17 is used by the layout test.
  for (std::int32_t command :
       {1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 25, 26, 27}) {
    EXPECT_EQ(t->send_command(h, command, 1), 0) << command;
  }
  EXPECT_EQ(t->send_command(h, 0, 0), -1);
  EXPECT_STREQ(t->get_last_error(h), "Unknown MIRN command 0.");
  EXPECT_EQ(t->send_command(h, 24, -3), -1);
  EXPECT_STREQ(t->get_last_error(h), "Invalid load slot -3.");
  // Step rates above 240 are clamped to it, while 0 selects the default of 60 rather than a stop.
  EXPECT_EQ(t->send_command(h, 26, 1000), 0);
  EXPECT_EQ(f.rt().timing.step_rate, 240);
  EXPECT_EQ(t->send_command(h, 26, 0), 0);
  EXPECT_EQ(f.rt().timing.step_rate, 60);
  // The speed is clamped to 3, but 0 is no slow speed: it means instant text and is stored as 255.
  EXPECT_EQ(t->send_command(h, 19, 5), 0);
  EXPECT_EQ(f.rt().app->preferences.text_speed, 3);
  EXPECT_EQ(t->send_command(h, 19, 0), 0);
  EXPECT_EQ(f.rt().app->preferences.text_speed, 255);

  struct Option {
    const char* key;
    const char* value;
    std::int32_t result;
  };
  // The rows run in order on one handle, so later ones override earlier ones. Refused rows must
  // leave the setting alone: after the music volume loud is refused, the 64 from 0.5 still stands.
  for (const Option& o : std::vector<Option>{
           {"Layout", "1", -1},
           {"mirn.layout", "top", 0},
           {"mirn_layout", "stacked", 0},
           {"screen_layout", "sideways", -1},
           {"auto_layout", "yes", 0},
           {"mirn.auto_layout", "no", 0},
           {"orientation", "landscape", 0},
           {"surface_orientation", "diagonal", -1},
           {"surface_size", "800 x 600", 0},
           {"viewport_size", "0x600", -1},
           {"font_size", "100", 0},
           {"mirn.font_size", "x", -1},
           {"text_speed", "Instant", 0},
           {"mirn.text_speed", "2.5", -1},
           {"mirn_text_speed", "7", 0},
           {"wait_input_anim", "pulsing", 0},
           {"mirn.wait_input_anim", "blink", -1},
           {"bottom_tap_advances", "on", 0},
           {"mirn.bottom_tap_advances", "off", 0},
           {"music_volume", "50", 0},
           {"musicVolume", "0.5", 0},
           {"mirn.music_volume", "loud", -1},
           {"sound_volume", "1.0", 0},
           {"soundVolume", "250", 0},
           {"mirn.sound_volume", "", -1},
           {"mute_audio", "true", 0},
           {"custom_font_path", "", 0},
           {"customFontPath", "relative.ttf", -1},
           {"text_layout_tracking", "off", 0},
           {"custom_font_policy", "whatever", 0},
           {"customFontPolicy", nullptr, 0},
           {"master_volume", "11", 0},
           {"no_such_key", "1", -1},
       }) {
    EXPECT_EQ(t->set_option(h, o.key, o.value), o.result) << o.key;
  }
  EXPECT_EQ(f.rt().app->preferences.font_size, 24);
  EXPECT_EQ(f.rt().app->preferences.sound_volume, 127);
  EXPECT_EQ(f.rt().app->preferences.music_volume, 64);
  EXPECT_FALSE(f.rt().input.bottom_tap_enabled);
  EXPECT_FALSE(f.rt().bridge.text_layout_tracking);
  // Command 999 had cleared the flag before start, so it can only be true through the mute_audio
  // row.
  EXPECT_TRUE(h->muted.load());
}

TEST(PluginInput, TapOnTheBottomScreenAdvancesWaitingText) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.host.table->start(h), 0);
  // A tap presses A only when there is waiting text to advance, so the story has to get there
  // first.
  ASSERT_TRUE(f.run_to_waiting_text());
  TLMIRNRuntime& rt = f.rt();

  // Stacked: (128, 300) is local (128, 108); a move within 6 pixels keeps the tap.
  rt.input.pressed_keys = 0;
  f.input(1, 0, 1, 128.0f, 300.0f);
  ASSERT_TRUE(rt.input.pending_tap.has_value());
  EXPECT_EQ(rt.input.pending_tap->x, 128);
  EXPECT_EQ(rt.input.pending_tap->y, 108);
  // The finger moves 4 across and 5 down, a straight line of about 6.4. With a limit of 6 the tap
  // survives only because each axis is compared by itself.
  f.input(1, 0, 2, 132.0f, 305.0f);
  EXPECT_TRUE(rt.input.pending_tap.has_value());
  f.input(1, 0, 0, 132.0f, 305.0f);
  // The press comes with the up, not the down, since until then a move could still drop the tap.
  EXPECT_EQ(view_for_testing(&rt).pressed_keys & session::kKeyA, session::kKeyA);

  // A move beyond 6 pixels drops it.
  rt.input.pressed_keys = 0;
  f.input(1, 0, 1, 128.0f, 300.0f);
  f.input(1, 0, 2, 140.0f, 300.0f);
  EXPECT_FALSE(rt.input.pending_tap.has_value());
  f.input(1, 0, 0, 140.0f, 300.0f);
  EXPECT_EQ(view_for_testing(&rt).pressed_keys & session::kKeyA, 0);

  // The toolbar row never arms a tap but is still a touch.
  f.input(1, 0, 1, 100.0f, 192.0f + 176.0f);
  // y 368 in the frame is 176 on the bottom screen, the first row of the toolbar. The touch itself
  // still has to arrive there, or the toolbar could not be used.
  EXPECT_FALSE(rt.input.pending_tap.has_value());
  ASSERT_TRUE(rt.input.touch_point.has_value());
  EXPECT_EQ(rt.input.touch_point->y, 176);
  f.input(1, 0, 3, 100.0f, 192.0f + 176.0f);
  EXPECT_FALSE(rt.input.touch_active);

  // The bottom screen's origin reaches the application as (1, 0).
  f.input(1, 0, 1, 0.0f, 192.0f);
  ASSERT_TRUE(view_for_testing(&rt).touch_started);
  EXPECT_EQ(rt.input.touch_start->x, 1);
  EXPECT_EQ(rt.input.touch_start->y, 0);
  f.input(1, 0, 3, 0.0f, 192.0f);

  // Command 27 with 0 drops an armed tap: the release presses nothing.
  rt.input.pressed_keys = 0;
  f.input(1, 0, 1, 128.0f, 300.0f);
  ASSERT_TRUE(rt.input.pending_tap.has_value());
  EXPECT_EQ(f.host.table->send_command(h, 27, 0), 0);
  // The up lands exactly where the down was, so it would have pressed A had the command not
  // dropped the tap.
  f.input(1, 0, 0, 128.0f, 300.0f);
  EXPECT_EQ(view_for_testing(&rt).pressed_keys & session::kKeyA, 0);
}

TEST(PluginInput, TopScreenTapsFollowTheLayoutAndTheirFlag) {
  for (const bool top_tap : {true, false}) {
    Fixture f;
    TLPluginHandle* h =
        f.create(top_tap ? R"({"top_tap_advances":1})" : R"({"top_tap_advances":0})");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(f.host.table->start(h), 0);
    TLMIRNRuntime& rt = f.rt();
    ASSERT_EQ(f.host.table->send_command(h, 17, 1), 0);  // side by side
    rt.input.pressed_keys = 0;
    // Unlike the bottom screen, the top one presses A on the down: the mask is read before the up
    // is sent.
    f.input(1, 0, 1, 100.0f, 50.0f);
    EXPECT_EQ(view_for_testing(&rt).pressed_keys & session::kKeyA, top_tap ? session::kKeyA : 0);
    f.input(1, 0, 0, 100.0f, 50.0f);
    f.input(1, 0, 1, 300.0f, 50.0f);
    ASSERT_TRUE(view_for_testing(&rt).touch_started);
    // Side by side, the bottom screen starts at x 256, so 300 becomes 44 while y is unchanged.
    EXPECT_EQ(rt.input.touch_start->x, 44);
    EXPECT_EQ(rt.input.touch_start->y, 50);
    f.input(1, 0, 3, 300.0f, 50.0f);

    ASSERT_EQ(f.host.table->send_command(h, 17, 2), 0);  // top only: no bottom screen
    rt.input.pressed_keys = 0;
    // The touch at 300, 50 left its start point behind. It is cleared so that the last check
    // speaks only of the next touch.
    rt.input.touch_start.reset();
    f.input(1, 0, 1, 200.0f, 100.0f);
    EXPECT_EQ(view_for_testing(&rt).pressed_keys & session::kKeyA, top_tap ? session::kKeyA : 0);
    EXPECT_FALSE(view_for_testing(&rt).touch_started);
  }
}

TEST(PluginInput, KeysGamepadAxesWheelAndCommands) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.host.table->start(h), 0);
  TLMIRNRuntime& rt = f.rt();
  rt.input.pressed_keys = 0;
  f.input(4, 0x2C, 1);  // Space
  EXPECT_EQ(view_for_testing(&rt).held_keys, session::kKeyA);
  EXPECT_EQ(view_for_testing(&rt).pressed_keys, session::kKeyA);
  // No tick runs in this test, so the mask is cleared by hand to tell a new press from the earlier
  // one. The held mask is left alone and still contains A.
  rt.input.pressed_keys = 0;
  f.input(4, 0x2C, 1);  // a repeated down is not new
  EXPECT_EQ(view_for_testing(&rt).pressed_keys, 0);
  f.input(4, 0x2C, 0);
  EXPECT_EQ(view_for_testing(&rt).held_keys, 0);

  f.input(5, 108, 1);  // BUTTON_START
  EXPECT_EQ(view_for_testing(&rt).held_keys, session::kKeyStart);
  f.input(5, 108, 0);
  // Buttons 107 and 110 have no key of their own, so pressing them leaves the held mask empty.
  f.input(5, 107, 1);
  f.input(5, 110, 1);
  EXPECT_EQ(view_for_testing(&rt).held_keys, 0);

  // An axis counts as pressed somewhere between 0.4 and 0.6 of its travel: -0.6 holds Left and
  // -0.4 lets it go.
  f.input(6, 0, 0, 0.0f, 0.0f, -0.6f);
  EXPECT_EQ(view_for_testing(&rt).held_keys, session::kKeyLeft);
  f.input(6, 15, 0, 0.0f, 0.0f, -1.0f);
  // The stick and the hat are tracked apart, and Left stays held until both have let go. With one
  // shared state, the stick's return would release a direction the hat still presses.
  f.input(6, 0, 0, 0.0f, 0.0f, -0.4f);
  EXPECT_EQ(view_for_testing(&rt).held_keys, session::kKeyLeft);  // the hat still holds it
  f.input(6, 15, 0, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(view_for_testing(&rt).held_keys, 0);

  // Mouse buttons 2 and 3 are X and B.
  f.input(2, 2, 1);
  EXPECT_EQ(view_for_testing(&rt).held_keys, session::kKeyX);
  f.input(2, 2, 0);
  f.input(2, 3, 1);
  EXPECT_EQ(view_for_testing(&rt).held_keys, session::kKeyB);
  f.input(2, 3, 0);

  // Kind 7 is a command, kind 8 nothing.
  f.input(7, 4, 1);
  EXPECT_TRUE(view_for_testing(&rt).hold_y);
  // The value 0 would clear hold_y if kind 8 were also taken as a command, so the flag staying on
  // shows that it is not.
  f.input(8, 4, 0);
  EXPECT_TRUE(view_for_testing(&rt).hold_y);
  // Releasing the input must also clear a hold that was set by command, not just keys and buttons.
  f.host.table->release_input(h);
  EXPECT_FALSE(view_for_testing(&rt).hold_y);

  // Relative motion keeps the cursor inside the frame.
  f.input(9, 0, 0, -10000.0f, 10000.0f);
  EXPECT_EQ(h->cursor.x, 0.0f);
  // The stacked frame is 384 rows high, 192 for each screen, so the last row is 383.
  EXPECT_EQ(h->cursor.y, 383.0f);
}

TEST(PluginTick, ExitIsAnnouncedOnceAndAHostWithoutEventsGetsNone) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  ASSERT_EQ(t->start(h), 0);
  EXPECT_EQ(t->tick(h, 1.0 / 60.0), 1);
  // Set directly to stand for a story that has ended, which spares the test from playing one
  // through. From then on tick returns 0 instead of 1.
  f.rt().halted = true;
  EXPECT_EQ(t->tick(h, 1.0 / 60.0), 0);
  EXPECT_EQ(t->tick(h, 1.0 / 60.0), 0);
  ASSERT_EQ(f.host.events.size(), 1u);
  EXPECT_EQ(f.host.events[0].first, "request_exit");
  EXPECT_EQ(f.host.events[0].second, R"({"reason":"clean_exit"})");

  Fixture quiet;
  // Has to be cleared before create, which is given the callbacks. The first fixture's table
  // serves this handle too, as each call names its handle.
  quiet.callbacks.event = nullptr;
  TLPluginHandle* q = quiet.create();
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(t->start(q), 0);
  EXPECT_EQ(t->send_command(q, 16, 0), 0);
  EXPECT_EQ(t->tick(q, 1.0 / 60.0), 1);
  quiet.rt().halted = true;
  EXPECT_EQ(t->tick(q, 1.0 / 60.0), 0);
  EXPECT_TRUE(quiet.host.events.empty());
}

TEST(PluginLifecycle, BackgroundPersistsAndPausesUntilResumed) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  ASSERT_EQ(t->start(h), 0);
  // Event 2 is the move to the background. The settings file is expected right after the call,
  // without a tick in between.
  t->lifecycle(h, 2);
  EXPECT_TRUE(f.rt().paused);
  EXPECT_TRUE(fs::exists(f.dir / "save" / "config.ini"));
  const std::uint64_t steps = f.rt().timing.steps_run;
  // A tenth of a second would be six steps at the default rate of 60, yet none may run while
  // paused. tick still returns 1, because paused is not ended.
  EXPECT_EQ(t->tick(h, 0.1), 1);
  EXPECT_EQ(f.rt().timing.steps_run, steps);
  t->lifecycle(h, 4);
  EXPECT_FALSE(f.rt().paused);
  EXPECT_EQ(t->tick(h, 0.1), 1);
  // Only an increase is checked, so the test does not depend on how many steps one tick may catch
  // up.
  EXPECT_GT(f.rt().timing.steps_run, steps);
  t->lifecycle(h, 99);  // unknown events do nothing
}

}  // namespace
}  // namespace mirn::plugin
