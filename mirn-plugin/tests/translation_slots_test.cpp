// The translation bridge and the state copy as the host reaches them through the plug-in table:
// the request event after ticks and answers, and the summary keys of the state copy.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mirn/app/app.hpp"
#include "mirn/plugin/plugin_table.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/session/session.hpp"
#include "mirn/test_support/require.hpp"
#include "plugin_handle.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct Host {
  const TLEnginePlugin* table = plugin_table();
  TLPluginHandle* handle = nullptr;
  std::vector<std::string> events;
  ~Host() { table->destroy(handle); }
};

void host_log(void*, std::int32_t, const char*, const char*) {}
void host_event(void* user, const char* name, const char* payload) {
  EXPECT_STREQ(payload, "{}");
  static_cast<Host*>(user)->events.emplace_back(name);
}

struct Fixture {
  TempDir dir;
  std::string game = (dir / "game").string();
  std::string save = (dir / "save").string();
  Host host;
  TLHostCallbacks callbacks{&host, host_log, host_event, {}};

  Fixture() {
    write_file(dir / "game/info.txt", "title=Tea\n");
    write_file(dir / "game/script/main.scr", "text Hello there.\ntext Second line.\n");
  }
  std::string fonts;  // the host's fonts folder, when set
  TLPluginHandle* create() {
    TLPluginConfig c{};
    c.game_root = game.c_str();
    c.save_root = save.c_str();
    if (!fonts.empty()) c.fonts_dir = fonts.c_str();
    c.sample_rate = 0;
    c.font_scale = 1.0f;
    host.handle = host.table->create(&c, &callbacks);
    return host.handle;
  }
  std::size_t requests_announced() const {
    std::size_t n = 0;
    for (const std::string& e : host.events) n += e == "translation_request_ready" ? 1 : 0;
    return n;
  }
  json state() {
    std::string buffer(0x40001, '\0');
    EXPECT_EQ(host.table->copy_state_json(host.handle, buffer.data(), buffer.size()), 1);
    return json::parse(buffer.c_str());
  }
};

TEST(TranslationSlots, FullRoundThroughTheTable) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  // Options given before the start are held and applied by it.
  ASSERT_EQ(t->set_translation_options(h, 1, 1, 4), 0);
  EXPECT_EQ(f.requests_announced(), 0u);
  ASSERT_EQ(t->start(h), 0);
  EXPECT_EQ(f.requests_announced(), 1u);

  char request[1024] = {};
  ASSERT_EQ(t->copy_translation_request(h, request, sizeof request), 0);
  const json asked = json::parse(request);
  EXPECT_EQ(asked["source"], "Hello there.");
  // The same request at later ticks is not announced again.
  ASSERT_EQ(t->tick(h, 1.0 / 60.0), 1);
  ASSERT_EQ(t->tick(h, 1.0 / 60.0), 1);
  EXPECT_EQ(f.requests_announced(), 1u);

  std::uint64_t serial = 0;
  char speaker[16] = {};
  char text[64] = {};
  ASSERT_EQ(t->copy_current_line(h, &serial, speaker, sizeof speaker, text, sizeof text), 0);
  EXPECT_EQ(serial, 1u);
  EXPECT_STREQ(text, "Hello there.");

  const std::string answer =
      json{{"serial", asked["serial"]}, {"generation", 4}, {"text", "Bonjour."}}.dump();
  ASSERT_EQ(t->submit_translation(h, answer.c_str()), 0);
  EXPECT_EQ(t->copy_translation_request(h, request, sizeof request), -1);
  EXPECT_STREQ(request, "");
  EXPECT_EQ(f.requests_announced(), 1u);
  EXPECT_EQ(t->submit_translation(h, ""), -1);
}

// The pixels of the text pane in the presented frame (stacked: the bottom screen below the top)
// that differ from the pane's background.
std::size_t inked_pane_pixels(TLPluginHandle* h) {
  const session::TextPane& pane = h->runtime->app->session->text_pane;
  std::uint32_t w = 0, height = 0, stride = 0;
  const std::uint8_t* frame = tlmirn_get_framebuffer(h->runtime, &w, &height, &stride);
  EXPECT_NE(frame, nullptr);
  if (frame == nullptr) return 0;
  std::size_t inked = 0;
  for (std::uint32_t y = pane.rect.y; y < pane.rect.y + pane.rect.h; ++y) {
    for (std::uint32_t x = pane.rect.x; x < pane.rect.x + pane.rect.w; ++x) {
      const std::uint8_t* p = frame + std::size_t{192 + y} * stride + std::size_t{x} * 4;
      const std::uint32_t bg = pane.background_colour;
      if (p[0] != (bg & 0xFF) || p[1] != ((bg >> 8) & 0xFF) || p[2] != ((bg >> 16) & 0xFF)) {
        ++inked;
      }
    }
  }
  return inked;
}

// Where the device has no system font folders, the overlay draws the source and the translated
// text with the fonts of the host's fonts folder, as the pane does without the overlay.
TEST(TranslationSlots, OverlayDrawsWithTheHostsFonts) {
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  MIRN_REQUIRE_FILES(dejavu);
  Fixture f;
  fs::create_directories(f.dir / "fonts");
  fs::copy_file(dejavu, f.dir / "fonts/DejaVuSans.ttf");
  f.fonts = (f.dir / "fonts").string();
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  ASSERT_EQ(t->start(h), 0);
  ASSERT_EQ(t->send_command(h, 19, 0), 0);  // the whole line at once
  ASSERT_EQ(t->tick(h, 1.0 / 60.0), 1);
  ASSERT_GT(inked_pane_pixels(h), 0u);  // the pane's own text

  ASSERT_EQ(t->set_translation_options(h, 1, 1, 4), 0);
  ASSERT_TRUE(session::translation_overlay_in_force(&h->runtime->app->session->translation));
  EXPECT_GT(inked_pane_pixels(h), 0u);  // the source text, before any translation came

  char request[1024] = {};
  ASSERT_EQ(t->copy_translation_request(h, request, sizeof request), 0);
  const std::string answer =
      json{{"serial", json::parse(request)["serial"]}, {"generation", 4}, {"text", "Bonjour."}}
          .dump();
  ASSERT_EQ(t->submit_translation(h, answer.c_str()), 0);
  EXPECT_GT(inked_pane_pixels(h), 0u);  // the translation
}

// The host hears of a request once per new text: a text seen again is not announced, one that
// went away (answered, or translation switched off) and came back is; a switched-off record's
// text is neither copied out nor announced. A poisoned announce lock announces nothing more.
TEST(TranslationSlots, AnnouncedOncePerNewRequestText) {
  Fixture f;
  TLPluginHandle* h = f.create();
  ASSERT_NE(h, nullptr);
  const TLEnginePlugin* t = f.host.table;
  ASSERT_EQ(t->set_translation_options(h, 1, 1, 4), 0);
  ASSERT_EQ(t->start(h), 0);
  ASSERT_EQ(f.requests_announced(), 1u);
  session::TranslationState& record = h->runtime->app->session->translation;
  const std::string asked = record.request_json;
  ASSERT_FALSE(asked.empty());

  struct Step {
    std::string_view what;
    bool enabled;
    std::string request;
    std::size_t announced;
  };
  const Step steps[] = {
      {"the same text again", true, asked, 1},
      {"answered: no text", true, "", 1},
      {"asked again with the same text", true, asked, 2},
      {"a different text", true, asked + " ", 3},
      {"translation switched off", false, asked, 3},
      {"switched on again", true, asked, 4},
  };
  for (const Step& s : steps) {
    record.enabled = s.enabled;
    record.request_json = s.request;
    announce_translation_request(*h);
    EXPECT_EQ(f.requests_announced(), s.announced) << s.what;
    std::string out(asked.size() + 8, 'x');
    const bool handed_out = s.enabled && !s.request.empty();
    EXPECT_EQ(t->copy_translation_request(h, out.data(), out.size()), handed_out ? 0 : -1)
        << s.what;
    EXPECT_EQ(out.c_str(), handed_out ? s.request : std::string()) << s.what;
  }

  h->announce_poisoned = true;
  record.request_json = asked + "  ";
  announce_translation_request(*h);
  ASSERT_EQ(t->tick(h, 1.0 / 60.0), 1);
  EXPECT_EQ(f.requests_announced(), 4u);
}

TEST(TranslationSlots, StateCopyAddsTheSummaryKeys) {
  Fixture f;
  TLPluginHandle* h = f.create();
  const TLEnginePlugin* t = f.host.table;
  json doc = f.state();
  EXPECT_EQ(doc["capture"]["status"], "offline");
  EXPECT_EQ(doc["last_error"], "");
  EXPECT_EQ(doc["screen_kind"], 0);
  EXPECT_EQ(doc["script"], "");

  ASSERT_EQ(t->start(h), 0);
  ASSERT_EQ(t->tick(h, 1.0 / 60.0), 1);
  doc = f.state();
  for (const char* key :
       {"script", "line", "text_skip", "bg_path", "sprite_count", "music_path", "screen_kind",
        "last_error", "frames", "lines_run", "saves", "audio_frames", "line_serial", "layout",
        "width", "height", "warning_count", "error_count"}) {
    EXPECT_TRUE(doc.contains(key)) << key;
  }
  EXPECT_EQ(doc["script"], "script/main.scr");
  EXPECT_EQ(doc["line_serial"], 1);
  EXPECT_EQ(doc["width"], 256);
  EXPECT_EQ(doc["height"], 384);
  EXPECT_EQ(doc["frames"], doc["execution"]["frameCount"]);

  inject_fault_for_testing(h->runtime, "tlmirn_tick");
  EXPECT_EQ(t->tick(h, 1.0 / 60.0), -1);
  doc = f.state();
  EXPECT_EQ(doc["capture"]["status"], "fault_cached");
  EXPECT_EQ(doc["last_error"], doc["faultContext"]["lastErrorMessage"]);
  EXPECT_NE(doc["last_error"], "");
}

// The slot's text is the runtime's snapshot with the summary keys added at its root, handed out
// only whole.
TEST(TranslationSlots, StateCopyIsTheRuntimeSnapshotWithTheSummaryKeys) {
  Fixture f;
  const TLEnginePlugin* t = f.host.table;
  ASSERT_NE(f.create(), nullptr);
  TLPluginHandle* h = f.host.handle;
  ASSERT_TRUE(t->start(h) == 0 && t->tick(h, 1.0 / 60.0) == 1);
  std::string inner_text(0x40001, '\0');
  ASSERT_EQ(tlmirn_copy_state_json(h->runtime, inner_text.data(), inner_text.size()), 1);
  std::string outer_text(0x40001, '\0');
  ASSERT_EQ(t->copy_state_json(h, outer_text.data(), outer_text.size()), 1);
  json inner = json::parse(inner_text.c_str());
  json outer = json::parse(outer_text.c_str());
  for (const char* key :
       {"script", "line", "text_skip", "bg_path", "sprite_count", "music_path", "screen_kind",
        "last_error", "frames", "lines_run", "saves", "audio_frames", "line_serial", "layout",
        "width", "height", "warning_count", "error_count"}) {
    EXPECT_TRUE(outer.contains(key)) << key;
    outer.erase(key);
  }
  // Read a moment apart.
  inner["capture"].erase("timestampMs");
  outer["capture"].erase("timestampMs");
  EXPECT_EQ(outer, inner);
  const std::size_t n = std::strlen(outer_text.c_str());
  EXPECT_EQ(t->copy_state_json(h, outer_text.data(), n), -2);
  EXPECT_EQ(t->copy_state_json(h, nullptr, 0), -2);
  EXPECT_EQ(t->copy_state_json(h, outer_text.data(), n + 1), 1);
  EXPECT_EQ(std::strlen(outer_text.c_str()), n);
}

}  // namespace
}  // namespace mirn::plugin
