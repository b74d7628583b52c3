// Drives the plug-in table in-process, as a host would, on the sample novel: each input is a
// bounded sequence of slot calls with arguments decoded from the bytes (ticks, input events,
// soft-keyboard text, numbered commands, options, lifecycle events, status reads and copies into
// buffers of arbitrary capacity, exactly that large so that any overrun is a sanitizer report).
// Nothing may crash, and every result must be one of the values its slot may return.
#include "mirn/plugin/plugin_table.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "mirn/plugin/engine_plugin.h"

namespace {

namespace fs = std::filesystem;

// Calls per input: enough to reach menus, saves and the story's choice, few enough to stay fast.
constexpr int kMaxCalls = 48;

// Aborts instead of using assert, so the checks also work in builds that define NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

bool one_of(std::int32_t r, std::initializer_list<std::int32_t> allowed) {
  for (std::int32_t a : allowed) {
    if (r == a) return true;
  }
  return false;
}

fs::path g_work;  // save and cache roots live under it, emptied before every input

// Random text would hardly ever hit a real key, so one_call takes half of its keys from here.
constexpr std::array kOptionKeys = {"auto_layout",
                                    "bottom_tap_advances",
                                    "customFontPath",
                                    "customFontPolicy",
                                    "custom_font_path",
                                    "custom_font_policy",
                                    "font_size",
                                    "layout",
                                    "master_volume",
                                    "mirn.auto_layout",
                                    "mirn.bottom_tap_advances",
                                    "mirn.font_size",
                                    "mirn.layout",
                                    "mirn.music_volume",
                                    "mirn.sound_volume",
                                    "mirn.text_speed",
                                    "mirn.wait_input_anim",
                                    "mirn_layout",
                                    "mirn_text_speed",
                                    "musicVolume",
                                    "music_volume",
                                    "mute_audio",
                                    "orientation",
                                    "screen_layout",
                                    "soundVolume",
                                    "sound_volume",
                                    "surface_orientation",
                                    "surface_size",
                                    "text_layout_tracking",
                                    "text_speed",
                                    "viewport_size",
                                    "wait_input_anim"};
// Values are paired with keys at random, so a path or a word also reaches numeric options.
constexpr std::array kOptionValues = {
    "0",         "1",       "true", "false", "on",
    "off",       "-1",      "24",   "128",   "3",
    "",          " 7 ",     "yes",  "nan",   "/nonexistent/font.ttf",
    "landscape", "800x600", "0x0"};

// Mixes steps a clock should never give (negative, NaN, infinite) with plain ones; 6 and 7 both
// give a sixtieth of a second. Once the input has run out, the provider returns the lower bound,
// so the remaining ticks of a run pass 0.0.
double pick_dt(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return 0.0;
    case 1:
      return -1.0;
    case 2:
      return std::numeric_limits<double>::quiet_NaN();
    case 3:
      return std::numeric_limits<double>::infinity();
    case 4:
      return 0.5;
    case 5:
      return in.ConsumeFloatingPointInRange<double>(0.0, 0.25);
    default:
      return 1.0 / 60.0;
  }
}

// NaN, infinity and any finite value are one case each; the last two of the five stay within -20
// to 400.
float pick_float(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return in.ConsumeFloatingPoint<float>();
    default:
      return in.ConsumeFloatingPointInRange<float>(-20.0f, 400.0f);
  }
}

// A capacity around the needed size: none, a little short, exact-ish, or roomy.
std::size_t pick_cap(FuzzedDataProvider& in, std::size_t around) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return 0;
    case 1:
      return in.ConsumeIntegralInRange<std::size_t>(0, 64);
    case 2:
      // An around of 512 gives 508 to 512. The min keeps the unsigned subtraction from wrapping
      // when around is below 4.
      return around - std::min(around, in.ConsumeIntegralInRange<std::size_t>(0, 4));
    default:
      return around + in.ConsumeIntegralInRange<std::size_t>(0, 4096);
  }
}

// Copies into a buffer of exactly cap bytes (null when cap is 0); the result must be allowed and
// a successful text copy NUL-terminated inside the buffer.
void copy_frame(const TLEnginePlugin* t, TLPluginHandle* h, FuzzedDataProvider& in) {
  // 256 by 384 pixels of 4 bytes make 393216, the size the capacities are spread around.
  std::size_t cap = pick_cap(in, 256 * 384 * 4);
  std::vector<std::uint8_t> buf(cap);
  std::uint32_t w = 7, hh = 7;
  bool null_sizes = in.ConsumeBool();
  std::int32_t r = t->copy_frame(h, cap ? buf.data() : nullptr, cap, null_sizes ? nullptr : &w,
                                 null_sizes ? nullptr : &hh);
  check(one_of(r, {1, 0, -2}));
  // Widened before multiplying, so that large sizes cannot wrap in 32 bits and pass as small.
  if (r == 1 && !null_sizes) check(std::size_t{w} * hh * 4 <= cap);
}

// A result of 1 needs a NUL somewhere inside the buffer. The negative results promise nothing
// about its content, so it is not looked at.
void check_text(std::int32_t r, const std::vector<char>& buf) {
  if (r == 1 || (r == 0 && !buf.empty() && buf[0] == '\0')) {
    check(!buf.empty() && std::memchr(buf.data(), '\0', buf.size()) != nullptr);
  }
}

void copy_texts(const TLEnginePlugin* t, TLPluginHandle* h, FuzzedDataProvider& in) {
  std::size_t cap = pick_cap(in, 512);
  // The second buffer has its own capacity, so copy_current_line can meet one that is large enough
  // next to one that is too small.
  std::vector<char> a(cap), b(pick_cap(in, 256));
  char* out = cap ? a.data() : nullptr;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
      std::int32_t r = t->copy_state_json(h, out, cap);
      check(one_of(r, {1, -2, -1}));
      check_text(r, a);
      break;
    }
    case 1: {
      std::int32_t r = t->copy_translation_request(h, out, cap);
      // Unlike the state text above, a result of 1 counts as a failure here.
      check(one_of(r, {0, -2, -1}));
      break;
    }
    case 2: {
      std::uint64_t serial = 0;
      std::int32_t r = t->copy_current_line(h, in.ConsumeBool() ? &serial : nullptr,
                                            b.empty() ? nullptr : b.data(), b.size(), out, cap);
      check(one_of(r, {0, -2, -1}));
      break;
    }
    default: {
      std::uint64_t revision = 0;
      std::int32_t r = mirn::plugin::copy_text_layout(h, &revision, out, cap);
      check(r >= -2);
      // A positive result is taken as a length and must be below cap. With no buffer it may be any
      // size, as nothing was copied.
      if (r > 0 && out != nullptr) check(static_cast<std::size_t>(r) < cap);
      break;
    }
  }
}

void get_status(const TLEnginePlugin* t, TLPluginHandle* h, FuzzedDataProvider& in) {
  // Longer than the 72 bytes of the full status, so that a write past the honoured size shows as a
  // changed 0xAB. The first four bytes carry the size the caller claims.
  std::array<std::uint8_t, 80> raw;
  raw.fill(0xAB);
  std::uint32_t size = in.ConsumeIntegralInRange<std::uint32_t>(0, 100);
  std::memcpy(raw.data(), &size, sizeof size);
  TLStatus s;
  t->get_status(h, reinterpret_cast<TLStatus*>(raw.data()));
  // Sizes from 40 to 71 are kept, and any other, 0 and 100 included, counts as 72. A size of 50
  // must come back as 50, with bytes 50 to 79 untouched.
  std::uint32_t honoured = size >= 40 && size <= 71 ? size : 72;
  std::memcpy(&s, raw.data(), sizeof s);
  check(s.size == honoured);
  for (std::size_t i = honoured; i < raw.size(); i++) check(raw[i] == 0xAB);
  check(s.running <= 1 && s.paused <= 1 && s.fast_mode <= 1 && s.reserved_24 == 0);
  check(s.flags == 0 || s.flags == 8);
  // With a shorter size this field may still hold the 0xAB fill, so it is tested only for the full
  // status.
  if (honoured == 72) check(s.constant_one == 1);
}

// Decodes one slot call with its arguments and checks the result. Repeated case labels are
// weights: ticks take three of the twenty numbers and commands two. Adding a case or changing a
// range shifts how kept inputs are decoded.
void one_call(const TLEnginePlugin* t, TLPluginHandle* h, FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 19)) {
    case 0:
    case 1:
    case 2: {
      // Several ticks per call let a short input move the novel on. With 3 calls before start and
      // 48 after, one input makes at most 1530 ticks.
      int n = in.ConsumeIntegralInRange<int>(1, 30);
      for (int i = 0; i < n; i++) check(one_of(t->tick(h, pick_dt(in)), {1, 0, -1}));
      break;
    }
    case 3: {
      TLInputEvent e{};
      e.kind = in.ConsumeIntegralInRange<std::uint32_t>(0, 12);
      // The remainder keeps the sign, so codes run from -299 to 299.
      e.code = in.ConsumeIntegral<std::int32_t>() % 300;
      e.value = in.ConsumeIntegralInRange<std::int32_t>(-2, 5);
      e.x = pick_float(in);
      e.y = pick_float(in);
      e.amount = pick_float(in);
      t->input_event(h, &e);
      break;
    }
    case 4: {
      std::string text = in.ConsumeRandomLengthString(64);
      // Passed as a C string, so the slot sees only what stands before the first NUL.
      t->text_input(h, text.c_str());
      break;
    }
    case 5:
    case 6: {
      // Half of the picks lie in or near the small numbers, since a free 32-bit value would rarely
      // hit a command.
      std::int32_t command = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-1, 29)
                                              : in.ConsumeIntegral<std::int32_t>();
      // Replaces the number in half of the calls, whatever was drawn above.
      if (in.ConsumeBool()) command = 999;
      std::int32_t value = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-3, 130)
                                            : in.ConsumeIntegral<std::int32_t>();
      check(one_of(t->send_command(h, command, value), {0, -1}));
      break;
    }
    case 7: {
      std::string key =
          in.ConsumeBool() ? in.PickValueInArray(kOptionKeys) : in.ConsumeRandomLengthString(30);
      std::string value =
          in.ConsumeBool() ? in.PickValueInArray(kOptionValues) : in.ConsumeRandomLengthString(40);
      // A null value is passed half of the time, with the drawn text left unused.
      check(one_of(t->set_option(h, key.c_str(), in.ConsumeBool() ? value.c_str() : nullptr),
                   {0, -1}));
      break;
    }
    case 8:
      t->lifecycle(h, in.ConsumeIntegralInRange<std::uint32_t>(0, 8));
      break;
    case 9:
      copy_frame(t, h, in);
      break;
    case 10:
      copy_texts(t, h, in);
      break;
    case 11:
      get_status(t, h, in);
      break;
    case 12: {
      TLFrameDesc fd{};
      std::int32_t r = t->get_framebuffer(h, &fd);
      check(one_of(r, {0, 1}));
      if (r == 1) {
        // Rows must be packed with no padding: a width of 256 needs a stride of 1024.
        check(fd.pixels != nullptr && fd.width > 0 && fd.height > 0 && fd.stride == fd.width * 4);
        check(fd.format == 1 && fd.reserved[0] == 0 && fd.reserved[1] == 0);
      }
      break;
    }
    case 13: {
      std::int32_t frames = in.ConsumeIntegralInRange<std::int32_t>(-2, 2048);
      // Two samples per frame, so 100 frames need 200. Zero and negative counts leave the vector
      // empty and pass a null pointer.
      std::vector<std::int16_t> pcm(frames > 0 ? static_cast<std::size_t>(frames) * 2 : 0);
      t->render_audio(h, pcm.empty() ? nullptr : pcm.data(), 0, frames);
      break;
    }
    case 14:
      t->set_viewport_size(h, in.ConsumeIntegralInRange<std::int32_t>(-1, 4000),
                           in.ConsumeIntegralInRange<std::int32_t>(-1, 4000));
      break;
    case 15:
      // Must return 0 for every input, a NaN or infinite scale included.
      check(t->set_display_metrics(h, 0, 0, in.ConsumeIntegralInRange<std::int32_t>(-5, 300),
                                   pick_float(in)) == 0);
      break;
    case 16: {
      check(one_of(t->set_translation_options(h, in.ConsumeIntegralInRange<std::int32_t>(-1, 2),
                                              in.ConsumeIntegralInRange<std::int32_t>(-1, 2),
                                              in.ConsumeIntegral<std::uint64_t>()),
                   {0, -1}));
      std::string json = in.ConsumeRandomLengthString(128);
      check(one_of(t->submit_translation(h, json.c_str()), {0, -1}));
      break;
    }
    case 17:
      t->release_input(h);
      // The error text must be a valid pointer even when nothing has failed.
      check(t->get_last_error(h) != nullptr);
      break;
    case 18:
      check(one_of(t->persist(h), {0, -1}));
      break;
    default:
      // Rarely: the runtime ends while the handle lives; later calls report what it reports.
      if (in.ConsumeIntegralInRange<int>(0, 7) == 0) t->shutdown(h);
      break;
  }
}

}  // namespace

// Called once by libFuzzer before the first input. The process id in the folder name keeps
// parallel jobs from emptying each other's saves.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  g_work = fs::temp_directory_path(ec) / ("mirn-fuzz-plugin-table-" + std::to_string(getpid()));
  // Registered after g_work was constructed, so the handler runs before g_work is destroyed. The
  // lambda can capture nothing, which is why the path is a global.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_work, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const TLEnginePlugin* t = mirn::plugin::plugin_table();
  // The table must be one lasting object, not built anew for each call.
  check(t == mirn::plugin::plugin_table());

  std::error_code ec;
  // Saves left by an earlier input would change what this one does, and a finding could not be
  // replayed alone. Only the save folder is made again; the cache path does not exist yet when
  // create runs.
  fs::remove_all(g_work, ec);
  fs::create_directories(g_work / "save", ec);
  // Named strings, because config holds only pointers into them; they live until after destroy.
  const std::string game = MIRN_SAMPLES_DIR, save = (g_work / "save").string();
  const std::string cache = (g_work / "cache").string();
  // Three inputs in four use empty settings, so most of the bytes are left for the calls.
  const std::string settings =
      in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeRandomLengthString(80) : "{}";

  TLPluginConfig config{};
  config.game_root = game.c_str();
  config.save_root = save.c_str();
  config.cache_root = cache.c_str();
  config.fonts_dir = "/usr/share/fonts/truetype/dejavu";
  config.settings_json = settings.c_str();
  // Half of the inputs use 48000; the others may also pass 0 or -1.
  config.sample_rate =
      in.ConsumeBool() ? 48000 : in.ConsumeIntegralInRange<std::int32_t>(-1, 96000);
  config.refresh_rate = in.ConsumeIntegralInRange<std::int32_t>(-1, 240);
  config.font_scale = in.ConsumeBool() ? 1.0f : pick_float(in);
  config.start_muted = in.ConsumeBool();
  // Left zeroed: this host sets no callback.
  TLHostCallbacks callbacks{};

  TLPluginHandle* h = t->create(&config, &callbacks);
  // Create may refuse the configuration. There is no handle to ask then, so the reason must be
  // available through a null one.
  if (h == nullptr) {
    check(t->get_last_error(nullptr) != nullptr);
    return 0;
  }
  // Calls before start reach the held settings; most inputs then start.
  int before = in.ConsumeIntegralInRange<int>(0, 3);
  // Both loops stop with the input; otherwise the provider's lower bounds would repeat the first
  // case with the same arguments.
  for (int i = 0; i < before && in.remaining_bytes() > 0; i++) one_call(t, h, in);
  // A failed start does not end the run: the calls below then test the slots on a handle that is
  // not running.
  check(one_of(t->start(h), {0, -1}));
  for (int i = 0; i < kMaxCalls && in.remaining_bytes() > 0; i++) one_call(t, h, in);
  // May be the second shutdown, since one_call can already have made one, so the slot must bear
  // being repeated. The handle is released only by destroy, after the last use of it.
  t->shutdown(h);
  t->destroy(h);
  return 0;
}
