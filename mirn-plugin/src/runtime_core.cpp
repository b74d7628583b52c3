// The runtime's life from creation to destruction: the lock and its re-entrance check, the
// fault handler, the host log and last error, frame presentation and the read-only entry points.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "mirn/app/app.hpp"
#include "mirn/app/engine_state.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/plugin/runtime_testing.hpp"
#include "mirn/session/session.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

void AppDeleter::operator()(app::App* app) const noexcept { delete app; }

namespace {

// The runtimes whose lock the calling thread holds, innermost last. A call that finds its
// runtime here comes from that runtime's own log sink and would deadlock.
constexpr std::size_t kHeldLimit = 16;
thread_local std::array<const TLMIRNRuntime*, kHeldLimit> t_held{};
thread_local std::size_t t_held_count = 0;
// Entries beyond the array are counted but not recorded.
thread_local std::size_t t_held_overflow = 0;

}  // namespace

bool holds_runtime_lock(const TLMIRNRuntime* rt) noexcept {
  for (std::size_t i = 0; i < t_held_count; ++i) {
    if (t_held[i] == rt) return true;
  }
  return false;
}

RuntimeLock::RuntimeLock(TLMIRNRuntime& rt) : rt_(rt) {
  rt_.lock.lock();
  if (t_held_count < kHeldLimit) {
    t_held[t_held_count++] = &rt_;
  } else {
    ++t_held_overflow;
  }
}

RuntimeLock::~RuntimeLock() {
  if (t_held_overflow > 0) {
    --t_held_overflow;
  } else if (t_held_count > 0) {
    --t_held_count;
  }
  rt_.lock.unlock();
}

void fail_reentrant(TLMIRNRuntime& rt) noexcept {
  // The outer call on this thread holds the lock and waits in the sink: the fields are ours.
  try {
    rt.log.last_error.set(kReentrantCall);
  } catch (...) {
  }
}

namespace {

// Thrown by a textless injected fault: no standard exception, so it has no message.
struct TextlessFault {};

void inject_fault(TLMIRNRuntime* rt, std::string_view entry, bool textless) {
  if (rt == nullptr) return;
  RuntimeLock hold(*rt);
  rt->faults.inject_entry = std::string(entry);
  rt->faults.inject_textless = textless;
}

}  // namespace

void maybe_inject_fault(TLMIRNRuntime& rt, std::string_view entry) {
  if (!rt.faults.inject_entry.empty() && rt.faults.inject_entry == entry) {
    rt.faults.inject_entry.clear();
    if (rt.faults.inject_textless) throw TextlessFault{};
    throw std::runtime_error(fmt::format("injected fault in {}", entry));
  }
}

void inject_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry) {
  inject_fault(rt, entry, false);
}

void inject_textless_fault_for_testing(TLMIRNRuntime* rt, std::string_view entry) {
  inject_fault(rt, entry, true);
}

namespace {

RuntimeView read_view(const TLMIRNRuntime& r) {
  RuntimeView v;
  v.started = r.started;
  v.paused = r.paused;
  v.halted = r.halted;
  v.faulted = r.faults.faulted;
  v.stopped = r.stopped;
  v.audio_enabled = r.audio.enabled.load();
  // Installed and dropped only under both locks, so the runtime lock alone reads it.
  v.mixer_installed = r.audio.mixer.has_value();
  v.fault_snapshot = r.faults.state_json.has_value();
  v.auto_mode = r.input.auto_mode;
  v.hold_y = r.input.hold_y;
  v.held_keys = r.input.held_keys;
  v.pressed_keys = r.input.pressed_keys;
  v.touch_started = r.input.touch_start.has_value();
  v.step_rate = r.timing.step_rate;
  v.step_budget_ms = r.timing.step_budget_ms;
  v.steps_run = r.timing.steps_run;
  v.frame_generation = r.frames.generation;
  v.frame_bytes = r.frames.front.size();
  v.audible_frames = r.audio.audible_frames.load();
  v.warning_count = r.log.warning_count;
  v.error_count = r.log.error_count;
  return v;
}

}  // namespace

RuntimeView view_for_testing(TLMIRNRuntime* rt) {
  if (rt == nullptr) return {};
  // Under a hold this thread already has (a test's own, or a log sink's caller) the fields are
  // ours to read.
  if (holds_runtime_lock(rt)) return read_view(*rt);
  RuntimeLock hold(*rt);
  return read_view(*rt);
}

// --- Logs and errors ---

void set_last_error(TLMIRNRuntime& rt, std::string_view text) { rt.log.last_error.set(text); }

void push_log_line(TLMIRNRuntime& rt, LogLevel level, std::string_view text) {
  // The host gets the line as the ring keeps it.
  text = session::bounded_log_message(text);
  if (rt.log.lines.size() >= kLogLineLimit) rt.log.lines.pop_front();
  rt.log.lines.emplace_back(text);
  if (rt.log.sink != nullptr) {
    const std::string c = c_text(text);
    rt.log.sink(rt.log.user, static_cast<std::uint32_t>(level), c.c_str());
  }
}

namespace {

LogLevel host_level(session::DebugLevel level) {
  switch (level) {
    case session::DebugLevel::Error:
      return LogLevel::Error;
    case session::DebugLevel::Warning:
    case session::DebugLevel::Missing:
      return LogLevel::Warning;
    default:
      return LogLevel::Info;
  }
}

}  // namespace

session::Session* current_session(TLMIRNRuntime& rt) {
  if (!rt.app) return nullptr;
  return rt.app->session.get();
}

void note_session(TLMIRNRuntime& rt) {
  const session::Session* now = current_session(rt);
  if (now != rt.log.drained_session) {
    rt.log.drained_session = now;
    rt.log.session_serial = base::sat_add(rt.log.session_serial, std::uint64_t{1});
  }
}

void drain_engine_logs(TLMIRNRuntime& rt) {
  note_session(rt);
  session::Session* s = current_session(rt);
  if (s == nullptr) return;
  const session::RecentLogRing& ring = s->log_ring;
  const std::uint64_t pushed = ring.pushed();
  // A new session's ring starts again from its first record, even when it has already pushed
  // more records than the old one had.
  if (rt.log.drained_serial != rt.log.session_serial || pushed < rt.log.engine_logs_drained) {
    rt.log.drained_serial = rt.log.session_serial;
    rt.log.engine_logs_drained = 0;
  }
  const std::uint64_t fresh = pushed - rt.log.engine_logs_drained;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, ring.size()));
  std::vector<std::pair<LogLevel, std::string>> lines;
  lines.reserve(take);
  for (std::size_t i = ring.size() - take; i < ring.size(); ++i) {
    const session::LogRecord& r = ring[i];
    if (!session::passes_host_filter(r.level, ring.max_level())) continue;
    lines.emplace_back(host_level(r.level), fmt::format("[{}] {}", r.target, r.message));
  }
  rt.log.engine_logs_drained = pushed;
  for (auto& [level, line] : lines) {
    if (level == LogLevel::Warning)
      rt.log.warning_count = base::sat_add(rt.log.warning_count, std::uint64_t{1});
    if (level == LogLevel::Error) {
      rt.log.error_count = base::sat_add(rt.log.error_count, std::uint64_t{1});
      rt.log.last_error.set_text(line);
    }
    push_log_line(rt, level, line);
  }
}

void add_error_lines(TLMIRNRuntime& rt, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // The ring holds a long line cut, so that is the form to look for.
    const std::string_view kept = session::bounded_log_message(line);
    if (std::find(rt.log.lines.begin(), rt.log.lines.end(), kept) != rt.log.lines.end()) continue;
    rt.log.error_count = base::sat_add(rt.log.error_count, std::uint64_t{1});
    rt.log.last_error.set_text(line);
    push_log_line(rt, LogLevel::Error, line);
  }
}

std::string format_log_ring(const session::Session& session) {
  std::string out;
  const session::RecentLogRing& ring = session.log_ring;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    out += '[';
    out += ring[i].target;
    out += "] ";
    out += ring[i].message;
    out += '\n';
  }
  return out;
}

// --- Faults ---

void drop_app_and_audio(TLMIRNRuntime& rt) noexcept {
  rt.audio.drop();
  rt.app.reset();
}

void handle_fault(TLMIRNRuntime& rt) noexcept {
  std::string text;
  try {
    text = fmt::format(fmt::runtime(kFaultFormat), current_fault_message());
  } catch (...) {
    text = "MIRN runtime fault: unknown panic";
  }
  rt.faults.faulted = true;
  rt.log.error_count = base::sat_add(rt.log.error_count, std::uint64_t{1});
  try {
    push_log_line(rt, LogLevel::Error, text);
  } catch (...) {
  }
  try {
    set_last_error(rt, text);
  } catch (...) {
  }
  // A second failure while building the snapshot leaves none rather than escaping.
  try {
    rt.faults.state_json = app::dump_engine_state(
        build_state_json(rt, rt.audio.audible_frames.load(), "fault_cached", "fault_handler"));
  } catch (...) {
    rt.faults.state_json.reset();
  }
  try {
    drop_app_and_audio(rt);
  } catch (...) {
  }
}

// --- Frames ---

void present_frame(TLMIRNRuntime& rt) {
  if (!rt.app) return;
  // Nothing composed since the front frame was written: it is still the frame.
  if (!app::host_frame_stale(*rt.app)) return;
  // Both frames carry alpha 255 in every pixel, so equal bytes are equal colours.
  const app::HostFrame frame =
      app::write_host_frame(*rt.app, rt.frames.back, rt.frames.front, rt.frames.back_differs);
  app::note_host_frame_written(*rt.app);
  // The two frames differ in the same rows whether or not they change places.
  rt.frames.back_differs = frame.differs;
  if (frame.size.width == rt.frames.width && frame.size.height == rt.frames.height &&
      frame.same_bytes) {
    return;
  }
  rt.frames.present_back(frame.size);
}

void present_frame_always(TLMIRNRuntime& rt) {
  if (!rt.app) return;
  const app::FrameSize size =
      app::copy_frame_by_layout(*rt.app, rt.frames.back, app::FrameAlpha::Opaque);
  app::note_host_frame_written(*rt.app);
  rt.frames.back_differs.reset();
  rt.frames.present_back(size);
}

// --- Reads for the plug-in's slots ---

TLMIRNInfo runtime_info(TLMIRNRuntime& rt) {
  TLMIRNInfo out{};
  out.width = rt.frames.width;
  out.height = rt.frames.height;
  const mirn::base::LayoutMode layout = rt.app ? rt.app->layout : rt.settings.layout;
  if (const auto bottom = mirn::base::bottom_screen_origin(layout)) {
    out.bottom_x = bottom->x, out.bottom_y = bottom->y;
    out.bottom_width = mirn::base::kScreenWidth, out.bottom_height = mirn::base::kScreenHeight;
  }
  out.running = rt.started && rt.app && !rt.halted && !rt.faults.faulted && !rt.stopped ? 1 : 0;
  out.paused = rt.paused ? 1 : 0;
  const mirn::session::Session* s = current_session(rt);
  out.fast =
      (rt.input.auto_mode || rt.input.hold_y || (s != nullptr && s->quickread_active)) ? 1 : 0;
  out.in_game = rt.app && rt.app->in_game ? 1 : 0;
  out.layout = mirn::base::layout_word(layout);
  out.step_rate = rt.timing.step_rate;
  out.steps = rt.timing.steps_run;
  out.commands = s != nullptr ? s->step_count : 0;
  out.frame_generation = rt.frames.generation;
  if (rt.app) {
    out.save_generation = rt.app->save_generation.load();
    if (s != nullptr) {
      out.save_generation = mirn::base::sat_add(out.save_generation, s->save_generation.load());
    }
    out.screenshot_count = rt.app->screenshot_count;
  }
  out.warning_count = rt.log.warning_count;
  out.error_count = rt.log.error_count;
  return out;
}

}  // namespace mirn::plugin

// ---------------------------------------------------------------------------------------------

using namespace mirn::plugin;
namespace fs = std::filesystem;

namespace {

// A required root: non-null, valid UTF-8, non-empty, absolute.
std::optional<std::string> check_root(const char* text, std::string_view name, std::string& out) {
  if (text == nullptr || *text == '\0' || !mirn::base::is_valid_utf8(text)) {
    return fmt::format("Missing {} path.", name);
  }
  if (text[0] != '/') return fmt::format("The {} path must be absolute.", name);
  out = text;
  return std::nullopt;
}

std::optional<std::string> optional_root(const char* text) {
  if (text == nullptr || *text == '\0' || !mirn::base::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

// The components of a path: split on '/', empty and "." parts dropped, ".." kept.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

// Creates a folder with its missing parents (0777 before the process mask); the system's error
// text on failure. An existing folder is fine; an existing file of another kind is not.
std::optional<std::string> make_folders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return ec.message();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::string(std::strerror(ENOTDIR));
  return std::nullopt;
}

}  // namespace

namespace mirn::plugin {

bool lies_inside(std::string_view inner, std::string_view outer) {
  const auto in = path_components(inner);
  const auto out = path_components(outer);
  if (in.size() < out.size()) return false;
  return std::equal(out.begin(), out.end(), in.begin());
}

std::optional<std::string> create_folders(const std::string& path) { return make_folders(path); }

}  // namespace mirn::plugin

extern "C" {

TLMIRNRuntime* tlmirn_create(const TLMIRNConfig* config, TLMIRNLogSink log_sink, void* log_user) {
  try {
    if (config == nullptr) {
      set_thread_last_error("Missing TLMIRNConfig.");
      return nullptr;
    }
    std::string game_root;
    std::string save_root;
    if (auto e = check_root(config->game_root, "game_root", game_root)) {
      set_thread_last_error(*e);
      return nullptr;
    }
    if (auto e = check_root(config->save_root, "save_root", save_root)) {
      set_thread_last_error(*e);
      return nullptr;
    }
    std::optional<std::string> cache_root = optional_root(config->cache_root);
    std::optional<std::string> skin_dir = optional_root(config->skin_dir);

    struct stat st{};
    if (::stat(game_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      set_thread_last_error(fmt::format("Game directory does not exist: {}", game_root));
      return nullptr;
    }
    if (lies_inside(save_root, game_root)) {
      set_thread_last_error("save_root must be outside game_root.");
      return nullptr;
    }
    if (auto e = make_folders(save_root)) {
      set_thread_last_error(fmt::format("Failed to create save_root: {}", *e));
      return nullptr;
    }
    if (cache_root) {
      if (auto e = make_folders(*cache_root)) {
        set_thread_last_error(fmt::format("Failed to create cache_root: {}", *e));
        return nullptr;
      }
    }
    if (config->sample_rate < 0 || config->sample_rate > 192000) {
      set_thread_last_error(fmt::format("Unsupported sample_rate: {}", config->sample_rate));
      return nullptr;
    }

    auto rt = std::make_unique<TLMIRNRuntime>();
    rt->roots.game_root = std::move(game_root);
    rt->roots.save_root = std::move(save_root);
    rt->roots.cache_root = std::move(cache_root);
    rt->roots.skin_dir = std::move(skin_dir);
    rt->roots.seed = config->seed != 0 ? config->seed : kDefaultSeed;
    rt->settings.sample_rate = config->sample_rate;
    rt->settings.layout = mirn::base::layout_from_word(config->layout);
    const mirn::base::FrameSize frame = mirn::base::layout_frame_size(rt->settings.layout);
    rt->frames.width = frame.width;
    rt->frames.height = frame.height;
    rt->settings.config_font_size = config->font_size;
    rt->settings.config_text_speed = config->text_speed;
    rt->settings.config_wait_anim = config->wait_input_anim;
    rt->input.top_tap_enabled = config->top_tap_advances != 0;
    rt->log.sink = log_sink;
    rt->log.user = log_user;
    return rt.release();
  } catch (...) {
    set_thread_fault_error();
    return nullptr;
  }
}

void tlmirn_destroy(TLMIRNRuntime* runtime) {
  if (runtime == nullptr) return;
  // From the runtime's own log sink the runtime is in use below us: freeing it would pull the
  // floor from under the caller.
  if (holds_runtime_lock(runtime)) {
    fail_reentrant(*runtime);
    return;
  }
  const bool ok = guarded(runtime, "tlmirn_destroy", false, [](TLMIRNRuntime& rt) {
    shutdown_session(rt);
    return true;
  });
  // A fault inside the shutdown keeps the runtime's memory: its state is not trusted to unwind.
  if (ok) delete runtime;
}

std::int32_t tlmirn_get_info(TLMIRNRuntime* runtime, TLMIRNInfo* info) {
  if (info == nullptr) return -1;
  return locked(runtime, std::int32_t{-1}, [info](TLMIRNRuntime& rt) {
    *info = runtime_info(rt);
    return std::int32_t{0};
  });
}

const std::uint8_t* tlmirn_get_framebuffer(TLMIRNRuntime* runtime, std::uint32_t* width,
                                           std::uint32_t* height, std::uint32_t* stride) {
  return locked(runtime, static_cast<const std::uint8_t*>(nullptr),
                [&](TLMIRNRuntime& rt) -> const std::uint8_t* {
                  if (rt.frames.front.empty()) return nullptr;
                  if (width != nullptr) *width = rt.frames.width;
                  if (height != nullptr) *height = rt.frames.height;
                  if (stride != nullptr) *stride = rt.frames.width * 4;
                  return rt.frames.front.data();
                });
}

std::int32_t tlmirn_copy_frame(TLMIRNRuntime* runtime, void* out, std::size_t capacity,
                               std::uint32_t* width, std::uint32_t* height) {
  return locked(runtime, std::int32_t{0}, [&](TLMIRNRuntime& rt) -> std::int32_t {
    if (rt.frames.front.empty() || rt.frames.width == 0 || rt.frames.height == 0) return 0;
    if (width != nullptr) *width = rt.frames.width;
    if (height != nullptr) *height = rt.frames.height;
    const std::size_t needed =
        static_cast<std::size_t>(rt.frames.width) * static_cast<std::size_t>(rt.frames.height) * 4;
    if (out == nullptr || capacity < needed || rt.frames.front.size() < needed) return -2;
    std::memcpy(out, rt.frames.front.data(), needed);
    return 1;
  });
}

const char* tlmirn_last_error(TLMIRNRuntime* runtime) {
  if (runtime == nullptr) return thread_last_error();
  // From the log sink the lock is this thread's already; the pointer can be read as it is.
  if (holds_runtime_lock(runtime)) return runtime->log.last_error.c_str();
  try {
    RuntimeLock hold(*runtime);
    return runtime->log.last_error.c_str();
  } catch (...) {
    return "";
  }
}

}  // extern "C"

namespace {

// Copies `text` into a fixed field: cut at a character boundary to at most size - 1 bytes.
template <std::size_t N>
void put_text(char (&field)[N], std::string_view text) {
  const std::size_t n = mirn::base::utf8_cut(text, N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

void fill_diagnostics(TLMIRNRuntime& rt, TLMIRNDiagnostics& d) {
  d.steps_run = rt.timing.steps_run;
  d.audible_frames = rt.audio.audible_frames.load();
  put_text(d.last_error, rt.log.last_error.text());
  std::string joined;
  for (std::size_t i = 0; i < rt.log.lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += rt.log.lines[i];
  }
  put_text(d.log_lines, joined);
  if (!rt.app) return;
  const mirn::app::App& app = *rt.app;
  d.screen_kind = app.screens.screens.empty()
                      ? 0
                      : static_cast<std::uint32_t>(app.screens.screens.back().kind());
  d.save_generation = app.save_generation.load();
  const mirn::session::Session* s = app.session.get();
  if (s == nullptr) return;
  put_text(d.script_name, s->script_name);
  d.pc = static_cast<std::uint32_t>(s->pc);
  d.text_skip = s->text_skip;
  put_text(d.background, s->scene.background_path);
  d.sprite_count = static_cast<std::uint32_t>(s->scene.sprites.size());
  put_text(d.music, s->audio->current_music().value_or(""));
  const std::string shown = s->shown_speaker.empty()
                                ? s->shown_line
                                : fmt::format("{}: {}", s->shown_speaker, s->shown_line);
  put_text(d.displayed_line, shown);
  d.session_steps = s->step_count;
  d.save_generation = mirn::base::sat_add(d.save_generation, s->save_generation.load());
  d.line_serial = s->line_serial;
  put_text(d.shown_speaker, s->shown_speaker);
  put_text(d.shown_line, s->shown_line);
}

}  // namespace

namespace mirn::plugin {

bool read_diagnostics(TLMIRNRuntime& rt, TLMIRNDiagnostics& out) {
  try {
    auto d = std::make_unique<TLMIRNDiagnostics>();
    std::memset(d.get(), 0, sizeof(TLMIRNDiagnostics));
    maybe_inject_fault(rt, "tlmirn_get_diagnostics");
    fill_diagnostics(rt, *d);
    std::memcpy(&out, d.get(), sizeof(TLMIRNDiagnostics));
    return true;
  } catch (...) {
    try {
      push_log_line(rt, LogLevel::Warning,
                    fmt::format("MIRN state read failed: {}", current_fault_message()));
    } catch (...) {
    }
    return false;
  }
}

}  // namespace mirn::plugin

extern "C" {

std::int32_t tlmirn_get_diagnostics(TLMIRNRuntime* runtime, TLMIRNDiagnostics* out) {
  if (out == nullptr) return -1;
  return locked(runtime, std::int32_t{-1}, [out](TLMIRNRuntime& rt) -> std::int32_t {
    return read_diagnostics(rt, *out) ? 0 : -1;
  });
}

}  // extern "C"
