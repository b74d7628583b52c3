/*
 * Turns ini entries into a Preferences struct and back, and saves the result to disk. Reading
 * starts from the defaults and overrides a field only when its key is present, forcing numbers
 * into the range of their setting. Saving goes the other way: it reads the ini at the target path,
 * sets the preference keys on a copy of it, and writes all entries out in one call. Both
 * directions share one table of debug level words.
 */
#include "mirn/vfs/preferences.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "mirn/vfs/atomic.hpp"
#include "mirn/vfs/paths.hpp"

namespace mirn::vfs {

namespace {

struct LevelWord {
  DebugLevel level;
  std::string_view word;
};

// Words must stay lower case, because parse_debug_level lowers its input before comparing.
constexpr std::array<LevelWord, 5> kLevelWords{{
    {DebugLevel::Message, "message"},
    {DebugLevel::Error, "error"},
    {DebugLevel::Warning, "warning"},
    {DebugLevel::Missing, "missing"},
    {DebugLevel::Verbose, "verbose"},
}};

// Clamps before narrowing: with a range of 0 to 127, 300 gives 127, where the cast alone would
// wrap it to 44.
std::uint8_t clamp_to_u8(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return static_cast<std::uint8_t>(std::clamp(v, lo, hi));
}

}  // namespace

std::string_view debug_level_word(DebugLevel level) {
  for (const LevelWord& lw : kLevelWords) {
    if (lw.level == level) return lw.word;
  }
  // A level outside the table gets the same fallback that parse_debug_level uses for an unknown
  // word.
  return "warning";
}

DebugLevel parse_debug_level(std::string_view text) {
  const std::string lower = ascii_lower(ini_trim(text));
  for (const LevelWord& lw : kLevelWords) {
    if (lower == lw.word) return lw.level;
  }
  return DebugLevel::Warning;
}

Preferences default_preferences() { return Preferences{}; }

Preferences preferences_from_ini(const IniFile& ini) {
  Preferences p = default_preferences();
  if (auto v = ini_get(ini, "skin")) p.skin = std::string(*v);
  if (auto v = ini_get(ini, "fontsize")) p.font_size = clamp_to_u8(ini_int(*v), 6, 24);
  if (auto v = ini_get(ini, "textspeed")) {
    const std::int32_t speed = ini_int(*v);
    // Zero and below select 255, while positive speeds stop at 127, so 200 in the ini gives 127
    // and not 255.
    p.text_speed = speed <= 0 ? 255 : clamp_to_u8(speed, 1, 127);
  }
  if (auto v = ini_get(ini, "soundvolume")) p.sound_volume = clamp_to_u8(ini_int(*v), 0, 127);
  if (auto v = ini_get(ini, "musicvolume")) p.music_volume = clamp_to_u8(ini_int(*v), 0, 127);
  if (auto v = ini_get(ini, "debuglevel")) p.debug_level = parse_debug_level(*v);
  if (auto v = ini_get(ini, "waitinputanim")) p.wait_input_anim = ini_int(*v) != 0;
  return p;
}

IniFile preferences_to_ini(const Preferences& preferences, const IniFile& existing) {
  IniFile ini = existing;
  // The text pane reads the speed byte as signed, so 128..255 (the fastest speed) is stored
  // as 0, which reads back as 255.
  const auto speed = static_cast<std::int8_t>(preferences.text_speed);
  ini_set(ini, "skin", preferences.skin);
  // Clamped again here, since the struct may hold a size that did not come through
  // preferences_from_ini.
  ini_set(ini, "fontsize", std::to_string(std::clamp<int>(preferences.font_size, 6, 24)));
  ini_set(ini, "textspeed", std::to_string(speed < 0 ? 0 : int{speed}));
  ini_set(ini, "soundvolume", std::to_string(std::min<int>(preferences.sound_volume, 127)));
  ini_set(ini, "musicvolume", std::to_string(std::min<int>(preferences.music_volume, 127)));
  ini_set(ini, "debuglevel", debug_level_word(preferences.debug_level));
  ini_set(ini, "waitinputanim", preferences.wait_input_anim ? "1" : "0");
  return ini;
}

std::expected<void, VfsError> write_ini_atomic(const std::filesystem::path& path,
                                               const Preferences& preferences,
                                               FlushQueue* flushes) {
  // When the read fails, the entries start empty and only the keys set by preferences_to_ini are
  // written.
  auto existing = read_text_file(path);
  const IniFile ini = preferences_to_ini(preferences, existing ? *existing : IniFile{});
  std::string text;
  for (const IniEntry& e : ini.entries) {
    text += e.key;
    text += '=';
    text += ini_escape(e.value);
    text += '\n';
  }
  return atomic_write_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                           flushes);
}

}  // namespace mirn::vfs
