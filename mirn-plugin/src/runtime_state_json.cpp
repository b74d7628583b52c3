// The host's view of the engine state: the application's snapshot (or an offline skeleton when
// there is no application) with the values only the runtime knows, and the copy that hands it
// out, preferring the snapshot cached when a fault ended the application.
#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mirn/app/app.hpp"
#include "mirn/app/engine_state.hpp"
#include "mirn/app/path_mask.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace {

using nlohmann::json;

// Applied to each masked line on its own. With 32 log lines, `recentLogs` holds at most 32 * 512 =
// 16384 bytes of text before JSON escaping.
inline constexpr std::size_t kMaxFaultTextBytes = 512;
inline constexpr std::size_t kRecentLogLines = 32;

// A clock set before 1970 gives 0, since a negative count cast to unsigned would become a huge
// timestamp.
std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Has the sections that `build_state_json` writes into afterwards. Apart from the time, phase,
// step count and frame size, the values are fixed placeholders, so a reader finds the same keys
// with or without an application.
json offline_skeleton(const TLMIRNRuntime& rt) {
  // A fault wins over a halt, and "booting" is left for a runtime that has neither faulted nor
  // ended.
  const char* phase = rt.faults.faulted           ? "faulted"
                      : (rt.halted || rt.stopped) ? "halted"
                                                  : "booting";
  return json{
      {"schema", app::kEngineStateSchema},
      {"engineId", "mirn"},
      {"engineVariant", "mirn-1.4.9"},
      {"engineVersion", "0.1.0"},
      {"abiVersion", 1},
      {"capture",
       {{"status", "offline"},
        {"timestampMs", wall_clock_ms()},
        {"safepoint", "cached"},
        {"truncated", false}}},
      {"execution",
       {{"phase", phase},
        {"frameCount", rt.timing.steps_run},
        {"stepCount", 0},
        {"activeScript", nullptr},
        {"activeLabel", nullptr},
        {"programCounter", 0},
        {"lineNumber", 0},
        {"waitState", nullptr},
        {"callStack", json::array()},
        {"recentOps", json::array()}}},
      {"data",
       {{"redactionPolicy", "safe_primitives_only"},
        {"flagCount", 0},
        {"nonZeroFlagCount", 0},
        {"numericVarCount", 0},
        {"stringVarCount", 0},
        {"bankDigests", json::object()},
        {"sampleSwitches", json::object()},
        {"sampleNumbers", json::object()}}},
      {"media",
       {{"logicalWidth", rt.frames.width},
        {"logicalHeight", rt.frames.height},
        {"renderer", "software"},
        {"activeLayers", 0},
        {"loadedTextures", 0},
        {"audioVoicesLoaded", 0},
        {"audioVoicesPlaying", 0},
        {"moviePlaying", false},
        {"choiceCount", 0}}},
      {"io",
       {{"mountedArchives", json::array()},
        {"encoding", "utf-8"},
        {"compatibilityProfile", "mirn-1.4.9"},
        {"missingResources", json::array()}}},
      {"faultContext",
       {{"lastErrorCode", nullptr},
        {"lastErrorMessage", nullptr},
        {"unimplementedOps", json::object()},
        {"recentLogs", json::array()}}},
      {"engineSpecific", json::object()},
  };
}

// Copies only roots that are not empty, so an empty path is never passed on as one to mask. The
// others keep the defaults of `MaskRoots`.
app::MaskRoots runtime_roots(const TLMIRNRuntime& rt) {
  app::MaskRoots roots;
  if (!rt.roots.save_root.empty()) roots.save_root = rt.roots.save_root;
  if (rt.roots.cache_root && !rt.roots.cache_root->empty()) roots.cache_root = *rt.roots.cache_root;
  if (!rt.roots.game_root.empty()) roots.game_root = rt.roots.game_root;
  return roots;
}

// Host paths replaced by their tokens and the text cut at a character boundary.
std::string masked_line(const app::MaskRoots& roots, std::string_view text) {
  // Masking comes before the cut: cutting first could split a host path at the limit, and the
  // piece left over would no longer match its root.
  std::string out = app::redact_paths(roots, text);
  out.resize(base::utf8_cut(out, kMaxFaultTextBytes));
  return out;
}

// Makes sure `doc[key]` is an object, so the overrides below can write into it.
json& object_at(json& doc, const char* key) {
  // `doc[key]` inserts null for a missing key, which the check then turns into an object; a value
  // of another type is replaced. The returned reference stays valid while other keys are added,
  // because `nlohmann::json` keeps its objects in a `std::map`.
  json& value = doc[key];
  if (!value.is_object()) value = json::object();
  return value;
}

}  // namespace

// Lays the runtime's values over whichever base document it gets. An empty `capture_status` means
// the status is derived from the runtime's flags, and an empty `safepoint` leaves the base's value
// in place.
json build_state_json(TLMIRNRuntime& rt, std::uint64_t audible_frames,
                      std::string_view capture_status, std::string_view safepoint) {
  json doc = rt.app ? app::build_engine_state(*rt.app) : offline_skeleton(rt);

  json& capture = object_at(doc, "capture");
  if (!capture_status.empty()) {
    capture["status"] = capture_status;
  } else {
    // The first match decides: a faulted runtime without an application reports "fault_cached",
    // not "offline".
    capture["status"] = rt.faults.faulted ? "fault_cached"
                        : !rt.app         ? "offline"
                        : rt.paused       ? "paused"
                                          : "ok";
  }
  if (!safepoint.empty()) capture["safepoint"] = safepoint;

  json& execution = object_at(doc, "execution");
  execution["frameCount"] = rt.timing.steps_run;
  // There is no final else: a runtime that is neither faulted, ended nor paused keeps the phase
  // the base document gave.
  if (rt.faults.faulted) {
    execution["phase"] = "faulted";
  } else if (rt.halted || rt.stopped) {
    execution["phase"] = "halted";
  } else if (rt.paused) {
    execution["phase"] = "paused";
  }

  const app::MaskRoots roots = runtime_roots(rt);
  json& fault = object_at(doc, "faultContext");
  // With no error text in the runtime's log, a message already in the base document stays.
  if (!rt.log.last_error.text().empty()) {
    fault["lastErrorMessage"] = masked_line(roots, rt.log.last_error.text());
  }
  const auto logs = fault.find("recentLogs");
  // Log lines already supplied by the base document win; the runtime's own log fills in only when
  // that list is missing, empty or not an array.
  if (logs == fault.end() || !logs->is_array() || logs->empty()) {
    json lines = json::array();
    const std::size_t n = rt.log.lines.size();
    // Starts at the newest 32 lines: 50 lines give indexes 18 to 49, and 10 lines give 0 to 9. The
    // comparison comes first because `n - kRecentLogLines` is unsigned and would wrap for a short
    // log.
    for (std::size_t i = n > kRecentLogLines ? n - kRecentLogLines : 0; i < n; ++i) {
      lines.push_back(masked_line(roots, rt.log.lines[i]));
    }
    fault["recentLogs"] = std::move(lines);
  }

  json& specific = object_at(doc, "engineSpecific");
  specific["audioFrames"] = audible_frames;
  specific["warningCount"] = rt.log.warning_count;
  specific["errorCount"] = rt.log.error_count;
  specific["paused"] = rt.paused;
  // Follows `halted` alone, while the phase "halted" above also covers `stopped`.
  specific["quit"] = rt.halted;
  specific["faulted"] = rt.faults.faulted;
  specific["targetFps"] = rt.timing.step_rate;
  specific["skipMode"] = rt.input.auto_mode;
  return doc;
}

namespace {

// The plug-in's state slot hands out a snapshot of at most this many bytes.
constexpr std::size_t kMaxHostStateBytes = 0x40000;

// The snapshot the copies hand out: the one cached when a fault ended the application, else a
// fresh one. A failed build is not a fault of the runtime: it is counted and logged only.
std::optional<std::string> cached_state_text(const TLMIRNRuntime& rt) {
  // A cached snapshot is ignored while an application is present and no fault is set, so a
  // leftover one can't hide the live state.
  if (rt.faults.state_json && (rt.faults.faulted || !rt.app)) return rt.faults.state_json;
  return std::nullopt;
}

// Both callers run this inside a catch block, while the exception behind `current_fault_message`
// is still being handled.
void note_failed_read(TLMIRNRuntime& rt) {
  rt.log.warning_count = base::sat_add(rt.log.warning_count, std::uint64_t{1});
  push_log_line(rt, LogLevel::Warning,
                fmt::format("MIRN state read failed: {}", current_fault_message()));
}

// Returns 1 on success and -2 for a null or too small buffer, which is then left untouched. The
// terminator needs its own byte, so 10 bytes of text need a `cap` of 11.
std::int32_t put_text(std::string_view text, char* out, std::size_t cap) {
  if (out == nullptr || cap < text.size() + 1) return -2;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return 1;
}

// The summary keys the host reads at the root of the state text.
void add_summary_keys(json& doc, const TLMIRNInfo& info, const TLMIRNDiagnostics& diag) {
  const json::json_pointer where("/faultContext/lastErrorMessage");
  std::string last_error;
  // The message is null when there was no error, so anything but a string becomes an empty
  // `last_error`.
  if (doc.contains(where) && doc.at(where).is_string()) last_error = doc.at(where);
  doc["script"] = std::string(diag.script_name);
  doc["line"] = diag.pc;
  doc["text_skip"] = diag.text_skip;
  doc["bg_path"] = std::string(diag.background);
  doc["sprite_count"] = diag.sprite_count;
  doc["music_path"] = std::string(diag.music);
  doc["screen_kind"] = diag.screen_kind;
  doc["last_error"] = std::move(last_error);
  doc["frames"] = diag.steps_run;
  doc["lines_run"] = diag.session_steps;
  doc["saves"] = diag.save_generation;
  doc["audio_frames"] = diag.audible_frames;
  doc["line_serial"] = diag.line_serial;
  doc["layout"] = info.layout;
  doc["width"] = info.width;
  doc["height"] = info.height;
  doc["warning_count"] = info.warning_count;
  doc["error_count"] = info.error_count;
}

// Must name the same keys as `add_summary_keys`: one left out here would stay in the document and
// count towards the size of the bare snapshot.
constexpr std::string_view kSummaryKeys[] = {
    "script",      "line",       "text_skip", "bg_path",   "sprite_count",  "music_path",
    "screen_kind", "last_error", "frames",    "lines_run", "saves",         "audio_frames",
    "line_serial", "layout",     "width",     "height",    "warning_count", "error_count"};

}  // namespace

// Unlike `tlmirn_copy_state_json`, this adds the summary keys, to a cached snapshot too, and
// limits the size. It returns 1 when copied, -1 when the build failed and -2 when the text doesn't
// fit.
std::int32_t copy_host_state_json(TLMIRNRuntime& rt, char* out, std::size_t cap) {
  json doc;
  std::optional<std::string> cached;
  try {
    maybe_inject_fault(rt, "tlmirn_copy_state_json");
    cached = cached_state_text(rt);
    if (cached) {
      // With exceptions turned off, bad JSON gives a discarded value, which is handled below
      // instead of ending as a failed read.
      doc = json::parse(*cached, nullptr, false);
    } else {
      doc = build_state_json(rt, rt.audio.audible_frames.load(), {}, {});
    }
  } catch (...) {
    note_failed_read(rt);
    return -1;
  }
  if (cached) {
    if (cached->size() > kMaxHostStateBytes) return -2;
    // A cached text that doesn't parse is handed out as it stands, without summary keys.
    if (doc.is_discarded()) return cap == 0 ? -2 : put_text(*cached, out, cap);
  }
  if (doc.is_object()) {
    const TLMIRNInfo info = runtime_info(rt);
    // `make_unique` value-initialises the struct, which matters because the result of
    // `read_diagnostics` is ignored.
    auto diag = std::make_unique<TLMIRNDiagnostics>();
    (void)read_diagnostics(rt, *diag);
    add_summary_keys(doc, info, *diag);
  }
  std::string text = app::dump_engine_state(doc);
  if (text.size() > kMaxHostStateBytes) {
    // Rare: whether the snapshot without the summary was already too long decides.
    for (std::string_view key : kSummaryKeys) doc.erase(std::string(key));
    // Only `doc` loses the keys; `text` was made earlier and still has them. A bare snapshot of
    // 262000 bytes with 500 bytes of summary is over the 262144 limit but still goes out whole.
    if (app::dump_engine_state(doc).size() > kMaxHostStateBytes) return -2;
  }
  if (cap == 0) return -2;
  return put_text(text, out, cap);
}

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" {

std::int32_t tlmirn_copy_state_json(TLMIRNRuntime* runtime, char* out, std::size_t cap) {
  return locked(runtime, std::int32_t{-1}, [&](TLMIRNRuntime& rt) -> std::int32_t {
    std::string text;
    try {
      maybe_inject_fault(rt, "tlmirn_copy_state_json");
      // The optional holds its own copy, so moving the text out leaves the runtime's cached
      // snapshot intact for the next call.
      if (std::optional<std::string> cached = cached_state_text(rt)) {
        text = std::move(*cached);
      } else {
        text = mirn::app::dump_engine_state(
            build_state_json(rt, rt.audio.audible_frames.load(), {}, {}));
      }
    } catch (...) {
      note_failed_read(rt);
      return -1;
    }
    return put_text(text, out, cap);
  });
}

}  // extern "C"
