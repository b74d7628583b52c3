/*
 * Builds a JSON snapshot of the application and its open session, and turns such a document into
 * text. build_engine_state summarises the variable banks first, then the section builders read the
 * app, that summary and the mask roots, through which asset paths and log lines pass before they
 * are written. Without a session the sections keep their shape, with nulls, zeros and empty
 * arrays. The finished document is measured as text and cut in two stages when it is too large.
 */
#include "mirn/app/engine_state.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirn/app/app.hpp"
#include "mirn/app/path_mask.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/session/log.hpp"
#include "mirn/session/variables.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::app {

namespace {

using nlohmann::json;

// Applies to the samples and to the switches separately, but both banks share each map: 64
// integers in the local bank leave no sample room for the global one.
constexpr std::size_t kMaxSamples = 64;
constexpr std::size_t kMaxRecentLogs = 32;
constexpr std::size_t kMaxLogLineBytes = 512;
// The two smaller limits below come into play only when the whole document is over its size limit.
constexpr std::size_t kCutRecentLogs = 8;
constexpr std::size_t kCutRecentOps = 16;

// The standard offset basis and prime of the 64-bit FNV-1a hash; other values would give digests
// that no other FNV-1a code could reproduce.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// A running hash: each byte is mixed in by xor and then multiplied, so the digest depends on the
// order of the calls as well as on the bytes. It tells states apart and is no cryptographic hash.
struct Fnv1a {
  std::uint64_t hash = kFnvOffset;
  void byte(std::uint8_t b) {
    hash ^= b;
    hash *= kFnvPrime;
  }
  void bytes(std::string_view s) {
    for (const char c : s) byte(static_cast<std::uint8_t>(c));
  }
  // Feeds the lowest byte first, so the digest does not depend on the machine's byte order:
  // le(258, 4) feeds 2, 1, 0, 0. The count must not pass 8, as a shift by 64 or more is undefined.
  void le(std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Padded to 16 hex digits and kept as text, since many JSON readers lose precision in integers
  // above 2^53.
  std::string text() const { return fmt::format("0x{:016x}", hash); }
};

std::uint64_t timestamp_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0; the unsigned casts below would turn a negative time into
  // a huge one.
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  // Whole seconds and the remainder are scaled apart: 1.5 s gives 1000 + 500 = 1500, and a part of
  // a millisecond is dropped.
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

// The limit counts bytes, not characters. utf8_cut has to return no more than the text's length,
// or resize would pad the line with zero bytes.
std::string cut_line(std::string text) {
  text.resize(base::utf8_cut(text, kMaxLogLineBytes));
  return text;
}

MaskRoots mask_roots(const App& app) { return {app.save_root, app.cache_root, app.game_root}; }

// An empty path means that nothing is set, which readers get as null and not as an empty string.
json display_or_null(const MaskRoots& roots, std::string_view path) {
  if (path.empty()) return nullptr;
  return display_asset_path(roots, path);
}

// Several of these can hold at once and the first match is reported, so the order is a priority: a
// choice that also waits for input reads "choice". An empty result means no wait, which
// build_execution reports as the phase "running".
std::string_view wait_state(const session::Session& s) {
  if (s.choice.active) return "choice";
  if (s.delay > 0) return "delay";
  if (gfx::transition_running(s.scene)) return "fade";
  if (s.wait_for_input) return "input";
  return {};
}

// The total includes unset variables, so it can exceed the other two together: 3 integers, 2
// strings and 1 unset give 6.
struct BankCounts {
  std::uint64_t total = 0;
  std::uint64_t ints = 0;
  std::uint64_t strs = 0;
};

// The counts and maps at the top gather both banks, while local and global keep each bank's own
// counts.
struct VarSummary {
  std::uint64_t flags = 0;
  std::uint64_t non_zero_flags = 0;
  std::uint64_t numbers = 0;
  std::uint64_t strings = 0;
  json switches = json::object();
  json samples = json::object();
  json digests = json::object();
  BankCounts local;
  BankCounts global;
};

// Makes two digests of a bank. The integer one covers the names and values of integers; the meta
// one covers every name with its kind and, for strings, the length. A changed integer value
// therefore moves only the first, and a string replaced by another of equal length moves neither.
// Both follow the bank's iteration order.
void summarise_bank(const session::VariableBank& bank, std::string_view prefix,
                    std::string_view digest_name, VarSummary& out, BankCounts& counts) {
  Fnv1a ints;
  Fnv1a meta;
  for (const auto& [name, value] : bank) {
    ++counts.total;
    meta.bytes(name);
    // 0xff cannot occur in UTF-8 text, so it marks where a name ends and keeps the name from
    // running into the bytes after it.
    meta.byte(0xff);
    switch (value.kind) {
      case session::VarKind::Int: {
        ++counts.ints;
        ++out.numbers;
        const std::int32_t v = value.int_value;
        // A flag is judged by its present value alone: a counter that happens to stand at 1 counts
        // as one until it moves on.
        if (v == 0 || v == 1) ++out.flags;
        const std::string key = fmt::format("{}.{}", prefix, name);
        if (v == 1) {
          ++out.non_zero_flags;
          // Switches hold only the integers equal to 1, so a variable at 0 can appear among the
          // samples but not here.
          if (out.switches.size() < kMaxSamples) out.switches[key] = true;
        }
        if (out.samples.size() < kMaxSamples) out.samples[key] = v;
        ints.bytes(name);
        ints.byte(0xff);
        // The cast keeps a negative value to its four two's complement bytes: -1 feeds ff four
        // times.
        ints.le(static_cast<std::uint32_t>(v), 4);
        meta.byte(1);
        break;
      }
      case session::VarKind::Str:
        ++counts.strs;
        ++out.strings;
        meta.byte(2);
        // Only the length of a string goes into the summary, not its text.
        meta.le(value.text.size(), 8);
        break;
      case session::VarKind::Unset:
        meta.byte(0);
        break;
    }
  }
  out.digests[fmt::format("{}Int", digest_name)] = ints.text();
  out.digests[fmt::format("{}Meta", digest_name)] = meta.text();
}

json build_execution(const App& app, const MaskRoots& roots) {
  const session::Session* s = app.session.get();
  json recent = json::array();
  std::string_view wait;
  if (s) {
    wait = wait_state(*s);
    for (std::size_t i = 0; i < s->recent_ops.size(); ++i) {
      const auto& op = s->recent_ops[i];
      recent.push_back({{"script", display_asset_path(roots, op.script_name)},
                        {"pc", op.pc},
                        {"line", op.pc},
                        {"op", op.op_name}});
    }
  }
  // The last screen on the stack is the active one. The empty case is tested first because back()
  // on an empty vector is undefined.
  const std::string_view label = app.screens.screens.empty()
                                     ? std::string_view("novel_select")
                                     : screen_label(app.screens.screens.back().kind());
  return {
      {"phase", wait.empty() ? "running" : "waiting"},
      {"frameCount", 0},
      {"stepCount", s ? s->step_count : 0},
      {"activeScript", s ? display_or_null(roots, s->script_name) : json(nullptr)},
      {"activeLabel", label},
      {"programCounter", s ? s->pc : 0},
      {"lineNumber", s ? s->pc : 0},
      {"waitState", wait.empty() ? json(nullptr) : json(wait)},
      {"callStack", json::array()},
      {"recentOps", std::move(recent)},
  };
}

// Flags are also counted as numbers: integers 0, 1 and 7 give a flagCount of 2, a nonZeroFlagCount
// of 1 and a numericVarCount of 3.
json build_data(const VarSummary& v) {
  return {
      {"redactionPolicy", "safe_primitives_only"},
      {"flagCount", v.flags},
      {"nonZeroFlagCount", v.non_zero_flags},
      {"numericVarCount", v.numbers},
      {"stringVarCount", v.strings},
      {"bankDigests", v.digests},
      {"sampleSwitches", v.switches},
      {"sampleNumbers", v.samples},
  };
}

json build_media(const App& app) {
  const session::Session* s = app.session.get();
  const FrameSize size = layout_frame_size(app.layout);
  std::uint64_t layers = 0, textures = 0, loaded = 0, playing = 0, choices = 0;
  if (s) {
    // A background counts as one layer more, so three sprites over a background give 4.
    layers = s->scene.sprites.size() + (s->scene.background_path.empty() ? 0 : 1);
    textures = s->scene.image_cache.size();
    if (s->audio->current_music()) {
      loaded = 1;
      // Muted music still counts as loaded, but not as playing. Only the current music is looked
      // at, so each voice count is 0 or 1.
      playing = s->audio->is_muted() ? 0 : 1;
    }
    if (s->choice.active) choices = s->choice.options.size();
  }
  return {
      {"logicalWidth", size.width},    {"logicalHeight", size.height},
      {"renderer", "software"},        {"activeLayers", layers},
      {"loadedTextures", textures},    {"audioVoicesLoaded", loaded},
      {"audioVoicesPlaying", playing}, {"moviePlaying", false},
      {"choiceCount", choices},
  };
}

json build_io(const App& app, const MaskRoots& roots) {
  json archives = json::array();
  json missing = json::array();
  if (const session::Session* s = app.session.get()) {
    for (auto& name : vfs::loaded_archive_names(s->vfs)) archives.push_back(std::move(name));
    for (std::size_t i = 0; i < s->missing_resources.size(); ++i) {
      missing.push_back(display_asset_path(roots, s->missing_resources[i]));
    }
  }
  return {
      {"mountedArchives", std::move(archives)},
      {"encoding", "utf-8"},
      {"compatibilityProfile", "mirn-1.4.9"},
      {"missingResources", std::move(missing)},
  };
}

bool is_reported_level(session::DebugLevel level) {
  return level == session::DebugLevel::Error || level == session::DebugLevel::Warning ||
         level == session::DebugLevel::Missing;
}

json build_fault_context(const App& app, const MaskRoots& roots) {
  json last_error = nullptr;
  json logs = json::array();
  if (const session::Session* s = app.session.get()) {
    const auto& ring = s->log_ring;
    // The test comes before the decrement, so the unsigned index runs from the newest record down
    // to 0 and an empty ring is skipped. The whole ring is searched, so the last error can be
    // older than the logs listed below.
    for (std::size_t i = ring.size(); i-- > 0;) {
      if (ring[i].level == session::DebugLevel::Error) {
        // Masked before it is cut: a path cut in the middle might no longer be recognised as lying
        // under one of the roots.
        last_error =
            cut_line(mask_path(roots, fmt::format("[{}] {}", ring[i].target, ring[i].message)));
        break;
      }
    }
    // The newest reported records, then written oldest first.
    std::vector<std::size_t> picked;
    // Records of other levels are passed over without using up the limit, so the search can reach
    // far back in a ring full of them.
    for (std::size_t i = ring.size(); i-- > 0 && picked.size() < kMaxRecentLogs;) {
      if (is_reported_level(ring[i].level)) picked.push_back(i);
    }
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
      const auto& r = ring[*it];
      logs.push_back(
          cut_line(mask_path(roots, fmt::format("[{}][{}] {}", session::debug_level_word(r.level),
                                                r.target, r.message))));
    }
  }
  return {
      {"lastErrorCode", nullptr},
      {"lastErrorMessage", std::move(last_error)},
      {"unimplementedOps", json::object()},
      {"recentLogs", std::move(logs)},
  };
}

// Needs an open session with its program and audio set, as both are dereferenced here; the caller
// writes null when there is no session. The choice count is 0 while none is active, but the
// selected index is written as it stands.
json build_session(const session::Session& s, const MaskRoots& roots, const VarSummary& v) {
  const gfx::Scene& scene = s.scene;
  // Oversized by the last background's size, which a cleared background leaves in place.
  const gfx::SceneSize space = gfx::sprite_space(
      scene, scene.bg_width > base::kScreenWidth || scene.bg_height > base::kScreenHeight);
  const std::uint32_t vw = space.width;
  const std::uint32_t vh = space.height;
  json sprites = json::array();
  for (const auto& sprite : scene.sprites) {
    sprites.push_back(
        {{"path", display_asset_path(roots, sprite.path)}, {"x", sprite.x}, {"y", sprite.y}});
  }
  const auto music = s.audio->current_music();
  return {
      {"textSkip", s.text_skip},
      {"delayFrames", s.delay},
      {"waitForInput", s.wait_for_input},
      {"quickreadActive", s.quickread_active},
      {"quitRequested", s.quit_requested},
      {"backlightLevel", s.backlight_level},
      {"scriptCommandCount", s.program->commands.size()},
      {"bgPath", display_or_null(roots, scene.background_path)},
      {"virtualSize", json::array({vw, vh})},
      {"fadeStage", gfx::transition_phase_name(scene.phase)},
      {"sprites", std::move(sprites)},
      {"choice",
       {{"active", s.choice.active},
        {"count", s.choice.active ? s.choice.options.size() : 0},
        {"selectedIndex", s.choice.selected}}},
      {"backlogLineCount", s.text_pane.lines.size()},
      {"audio",
       {{"musicPath", music ? json(display_asset_path(roots, *music)) : json(nullptr)},
        {"muted", s.audio->is_muted()},
        {"musicVolume", s.audio->music_volume()},
        {"soundVolume", s.audio->sound_volume()}}},
      {"varCounts",
       {{"localTotal", v.local.total},
        {"localInt", v.local.ints},
        {"localStr", v.local.strs},
        {"globalTotal", v.global.total},
        {"globalInt", v.global.ints},
        {"globalStr", v.global.strs}}},
  };
}

json build_engine_specific(const App& app, const MaskRoots& roots, const VarSummary& v) {
  json stack = json::array();
  // Runs from the bottom screen to the top, so the last label matches activeLabel in the execution
  // section.
  for (const auto& screen : app.screens.screens) stack.push_back(screen_label(screen.kind()));
  // The open session's counter is added to the application's own: 4 and 3 give 7.
  std::uint64_t generation = app.save_generation.load();
  if (app.session) generation += app.session->save_generation.load();
  const auto& p = app.preferences;
  return {
      {"mode", app.in_game ? "in_game" : "novel_select"},
      {"layout", layout_name(app.layout)},
      {"singleNovelMode", app.single_novel},
      {"guiStack", std::move(stack)},
      {"transitioning", app.screens.transition.has_value()},
      {"saveGeneration", generation},
      {"preferences",
       {{"fontSize", p.font_size},
        {"textSpeed", static_cast<std::int8_t>(p.text_speed)},
        {"soundVolume", p.sound_volume},
        {"musicVolume", p.music_volume},
        {"waitInputAnim", p.wait_input_anim},
        {"debugLevel", session::debug_level_word(p.debug_level)}}},
      {"session", app.session ? build_session(*app.session, roots, v) : json(nullptr)},
  };
}

// Keeps the first elements and drops the tail; a shorter array stays as it is. The pointer must
// name an existing value, since at() throws otherwise.
void cut_array(json& doc, const char* pointer, std::size_t keep) {
  json& array = doc.at(json::json_pointer(pointer));
  if (array.is_array() && array.size() >= keep) {
    array.erase(array.begin() + static_cast<std::ptrdiff_t>(keep), array.end());
  }
}

}  // namespace

// Writes one compact line with non-ASCII text left unescaped. Invalid UTF-8, which names or log
// messages could carry, becomes the replacement character; the library's default would throw.
std::string dump_engine_state(const json& document) {
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

json build_engine_state(const App& app) {
  const MaskRoots roots = mask_roots(app);
  // Filled before the document is built, because the data and session sections both read it. The
  // local bank goes first and so has first claim on the sample room.
  VarSummary vars;
  if (app.session) {
    summarise_bank(app.session->vars.local, "local", "local", vars, vars.local);
    summarise_bank(app.session->vars.global, "global", "global", vars, vars.global);
  }
  json doc = {
      {"schema", kEngineStateSchema},
      {"engineId", "mirn"},
      {"engineVariant", "mirn-1.4.9"},
      {"engineVersion", "0.1.0"},
      {"abiVersion", 1},
      {"capture",
       {{"status", "ok"},
        {"timestampMs", timestamp_ms()},
        {"safepoint", "tick_boundary"},
        {"truncated", false}}},
      {"execution", build_execution(app, roots)},
      {"data", build_data(vars)},
      {"media", build_media(app)},
      {"io", build_io(app, roots)},
      {"faultContext", build_fault_context(app, roots)},
      {"engineSpecific", build_engine_specific(app, roots, vars)},
  };
  // Measured with the same function that writes the text, so the size compared is the size in
  // bytes of that output.
  if (dump_engine_state(doc).size() <= kMaxEngineStateBytes) return doc;
  doc["capture"]["truncated"] = true;
  // Logs go first, and the document is measured again so that the samples and operations are kept
  // when this is enough.
  cut_array(doc, "/faultContext/recentLogs", kCutRecentLogs);
  if (dump_engine_state(doc).size() <= kMaxEngineStateBytes) return doc;
  cut_array(doc, "/execution/recentOps", kCutRecentOps);
  // The counts and digests stay, so two snapshots can still be compared after the samples are
  // dropped.
  doc["data"]["sampleNumbers"] = json::object();
  doc["data"]["sampleSwitches"] = json::object();
  return doc;
}

}  // namespace mirn::app
