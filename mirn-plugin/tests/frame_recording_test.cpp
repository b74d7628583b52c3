// A long scripted run of the sample novel through the plug-in table, as a host plays it: fixed
// ticks of 1/60 s and a fixed list of inputs (keys, touches, commands, options, the three layouts,
// the menus, a save and its load, skipping, auto mode, and the test acting as the host's
// translator). Every tick it records what the host reads (the tick's result, the frame descriptor,
// hashes of the frame bytes from both frame slots, of the text-layout JSON, of the current line
// and of the translation request, and the events raised) and compares the whole recording with the
// committed one in fixtures/frame_recording.txt. The run must also give the same recording every
// time it is played in one process.
//
// MIRN_RECORD_FRAMES=<file> writes the recording there instead of comparing it
// (tools/make_frame_recording.sh); MIRN_RECORD_FRAMES_DUMP=<folder> also writes every changed
// frame as a PPM picture, to look at what a tick showed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/plugin/plugin_table.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/test_support/require.hpp"
#include "plugin_test_util.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

const fs::path kSamples = MIRN_SAMPLES_DIR;
const fs::path kRecording = testing::fixture("frame_recording.txt");

// The host's fonts (scripts/setup-deps installs them): Latin, Arabic and CJK. The host's fonts
// folder holds links to these three alone, so that no other installed font can change a frame.
const std::array<fs::path, 3> kFonts = {
    "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
    "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

constexpr double kTickSeconds = 1.0 / 60.0;
constexpr int kTicks = 3400;
// The date and time the engine reads instead of the clock.
constexpr session::LocalDateTime kLocalTime{2025, 3, 14, 15, 9, 26};
// Ticks between a new translation request and the translator's answer.
constexpr int kTranslatorDelay = 6;

// FNV-1a over 64-bit little-endian words (the last, short word padded with zeros), then over
// the byte count: fast enough to hash every frame of the run.
std::uint64_t hash_bytes(std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const auto mix = [&h](std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    h = (h ^ word) * kPrime;
  };
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  mix(tail);
  return (h ^ bytes.size()) * kPrime;
}

std::uint64_t hash_text(std::string_view text) {
  return hash_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string hex(std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 15];
  return s;
}

// What the host read after one tick, as named values in a fixed order.
using TickValues = std::vector<std::pair<std::string, std::string>>;

// USB HID usages of the keys the run presses (the keyboard map of the input slot).
enum Usage : std::int32_t {
  kKeyY = 0x06,  // C
  kKeyR = 0x08,  // E
  kKeyL = 0x14,  // Q
  kKeyX = 0x16,  // S
  kKeyB = 0x1B,  // X
  kKeyA = 0x1D,  // Z
  kKeySelect = 0x35,
  kKeyRight = 0x4F,
  kKeyDown = 0x51,
  kKeyUp = 0x52,
};

enum class Layout { Stacked, SideBySide, TopOnly };

// The host: one engine instance of the sample novel, its inputs and what it reads.
class Player {
 public:
  explicit Player(const fs::path& work) {
    const fs::path fonts = work / "fonts";
    fs::create_directories(fonts);
    for (const fs::path& font : kFonts) fs::create_symlink(font, fonts / font.filename());
    const std::string game = kSamples.string();
    const std::string save = (work / "save").string();
    const std::string cache = (work / "cache").string();
    const std::string fonts_dir = fonts.string();
    TLPluginConfig config{};
    config.game_root = game.c_str();
    config.save_root = save.c_str();
    config.cache_root = cache.c_str();
    config.fonts_dir = fonts_dir.c_str();
    config.settings_json = R"({"bottom_tap_advances":true})";
    config.sample_rate = 48000;
    config.refresh_rate = 60;
    config.font_scale = 1.0f;
    callbacks_ = TLHostCallbacks{this, nullptr, on_event, {}};
    h_ = t_->create(&config, &callbacks_);
  }
  ~Player() { t_->destroy(h_); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  TLPluginHandle* handle() const { return h_; }
  const TLEnginePlugin& table() const { return *t_; }

  // --- input, as the host sends it ---
  void key(std::int32_t usage, bool down) {
    const TLInputEvent e{4, usage, down ? 1 : 0, 0, 0, 0};
    t_->input_event(h_, &e);
  }
  void press(std::int32_t usage) {
    key(usage, true);
    key(usage, false);
  }
  void pad(std::int32_t button) {
    TLInputEvent e{5, button, 1, 0, 0, 0};
    t_->input_event(h_, &e);
    e.value = 0;
    t_->input_event(h_, &e);
  }
  void wheel(float amount) {
    const TLInputEvent e{3, 0, 0, 0, 0, amount};
    t_->input_event(h_, &e);
  }
  // A touch at a point of the bottom screen (value 1 down, 2 move, 0 up), placed in the frame by
  // the layout in force.
  void touch_bottom(std::int32_t value, int x, int y) {
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (layout == Layout::Stacked) fy += 192;
    if (layout == Layout::SideBySide) fx += 256;
    const TLInputEvent e{1, 0, value, fx, fy, 0};
    t_->input_event(h_, &e);
  }
  void tap_bottom(int x, int y) {
    touch_bottom(1, x, y);
    touch_bottom(0, x, y);
  }
  void tap_top(int x, int y) {
    TLInputEvent e{1, 0, 1, static_cast<float>(x), static_cast<float>(y), 0};
    t_->input_event(h_, &e);
    e.value = 0;
    t_->input_event(h_, &e);
  }
  void command(std::int32_t number, std::int32_t value) {
    (void)t_->send_command(h_, number, value);
  }
  void option(const char* key, const char* value) { (void)t_->set_option(h_, key, value); }

  // --- the host's translator ---
  // Answers the pending request kTranslatorDelay ticks after it first appeared, translating
  // every text by a fixed rule.
  void translate(int tick) {
    if (!translator_on || request_.empty()) return;
    if (request_ != answered_request_ && tick >= request_seen_ + kTranslatorDelay) {
      answered_request_ = request_;
      const std::string answer = answer_for(json::parse(request_));
      (void)t_->submit_translation(h_, answer.c_str());
    }
  }
  void submit(const json& answer) { (void)t_->submit_translation(h_, answer.dump().c_str()); }

  // --- what the host reads ---
  TickValues read(std::int32_t result, int tick) {
    TickValues v;
    v.emplace_back("r", std::to_string(result));
    TLFrameDesc desc{};
    std::span<const std::uint8_t> pixels;
    if (t_->get_framebuffer(h_, &desc) == 1) {
      v.emplace_back("frame",
                     fmt::format("{}x{}/{}/{}", desc.width, desc.height, desc.stride, desc.format));
      v.emplace_back("gen", std::to_string(desc.generation));
      pixels = {static_cast<const std::uint8_t*>(desc.pixels),
                static_cast<std::size_t>(desc.stride) * static_cast<std::size_t>(desc.height)};
      v.emplace_back("px", hex(hash_bytes(pixels)));
    } else {
      v.emplace_back("frame", "none");
      v.emplace_back("gen", "-");
      v.emplace_back("px", "-");
    }
    std::uint32_t w = 0, h = 0;
    copy_.resize(pixels.size());
    const std::int32_t copied = t_->copy_frame(h_, copy_.data(), copy_.size(), &w, &h);
    const bool same = copied == 1 && static_cast<std::int32_t>(w) == desc.width &&
                      static_cast<std::int32_t>(h) == desc.height &&
                      std::equal(copy_.begin(), copy_.end(), pixels.begin(), pixels.end());
    v.emplace_back(
        "copy", same ? "same" : fmt::format("{}:{}x{}:{}", copied, w, h, hex(hash_bytes(copy_))));

    std::uint64_t revision = 0;
    const std::int32_t length = copy_text_layout(h_, &revision, layout_.data(), layout_.size());
    const std::string_view layout(layout_.data(),
                                  length > 0 ? static_cast<std::size_t>(length) : 0);
    v.emplace_back("layout", fmt::format("{}:{}:{}", length, revision, hex(hash_text(layout))));

    std::uint64_t serial = 0;
    speaker_[0] = text_[0] = '\0';
    const std::int32_t line = t_->copy_current_line(h_, &serial, speaker_.data(), speaker_.size(),
                                                    text_.data(), text_.size());
    const std::string both = std::string(speaker_.data()) + '\n' + text_.data();
    v.emplace_back("line",
                   fmt::format("{}:{}:{}", line, serial, line == 0 ? hex(hash_text(both)) : "-"));

    request_buffer_[0] = '\0';
    const std::int32_t asked =
        t_->copy_translation_request(h_, request_buffer_.data(), request_buffer_.size());
    const std::string_view request(asked == 0 ? request_buffer_.data() : "");
    v.emplace_back("request", fmt::format("{}:{}", asked, hex(hash_text(request))));
    if (request != request_) {
      request_ = request;
      request_seen_ = tick;
    }

    std::string events;
    for (const std::string& e : events_) events += (events.empty() ? "" : ",") + e;
    events_.clear();
    v.emplace_back("events", events.empty() ? "-" : events);
    last_pixels = pixels;
    return v;
  }

  Layout layout = Layout::Stacked;
  bool translator_on = false;
  std::span<const std::uint8_t> last_pixels;

 private:
  static void on_event(void* user, const char* name, const char*) {
    static_cast<Player*>(user)->events_.emplace_back(name);
  }

  // The fixed translation rule: ASCII letters in upper case, in brackets.
  static std::string translated(const std::string& source) {
    std::string out = "[" + source + "]";
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }

  static std::string answer_for(const json& request) {
    json answer{{"serial", request["serial"]}, {"generation", request["generation"]}};
    const std::string kind = request["kind"];
    if (kind == "unit") {
      answer["text"] = translated(request["source"]);
      if (request.contains("speaker")) answer["speaker"] = translated(request["speaker"]);
    } else if (kind == "options") {
      answer["kind"] = "options";
      answer["options"] = json::array();
      for (const json& o : request["options"]) answer["options"].push_back(translated(o));
    } else if (kind == "batch") {
      answer["kind"] = "batch";
      answer["items"] = json::array();
      for (const json& item : request["items"]) {
        answer["items"].push_back({{"id", item["id"]}, {"text", translated(item["source"])}});
      }
    }
    return answer.dump();
  }

  const TLEnginePlugin* t_ = plugin_table();
  TLHostCallbacks callbacks_{};
  TLPluginHandle* h_ = nullptr;
  std::vector<std::string> events_;
  std::vector<std::uint8_t> copy_;
  std::vector<char> layout_ = std::vector<char>(0x40001);
  std::vector<char> speaker_ = std::vector<char>(4096);
  std::vector<char> text_ = std::vector<char>(4096);
  std::vector<char> request_buffer_ = std::vector<char>(0x10000);
  std::string request_;
  std::string answered_request_;
  int request_seen_ = 0;
};

// One input of the run: before tick `tick`, `act` is done to the host.
struct Cue {
  int tick;
  const char* what;
  void (*act)(Player&);
};

// The run, in tick order. Ticks count from 1; cues of one tick run in the order listed.
const Cue kCues[] = {
    // Text typing out, answered by A in every form the host has; the waiting mark pulses.
    {120, "A (keyboard Z): the next line types out", [](Player& p) { p.press(kKeyA); }},
    {130, "B while it types: the whole line at once", [](Player& p) { p.press(kKeyB); }},
    {200, "gamepad A", [](Player& p) { p.pad(0); }},
    {260, "tap on the text of the bottom screen", [](Player& p) { p.tap_bottom(120, 60); }},
    {330, "tap on the top screen", [](Player& p) { p.tap_top(128, 96); }},
    {400, "option wait_input_anim 0: the waiting mark stands still",
     [](Player& p) { p.option("wait_input_anim", "0"); }},
    // Idle until 520. The three layouts.
    {520, "command 17 1: side by side",
     [](Player& p) {
       p.command(17, 1);
       p.layout = Layout::SideBySide;
     }},
    {560, "tap on the text of the bottom screen, beside the top one",
     [](Player& p) { p.tap_bottom(120, 60); }},
    {620, "option layout top: the top screen only",
     [](Player& p) {
       p.option("layout", "top");
       p.layout = Layout::TopOnly;
     }},
    {650, "text input of a space: A", [](Player& p) { p.table().text_input(p.handle(), " "); }},
    {700, "option layout stacked",
     [](Player& p) {
       p.option("layout", "stacked");
       p.layout = Layout::Stacked;
     }},
    // The toolbar.
    {720, "touch held on the toolbar's backlight button",
     [](Player& p) { p.touch_bottom(1, 70, 184); }},
    {724, "touch released", [](Player& p) { p.touch_bottom(0, 70, 184); }},
    {735, "Select: the backlight again", [](Player& p) { p.press(kKeySelect); }},
    {745, "tap on the toolbar's mute button", [](Player& p) { p.tap_bottom(86, 184); }},
    {755, "tap on the mute button again", [](Player& p) { p.tap_bottom(86, 184); }},
    // Auto mode runs to the choice, which switches it off.
    {800, "command 3: auto mode on", [](Player& p) { p.command(3, 0); }},
    {880, "L held: the text under the choice", [](Player& p) { p.key(kKeyL, true); }},
    {900, "L released", [](Player& p) { p.key(kKeyL, false); }},
    {920, "Down: the second option", [](Player& p) { p.press(kKeyDown); }},
    {940, "Up: the first option", [](Player& p) { p.press(kKeyUp); }},
    {960, "A: into the forest", [](Player& p) { p.press(kKeyA); }},
    // The settings menu: text speed and font size changed, then left.
    {1060, "X (keyboard S): the settings menu", [](Player& p) { p.press(kKeyX); }},
    {1090, "Down: the text speed row", [](Player& p) { p.press(kKeyDown); }},
    {1100, "Right: text speed fast", [](Player& p) { p.press(kKeyRight); }},
    {1110, "tap on the font size's > arrow", [](Player& p) { p.tap_bottom(207, 40); }},
    {1140, "B: the settings applied, the menu left", [](Player& p) { p.press(kKeyB); }},
    {1180, "A: the next line, typed faster", [](Player& p) { p.press(kKeyA); }},
    // A save into slot 1 through the toolbar, the story on, then that slot loaded.
    {1240, "tap on the toolbar's save button", [](Player& p) { p.tap_bottom(126, 184); }},
    {1280, "Right: slot 1", [](Player& p) { p.press(kKeyRight); }},
    {1300, "A: the confirm dialog", [](Player& p) { p.press(kKeyA); }},
    {1330, "A: OK, saved", [](Player& p) { p.press(kKeyA); }},
    {1380, "A", [](Player& p) { p.press(kKeyA); }},
    {1440, "A", [](Player& p) { p.press(kKeyA); }},
    {1500, "L held", [](Player& p) { p.key(kKeyL, true); }},
    {1501, "X: the load menu", [](Player& p) { p.press(kKeyX); }},
    {1510, "L released", [](Player& p) { p.key(kKeyL, false); }},
    {1540, "tap on the next-page arrow", [](Player& p) { p.tap_bottom(240, 176); }},
    {1600, "tap on the previous-page arrow", [](Player& p) { p.tap_bottom(16, 176); }},
    {1660, "tap on slot 1", [](Player& p) { p.tap_bottom(120, 40); }},
    {1680, "tap on Load: the confirm dialog", [](Player& p) { p.tap_bottom(170, 176); }},
    {1700, "tap on OK: slot 1 loaded", [](Player& p) { p.tap_bottom(80, 128); }},
    {1760, "A", [](Player& p) { p.press(kKeyA); }},
    {1820, "A", [](Player& p) { p.press(kKeyA); }},
    {1880, "A", [](Player& p) { p.press(kKeyA); }},
    {2000, "A: the finale", [](Player& p) { p.press(kKeyA); }},
    {2060, "A: the story starts over", [](Player& p) { p.press(kKeyA); }},
    // Translation on, the test answering as the host's translator.
    {2140, "translation options on, overlay shown, generation 7; the translator answers",
     [](Player& p) {
       (void)p.table().set_translation_options(p.handle(), 1, 1, 7);
       p.translator_on = true;
     }},
    {2170, "A: a line with a speaker", [](Player& p) { p.press(kKeyA); }},
    // The source under a translation is drawn with the custom font alone.
    {2200, "option custom_font_path NotoSans-Regular.ttf; translation config: compare mode",
     [](Player& p) {
       p.option("custom_font_path", kFonts[0].c_str());
       p.submit({{"kind", "config"}, {"display_mode", "compare"}});
     }},
    {2220, "A", [](Player& p) { p.press(kKeyA); }},
    {2250, "R held", [](Player& p) { p.key(kKeyR, true); }},
    {2251, "Y (keyboard C): skip to the choice", [](Player& p) { p.press(kKeyY); }},
    {2255, "R released", [](Player& p) { p.key(kKeyR, false); }},
    {2270, "translation config: translated mode; custom font cleared",
     [](Player& p) {
       p.submit({{"kind", "config"}, {"display_mode", "translated"}});
       p.option("custom_font_path", "");
     }},
    {2310, "touch held on the second option", [](Player& p) { p.touch_bottom(1, 100, 22); }},
    {2314, "touch released", [](Player& p) { p.touch_bottom(0, 100, 22); }},
    {2320, "option text_speed instant", [](Player& p) { p.option("text_speed", "instant"); }},
    {2325, "tap on the top screen: down to the sea", [](Player& p) { p.tap_top(128, 96); }},
    {2390, "translation options off",
     [](Player& p) {
       (void)p.table().set_translation_options(p.handle(), 0, 0, 7);
       p.translator_on = false;
     }},
    {2420, "A", [](Player& p) { p.press(kKeyA); }},
    {2580, "A: a delay of 90 steps", [](Player& p) { p.press(kKeyA); }},
    {2640, "A: the delay cut short", [](Player& p) { p.press(kKeyA); }},
    // Auto mode switched on and off by B; a slow text speed; a pause; the backlog scrolled.
    {2720, "command 3: auto mode on, on to the finale", [](Player& p) { p.command(3, 0); }},
    {2721, "B: auto mode off", [](Player& p) { p.press(kKeyB); }},
    {2760, "option text_speed slow", [](Player& p) { p.option("text_speed", "slow"); }},
    {2780, "A: the story starts over", [](Player& p) { p.press(kKeyA); }},
    {2840, "A", [](Player& p) { p.press(kKeyA); }},
    {2900, "A", [](Player& p) { p.press(kKeyA); }},
    {2960, "lifecycle 3: paused", [](Player& p) { p.table().lifecycle(p.handle(), 3); }},
    {3020, "lifecycle 1: resumed", [](Player& p) { p.table().lifecycle(p.handle(), 1); }},
    {3040, "A", [](Player& p) { p.press(kKeyA); }},
    {3060, "option font_size 18: fewer, longer rows",
     [](Player& p) { p.option("font_size", "18"); }},
    {3110, "A", [](Player& p) { p.press(kKeyA); }},
    {3170, "A", [](Player& p) { p.press(kKeyA); }},
    {3200, "wheel up: the backlog one line back", [](Player& p) { p.wheel(1.0f); }},
    {3215, "wheel down", [](Player& p) { p.wheel(-1.0f); }},
    // Idle, then the player leaves: the runtime halts and the host is asked to exit.
    {3300, "X: the settings menu", [](Player& p) { p.press(kKeyX); }},
    {3330, "tap on Exit Game: the confirm dialog", [](Player& p) { p.tap_bottom(190, 176); }},
    {3350, "tap on OK: the novel left", [](Player& p) { p.tap_bottom(80, 128); }},
};

std::string header() {
  std::string h = fmt::format(
      "# Frame recording of the sample novel (samples/) played through the plug-in table by\n"
      "# mirn-plugin/tests/frame_recording_test.cpp; written by tools/make_frame_recording.sh.\n"
      "# {} ticks of 1/60 s; the engine's local time fixed at {:04}-{:02}-{:02} "
      "{:02}:{:02}:{:02};\n"
      "# the host's fonts folder holds",
      kTicks, kLocalTime.year, kLocalTime.month, kLocalTime.day, kLocalTime.hour, kLocalTime.minute,
      kLocalTime.second);
  for (const fs::path& font : kFonts) h += " " + font.filename().string();
  h += " (Debian's).\n"
       "# Each line: a tick (0: after the start) and the values that changed since the tick "
       "before.\n"
       "#   r        the tick's result (at 0 the start's)\n"
       "#   frame    get_framebuffer: width x height / stride / format; gen: its generation\n"
       "#   px       hash of the frame bytes get_framebuffer points at\n"
       "#   copy     copy_frame: 'same' when it copied exactly those bytes, else result:size:hash\n"
       "#   layout   tl_android_copy_text_layout_v1: result:revision:hash of the JSON\n"
       "#   line     copy_current_line: result:serial:hash of speaker and text\n"
       "#   request  copy_translation_request: result:hash of the request JSON\n"
       "#   events   the host events raised since the tick before\n"
       "# Hashes: FNV-1a over 64-bit little-endian words, then over the byte count.\n"
       "# The inputs, each given just before its tick:\n";
  for (const Cue& c : kCues) h += fmt::format("#   {:4}  {}\n", c.tick, c.what);
  return h;
}

const std::string& value_of(const TickValues& values, std::string_view key) {
  static const std::string kNone = "-";
  for (const auto& [k, v] : values) {
    if (k == key) return v;
  }
  return kNone;
}

// The frame as a PPM picture (RGB, alpha dropped).
void dump_frame(const fs::path& folder, int tick, const TickValues& values,
                std::span<const std::uint8_t> pixels) {
  const std::string& size = value_of(values, "frame");
  if (size == "none") return;
  const int w = std::stoi(size);
  const int h = std::stoi(size.substr(size.find('x') + 1));
  std::ofstream out(folder / fmt::format("tick_{:05}.ppm", tick), std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    out.write(reinterpret_cast<const char*>(&pixels[i]), 3);
  }
}

// Plays the run and gives its recording: the header, a line per tick that changed something,
// the summary. `dump`, when not empty, receives the changed frames.
std::string play(const fs::path& dump) {
  TempDir work;
  Player p(work.path());
  if (p.handle() == nullptr) {
    ADD_FAILURE() << "create failed: " << p.table().get_last_error(nullptr);
    return {};
  }
  std::string text = header();
  std::size_t next_cue = 0, lines = 0;
  TickValues before;
  for (int tick = 0; tick <= kTicks; ++tick) {
    std::int32_t result = 0;
    if (tick == 0) {
      result = p.table().start(p.handle());
    } else {
      for (; next_cue < std::size(kCues) && kCues[next_cue].tick == tick; ++next_cue) {
        kCues[next_cue].act(p);
      }
      p.translate(tick);
      result = p.table().tick(p.handle(), kTickSeconds);
    }
    TickValues now = p.read(result, tick);
    std::string changed;
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (before.empty() || before[i].second != now[i].second) {
        changed += " " + now[i].first + "=" + now[i].second;
      }
    }
    if (!changed.empty()) {
      text += std::to_string(tick) + changed + "\n";
      ++lines;
    }
    if (!dump.empty() && (before.empty() || value_of(before, "px") != value_of(now, "px"))) {
      dump_frame(dump, tick, now, p.last_pixels);
    }
    before = std::move(now);
  }
  EXPECT_EQ(next_cue, std::size(kCues)) << "inputs out of order or after the last tick";
  text +=
      fmt::format("end ticks={} lines={} generation={}\n", kTicks, lines, value_of(before, "gen"));
  return text;
}

// The ticks of a recording, each with all its values (rebuilt from the changes), and the summary.
struct Ticks {
  std::vector<std::map<std::string, std::string>> values;
  std::string summary;
};

Ticks parse(const std::string& text) {
  Ticks out;
  std::istringstream in(text);
  std::string line;
  std::map<std::string, std::string> values;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("end ")) {
      out.summary = line;
      continue;
    }
    std::istringstream words(line);
    std::size_t tick = 0;
    if (!(words >> tick) || tick < out.values.size() || tick > kTicks) continue;
    out.values.resize(tick, values);
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      if (eq != std::string::npos) values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    out.values.push_back(values);
  }
  if (!out.values.empty()) out.values.resize(kTicks + 1, values);
  return out;
}

// The last input given at or before a tick.
std::string input_before(std::size_t tick) {
  std::string last = "none";
  for (const Cue& c : kCues) {
    if (static_cast<std::size_t>(c.tick) <= tick) last = fmt::format("{}: {}", c.tick, c.what);
  }
  return last;
}

// The first tick at which two recordings differ and what differed there; empty when they agree.
std::string first_difference(const std::string& expected_text, const std::string& actual_text) {
  const Ticks expected = parse(expected_text);
  const Ticks actual = parse(actual_text);
  const std::size_t n = std::min(expected.values.size(), actual.values.size());
  for (std::size_t t = 0; t < n; ++t) {
    const auto& e = expected.values[t];
    const auto& a = actual.values[t];
    if (e == a) continue;
    std::map<std::string, std::string> keys = e;
    keys.insert(a.begin(), a.end());
    std::string diff;
    for (const auto& [key, unused] : keys) {
      const std::string ev = e.contains(key) ? e.at(key) : "(none)";
      const std::string av = a.contains(key) ? a.at(key) : "(none)";
      if (ev != av) diff += fmt::format("\n  {}: expected {}, got {}", key, ev, av);
    }
    return fmt::format("first difference at tick {} (last input: {}){}", t, input_before(t), diff);
  }
  if (expected.values.size() != actual.values.size()) {
    return fmt::format("{} ticks expected, {} recorded", expected.values.size(),
                       actual.values.size());
  }
  if (expected.summary != actual.summary) {
    return fmt::format("summary: expected '{}', got '{}'", expected.summary, actual.summary);
  }
  if (expected_text != actual_text) return "the header differs (the inputs or their ticks)";
  return {};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FixedLocalTime {
 public:
  FixedLocalTime() { fix_local_time_for_testing(kLocalTime); }
  ~FixedLocalTime() { fix_local_time_for_testing(std::nullopt); }
  FixedLocalTime(const FixedLocalTime&) = delete;
  FixedLocalTime& operator=(const FixedLocalTime&) = delete;
};

TEST(FrameRecording, AFixedLocalTimeStandsInForTheClockUntilReleased) {
  {
    FixedLocalTime fixed;
    EXPECT_EQ(local_now(), kLocalTime);
  }
  EXPECT_NE(local_now(), kLocalTime);
}

// Played three times in a row in one process, the run gives one recording: the committed one.
TEST(FrameRecording, ThePlayedRunMatchesTheCommittedRecording) {
  for (const fs::path& font : kFonts) MIRN_REQUIRE_FILES(font.string());
  FixedLocalTime fixed;
  const char* dump = std::getenv("MIRN_RECORD_FRAMES_DUMP");
  if (dump != nullptr) fs::create_directories(dump);
  const std::string first = play(dump != nullptr ? fs::path(dump) : fs::path());
  ASSERT_FALSE(first.empty());
  for (int again = 2; again <= 3; ++again) {
    const std::string difference = first_difference(first, play({}));
    EXPECT_TRUE(difference.empty()) << "play " << again << " of one process: " << difference;
  }

  if (const char* out = std::getenv("MIRN_RECORD_FRAMES")) {
    std::ofstream file(out, std::ios::binary);
    file << first;
    ASSERT_TRUE(file.flush()) << "cannot write " << out;
    std::printf("recording written to %s\n", out);
    return;
  }
  const std::string committed = read_text(kRecording);
  ASSERT_FALSE(committed.empty()) << kRecording << " is missing: run tools/make_frame_recording.sh";
  const std::string difference = first_difference(committed, first);
  EXPECT_TRUE(difference.empty())
      << difference << "\nThe run no longer gives " << kRecording.filename()
      << "; when the change is meant, run tools/make_frame_recording.sh and commit its recording.";
}

}  // namespace
}  // namespace mirn::plugin
