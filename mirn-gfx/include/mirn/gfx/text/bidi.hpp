// The engine's own small bidirectional layer: fixed character classes, paragraph direction,
// simplified embedding levels, visual runs, and removal of invisible format controls; plus the
// Arabic joining fallback used when a line cannot be shaped. Not the full Unicode algorithms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::gfx {

bool is_mark(char32_t c);
bool is_strong_rtl(char32_t c);
bool is_strong_ltr(char32_t c);

// True when the first decisive character of a text holding right-to-left letters is one.
bool is_rtl_paragraph(std::string_view text);
bool is_rtl_language(std::optional<std::string_view> code);
bool needs_complex_shaping(std::string_view text);

// Drops the invisible format controls (soft hyphen, marks, embeddings, isolates, BOM); keeps
// ZWJ and ZWNJ, which joining and shaping read.
std::string strip_format_controls(std::string_view text);

// One level (0, 1 or 2) per code point; odd levels read right to left.
std::vector<std::uint8_t> resolve_bidi_levels(std::span<const char32_t> cps, bool base_rtl);

struct BidiRun {
  std::string text;  // logical order, never reversed
  bool rtl = false;
  bool operator==(const BidiRun&) const = default;
};

// Visual runs, left to right, of a text already stripped of format controls.
std::vector<BidiRun> reorder_bidi_runs(std::string_view text, bool base_rtl);

// ---- Arabic joining fallback

struct ArabicForms {
  char32_t isolated = 0;
  char32_t final_form = 0;
  std::optional<char32_t> initial;
  std::optional<char32_t> medial;
};

std::optional<ArabicForms> lookup_arabic_forms(char32_t c);

// Letters replaced by their contextual presentation forms and lam-alef ligatures; ZWJ and ZWNJ
// removed.
std::string join_arabic(std::string_view text);

// The line in visual order, left to right: joined, reordered by levels, brackets mirrored at
// odd levels, combining marks kept after their base.
std::string layout_bidi_line(std::string_view text, bool base_rtl);

}  // namespace mirn::gfx
