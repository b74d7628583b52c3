// The player's settings file config.ini: the Preferences record with its defaults, reading a
// parsed file into it (every value clamped, unusable ones defaulted) and writing it back while
// keeping the keys the engine does not know.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "mirn/vfs/error.hpp"
#include "mirn/vfs/ini.hpp"

namespace mirn::vfs {

class FlushQueue;

// The engine log's levels; config.ini stores the word.
enum class DebugLevel : std::uint8_t {
  Message = 0,
  Error = 2,
  Warning = 4,
  Missing = 8,
  Verbose = 16,
};

// "message", "error", "warning", "missing" or "verbose"; a value outside the five gives
// "warning".
std::string_view debug_level_word(DebugLevel level);

// The word, blanks trimmed and ASCII case ignored; anything else gives Warning.
DebugLevel parse_debug_level(std::string_view text);

struct Preferences {
  std::string skin = "default";
  std::uint8_t font_size = 12;      // 6..24
  std::uint8_t text_speed = 2;      // 1..127, or 255 for the fastest speed
  std::uint8_t sound_volume = 127;  // 0..127
  std::uint8_t music_volume = 64;   // 0..127
  DebugLevel debug_level = DebugLevel::Warning;
  bool wait_input_anim = true;

  bool operator==(const Preferences&) const = default;
};

Preferences default_preferences();

// Keys are matched exactly (case-sensitive); a missing key gives its default. Never fails.
Preferences preferences_from_ini(const IniFile& ini);

// A copy of `existing` with the seven keys set to their written forms: a key already present
// keeps its place, a missing one is appended (skin, fontsize, textspeed, soundvolume,
// musicvolume, debuglevel, waitinputanim). `existing` itself is not changed.
IniFile preferences_to_ini(const Preferences& preferences, const IniFile& existing = {});

// Writes `preferences` to the config.ini at `path`, keeping the other keys of the file there in
// their order (a file that cannot be read counts as empty). The file is rewritten whole as
// UTF-8 "key=value" lines with LF ends, atomically. Values are escaped as parse_ini unescapes
// them, so backslashes and line breaks read back unchanged and cannot start a new line; a value
// without backslash, LF, CR, TAB or form feed is written byte for byte. With `flushes` the
// flush to storage is left to the queue (see atomic_write_file).
[[nodiscard]] VfsResult<void> write_ini_atomic(const std::filesystem::path& path,
                                               const Preferences& preferences,
                                               FlushQueue* flushes = nullptr);

}  // namespace mirn::vfs
