// Fonts the host registers: fallback files before start, the custom font at any time; what the
// create call holds for the start (translation font folders, the prepared overlay); the
// text-layout copy and the text-layout flag.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "mirn/app/app.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/session/text_layout.hpp"
#include "mirn/session/translation.hpp"
#include "runtime_hold.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kFontPathRefused = "Font path must be non-empty and absolute.";
inline constexpr std::string_view kFontsAfterStart =
    "Fallback fonts must be registered before tlmirn_start.";
inline constexpr std::string_view kCustomFontRelative = "Custom font path must be absolute.";

// The error_code overload keeps a missing or unreadable path from throwing, which inside guarded
// would be contained as a fault of the runtime. Such a path simply reads as false.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
}

// Paths equal by components: repeated separators and "." parts do not matter.
fs::path comparable(const fs::path& path) {
  fs::path out;
  for (const fs::path& part : path) {
    // A trailing separator yields an empty last part, so "/a//b/./" and "/a/b" both come out as
    // "/a/b". Parts ".." stay and links are not resolved, so "/a/x/../f.ttf" still differs from
    // "/a/f.ttf".
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

}  // namespace

void add_translation_font_dir(TLMIRNRuntime* rt, const fs::path& dir) {
  guarded(rt, "add_translation_font_dir", 0, [&dir](TLMIRNRuntime& r) {
    // The same path equality as the App's and the session's records, so the three lists agree.
    const std::string folder = dir.string();
    bool known = false;
    for (const std::string& held : r.bridge.translation_font_dirs) {
      if (session::same_translation_font_dir(held, folder)) known = true;
    }
    // The folder is held even when an application already exists. Before the start this list is
    // the only record, and start_session replays it into the new application.
    if (!known) r.bridge.translation_font_dirs.push_back(folder);
    if (r.app) app::register_translation_font_dir(*r.app, folder);
    return 0;
  });
}

// Only stores the text; start_session is what loads it. The call goes through locked, so a failure
// in here does not mark the runtime as faulted.
void hold_prepared_overlay(TLMIRNRuntime* rt, std::string text) {
  locked(rt, 0, [&text](TLMIRNRuntime& r) {
    r.bridge.prepared_overlay = std::move(text);
    return 0;
  });
}

void set_text_layout_tracking(TLMIRNRuntime* rt, bool on) {
  locked(rt, 0, [on](TLMIRNRuntime& r) {
    r.bridge.text_layout_tracking = on;
    // Before the start there is no application to tell, and start_session copies the held flag
    // into it.
    if (r.app) r.app->text_layout_tracking = on;
    return 0;
  });
}

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" {

std::int32_t tlmirn_add_fallback_font(TLMIRNRuntime* runtime, const char* path) {
  return guarded(runtime, "tlmirn_add_fallback_font", std::int32_t{-1},
                 [path](TLMIRNRuntime& rt) -> std::int32_t {
                   // The null test comes first because every later test reads through the pointer.
                   // Malformed UTF-8 gets the same message as an empty or relative path.
                   if (path == nullptr || *path == '\0' || !mirn::base::is_valid_utf8(path) ||
                       path[0] != '/') {
                     set_last_error(rt, kFontPathRefused);
                     return -1;
                   }
                   // start_session reads the list once and sets this flag before anything in it
                   // can fail, so registration stays closed after a failed start too.
                   if (rt.started) {
                     set_last_error(rt, kFontsAfterStart);
                     return -1;
                   }
                   const std::string file(path);
                   if (!is_regular_file(file)) {
                     set_last_error(rt, fmt::format("Font file does not exist: {}", file));
                     return -1;
                   }
                   const fs::path key = comparable(fs::path(file));
                   for (const std::string& held : rt.bridge.fallback_font_files) {
                     // A font already held counts as success: the first spelling and its place in
                     // the order are kept.
                     if (comparable(fs::path(held)) == key) return 0;
                   }
                   rt.bridge.fallback_font_files.push_back(file);
                   return 0;
                 });
}

// A null, malformed UTF-8 or all-blank path is not an error: it leaves `chosen` empty, which
// clears the custom font and returns 0.
std::int32_t tlmirn_set_custom_font(TLMIRNRuntime* runtime, const char* path) {
  return guarded(runtime, "tlmirn_set_custom_font", std::int32_t{-1},
                 [path](TLMIRNRuntime& rt) -> std::int32_t {
                   std::optional<std::string> chosen;
                   if (path != nullptr && mirn::base::is_valid_utf8(path)) {
                     const std::string_view trimmed = mirn::base::trim_unicode_white_space(path);
                     if (!trimmed.empty()) chosen = std::string(trimmed);
                   }
                   if (chosen) {
                     // `chosen` is only set from non-empty text, so the first character exists.
                     if ((*chosen)[0] != '/') {
                       set_last_error(rt, kCustomFontRelative);
                       return -1;
                     }
                     if (!is_regular_file(*chosen)) {
                       set_last_error(rt,
                                      fmt::format("Custom font file does not exist: {}", *chosen));
                       return -1;
                     }
                   }
                   // Stored only after all checks pass, so a refused path leaves the earlier font
                   // in place. Before the start this is all that happens, and start_session
                   // applies the held path.
                   rt.bridge.custom_font_path = chosen;
                   if (rt.app) {
                     // An empty optional reaches the application as "no custom font", so clearing
                     // takes the same way as setting.
                     std::optional<fs::path> font;
                     if (chosen) font = fs::path(*chosen);
                     mirn::app::set_custom_font(*rt.app, std::move(font));
                     (void)mirn::app::app_update(*rt.app, mirn::session::InputState{}, local_now());
                     // Presents without comparing pixels, so the new font shows at once and does
                     // not wait for the next tick.
                     present_frame_always(rt);
                   }
                   return 0;
                 });
}

std::int32_t tlmirn_copy_text_layout(TLMIRNRuntime* runtime, std::uint64_t* out_revision, char* out,
                                     std::size_t cap) {
  return locked(runtime, std::int32_t{-1}, [=](TLMIRNRuntime& rt) -> std::int32_t {
    if (!rt.app) {
      if (out_revision != nullptr) *out_revision = 0;
      // Without an application the host gets revision 0 and an empty string. The cap test keeps a
      // zero-sized buffer from being written.
      if (out != nullptr && cap > 0) out[0] = '\0';
      return 0;
    }
    // Caught here because locked would return the same -1 but leave no trace of the failure in the
    // counter or the log.
    try {
      // The export has to run before the copy, which hands out the application's text_layout
      // record.
      mirn::app::export_text_layout(*rt.app);
      return mirn::session::copy_text_layout_json(rt.app->text_layout, out_revision, out, cap);
    } catch (...) {
      // A failed read is not a fault of the runtime: it is counted and logged only.
      rt.log.error_count = mirn::base::sat_add(rt.log.error_count, std::uint64_t{1});
      push_log_line(rt, LogLevel::Warning,
                    fmt::format("MIRN text layout read failed: {}", current_fault_message()));
      return -1;
    }
  });
}

}  // extern "C"
