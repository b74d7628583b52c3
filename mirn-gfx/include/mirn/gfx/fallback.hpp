// Per-character font fallback: which font draws each piece of a line, chosen among a custom
// font, translation fonts, host-given folders and files, and the device's system fonts by
// script and locale. Fonts found this way are loaded through one process-wide bounded cache.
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

struct FontFallbackConfig {
  std::vector<std::string> font_dirs;
  std::vector<std::string> font_files;
  std::optional<std::string> locale;
  std::optional<std::string> custom_font;
  std::optional<std::string> translation_font;
};

// A font file's bytes and the face used within it. The parsed face is kept with it, so a
// coverage check never parses the file again; queries are safe from several threads.
class LoadedFont {
 public:
  struct Face;  // the parsed face (fallback.cpp and the shaping code)
  LoadedFont(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint32_t face_index,
             std::unique_ptr<Face> face);
  ~LoadedFont();
  LoadedFont(const LoadedFont&) = delete;
  LoadedFont& operator=(const LoadedFont&) = delete;

  const std::vector<std::uint8_t>& bytes() const { return *bytes_; }
  std::uint32_t face_index() const { return face_index_; }
  bool covers(char32_t c) const;
  Face& face() const { return *face_; }

  // Parses face `face_index` of `bytes`; nothing when it does not parse.
  static std::shared_ptr<const LoadedFont> parse(
      std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::uint32_t face_index);

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::uint32_t face_index_;
  std::unique_ptr<Face> face_;
};

using LoadedFontRef = std::shared_ptr<const LoadedFont>;

struct FontRun {
  LoadedFontRef font;
  std::string text;
};

enum class FallbackScript : std::uint8_t {
  Arabic, Hebrew, Devanagari, Thai, Lao, Khmer, Myanmar, Bengali, Tamil, Telugu,
  Kannada, Malayalam, Gujarati, Gurmukhi, Oriya, Sinhala, Tibetan, Hangul, Cjk, Default,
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

void clear_fallback_font_cache();

struct FallbackCacheStats {
  std::size_t entries = 0;
  std::uint64_t current_bytes = 0;
  std::uint64_t byte_budget = 0;
};
std::optional<FallbackCacheStats> fallback_cache_stats();

// Tests only: the folder under which "/system/fonts" and the others are found ("/" on a
// device). Setting it forgets the font list and the cache, which are then made anew.
void set_system_font_root(std::string root);

}  // namespace mirn::gfx
