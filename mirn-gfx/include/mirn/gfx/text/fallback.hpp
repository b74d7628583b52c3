// Per-character font fallback: which font draws each piece of a line, chosen among a custom
// font, translation fonts, host-given folders and files, and the device's system fonts by
// script and locale. Fonts found this way are loaded through one process-wide cache by (path,
// face): at most 16 fonts and a byte budget (16 MiB on a low-memory device, else 24 MiB),
// least recently used first out, never the font just loaded; failed loads are remembered too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirn::gfx {

class FallbackMemo;

struct FontFallbackConfig {
  std::vector<std::string> font_dirs;
  std::vector<std::string> font_files;
  std::optional<std::string> locale;
  std::optional<std::string> custom_font;
  std::optional<std::string> translation_font;
  // When set, searches with this config remember there which candidate paths are regular files
  // and which font each character went to, so a line typed out character by character asks the
  // file system once per path, not once per character. Copies share it; it forgets everything
  // when used with different fields or once the fallback fonts change (clear_fallback_font_cache).
  // Used by one thread at a time, like the font set that owns it.
  std::shared_ptr<FallbackMemo> memo;
};

// An empty memo for FontFallbackConfig::memo.
std::shared_ptr<FallbackMemo> make_fallback_memo();

class LoadedFont;

namespace detail {
class FontFace;
// The parsed face under a loaded font, for the library's shaping.
const FontFace& face_of(const LoadedFont& font);
}  // namespace detail

// A font file's bytes and the face used within it, parsed once (the same parsed-face layer as
// the registry's Font values): a coverage check never parses the file again, and queries are
// safe from several threads.
class LoadedFont {
 public:
  explicit LoadedFont(std::shared_ptr<const detail::FontFace> face);
  ~LoadedFont();
  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;

  std::span<const std::uint8_t> bytes() const;
  std::uint32_t face_index() const;
  // Whether the face's Unicode character maps map `c` (the rule of font_covers).
  bool covers(char32_t c) const;

  // Parses face `face_index` of `bytes`; nothing when it does not parse.
  static std::shared_ptr<const LoadedFont> parse(
      std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint32_t face_index);

 private:
  friend const detail::FontFace& detail::face_of(const LoadedFont& font);
  std::shared_ptr<const detail::FontFace> face_;
};

using LoadedFontRef = std::shared_ptr<const LoadedFont>;

struct FontRun {
  LoadedFontRef font;
  std::string text;
};

enum class FallbackScript : std::uint8_t {
  Arabic,
  Hebrew,
  Devanagari,
  Thai,
  Lao,
  Khmer,
  Myanmar,
  Bengali,
  Tamil,
  Telugu,
  Kannada,
  Malayalam,
  Gujarati,
  Gurmukhi,
  Oriya,
  Sinhala,
  Tibetan,
  Hangul,
  Cjk,
  Default,
};

// The name matched against system font file names ("arabic", ..., "cjk", "roboto").
std::string_view fallback_script_name(FallbackScript s);

FallbackScript classify_fallback_script(char32_t c);

struct FontCandidate {
  std::string_view file_name;
  std::uint32_t face_index;
  bool operator==(const FontCandidate&) const = default;
};

std::vector<FontCandidate> list_fallback_candidates(FallbackScript s,
                                                    std::optional<std::string_view> locale);

// Whether face `face_index` of `bytes` maps `c` through a Unicode character map to a glyph
// other than glyph 0.
bool font_covers(std::span<const std::uint8_t> bytes, std::uint32_t face_index, char32_t c);

// Files above this size are never read as fallback fonts.
inline constexpr std::uint64_t kMaxFallbackFontBytes = 64ull << 20;

// The font at (path, face) through the process-wide cache; nothing when the file is missing,
// unreadable, too large or does not parse (a failure is remembered while its entry lives).
LoadedFontRef load_system_font(const std::string& path, std::uint32_t face_index);

// Cuts a text into runs, each drawn with the first font that covers its characters.
std::vector<FontRun> split_font_runs(std::string_view text, const FontFallbackConfig& config);

// The device's font files in the three system folders, listed once per process.
const std::vector<std::string>& system_font_list();

// Empties the fallback cache (fonts still held elsewhere stay alive). Creates nothing.
void clear_fallback_font_cache();

}  // namespace mirn::gfx
