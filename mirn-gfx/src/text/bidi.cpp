/*
 * Classifies characters for right-to-left text, puts a line into visual order and swaps Arabic
 * letters for their joined forms. Range tables feed the character tests, the tests feed
 * resolve_bidi_levels, and both reorder_bidi_runs and layout_bidi_line turn its levels into
 * display order through reverse_by_levels. The former returns runs whose text stays in logical
 * order, the latter a finished string with joining and mirroring applied. Levels are limited to 0,
 * 1 and 2. Joining has to come before reordering, because it reads a letter's neighbours in
 * logical order.
 */
#include "mirn/gfx/text/bidi.hpp"

#include <algorithm>

#include "code_points.hpp"
#include "mirn/base/utf8.hpp"

namespace mirn::gfx {

namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

// Finds the first range whose hi is at least c; c belongs to it only if lo is not above c. For
// 0x0041 in kDigits that range is 0x0660 to 0x0669, which starts too late, so the answer is false.
// An entry out of order would make lookups miss.
template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
  // Sorted, non-overlapping: binary search on the upper bounds.
  const Range* it = std::lower_bound(std::begin(ranges), std::end(ranges), c,
                                     [](const Range& r, char32_t v) { return r.hi < v; });
  return it != std::end(ranges) && it->lo <= c;
}

// is_mark skips the search outside 0x0300 to 0xFE2F and in the gap between 0x20FF and 0xFE20, so a
// range added there has no effect unless those bounds change too.
constexpr Range kMarks[] = {
    {0x0300, 0x036F}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x08D3, 0x0903}, {0x093A, 0x094F},
    {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0983}, {0x09BC, 0x09BC}, {0x09BE, 0x09CD},
    {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x0A01, 0x0A03}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A4D},
    {0x0A51, 0x0A51}, {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC},
    {0x0ABE, 0x0ACD}, {0x0AE2, 0x0AE3}, {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B4D},
    {0x0B55, 0x0B57}, {0x0B62, 0x0B63}, {0x0B82, 0x0B82}, {0x0BBE, 0x0BCD}, {0x0BD7, 0x0BD7},
    {0x0C00, 0x0C04}, {0x0C3C, 0x0C3C}, {0x0C3E, 0x0C4D}, {0x0C55, 0x0C56}, {0x0C62, 0x0C63},
    {0x0C81, 0x0C83}, {0x0CBC, 0x0CBC}, {0x0CBE, 0x0CCD}, {0x0CD5, 0x0CD6}, {0x0CE2, 0x0CE3},
    {0x0D00, 0x0D03}, {0x0D3B, 0x0D3C}, {0x0D3E, 0x0D4D}, {0x0D57, 0x0D57}, {0x0D62, 0x0D63},
    {0x0D81, 0x0D83}, {0x0DCA, 0x0DCA}, {0x0DCF, 0x0DDF}, {0x0DF2, 0x0DF3}, {0x0E31, 0x0E31},
    {0x0E33, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB3, 0x0EBC}, {0x0EC8, 0x0ECD},
    {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F71, 0x0F84},
    {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC}, {0x102B, 0x103E}, {0x1056, 0x1059}, {0x105E, 0x1060},
    {0x1062, 0x1064}, {0x1067, 0x106D}, {0x1071, 0x1074}, {0x1082, 0x108D}, {0x108F, 0x108F},
    {0x109A, 0x109D}, {0x17B4, 0x17D3}, {0x17DD, 0x17DD}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
};

// None of these is strong in either direction, even inside a listed block: 0x061C falls in
// kRtlRanges, but is_strong_rtl rejects it first.
constexpr Range kFormatControls[] = {
    {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x2060, 0x2064}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
};

// Digits run left to right in either kind of line, including those that lie inside the
// right-to-left blocks.
constexpr Range kDigits[] = {
    {0x0030, 0x0039},
    {0x0660, 0x0669},
    {0x06F0, 0x06F9},
    {0xFF10, 0xFF19},
};

// Broad blocks that also cover marks, digits and controls; is_strong_rtl filters those out before
// it searches here.
constexpr Range kRtlRanges[] = {
    {0x0590, 0x05FF}, {0x0606, 0x060B}, {0x060D, 0x066A},
    {0x066D, 0x08FF}, {0xFB1D, 0xFDFF}, {0xFE70, 0xFEFE},
};

// is_strong_ltr rejects code points above 0xFFFF before searching, so classify treats those as
// neutral.
constexpr Range kLtrRanges[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA},
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02AF}, {0x0370, 0x058F}, {0x0900, 0x13FF},
    {0x1780, 0x17FF}, {0x1E00, 0x1FFF}, {0x3040, 0x30FF}, {0x3400, 0x9FFF}, {0xAC00, 0xD7AF},
    {0xF900, 0xFAFF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFDC},
};

// These are strong left to right for levels but do not settle a paragraph's direction: ideographs
// followed by a Hebrew letter still make a right-to-left paragraph.
constexpr Range kParagraphNeutral[] = {
    {0x3040, 0x30FF},
    {0x3400, 0x9FFF},
    {0xF900, 0xFAFF},
    {0xFF66, 0xFF9F},
};

constexpr Range kComplexTrigger[] = {
    {0x0300, 0x036F}, {0x0590, 0x06FF}, {0x0750, 0x077F}, {0x0860, 0x109F},
    {0x1780, 0x17FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x1EA0, 0x1EF9},
    {0x20D0, 0x20FF}, {0xFB1D, 0xFDFF}, {0xFE20, 0xFE2F}, {0xFE70, 0xFEFE},
};

bool is_format_control(char32_t c) { return in_ranges(kFormatControls, c); }
bool is_bidi_digit(char32_t c) { return in_ranges(kDigits, c); }

// The controls strip_format_controls removes: the format controls less ZWNJ and ZWJ.
bool is_removed_control(char32_t c) { return is_format_control(c) && c != 0x200C && c != 0x200D; }

// R is strong right to left, D a digit, L strong left to right and N the rest. D and L have the
// same effect in resolve_bidi_levels.
enum class Cls : std::uint8_t { R, D, L, N };

// Marks come out as N here; resolve_bidi_levels then gives them the class of the character they
// follow.
Cls classify(char32_t c) {
  if (is_strong_rtl(c)) return Cls::R;
  if (is_bidi_digit(c)) return Cls::D;
  if (is_strong_ltr(c)) return Cls::L;
  return Cls::N;
}

}  // namespace

bool is_mark(char32_t c) {
  // Most text (Latin, CJK) lies outside the marks' span or in its wide gap.
  if (c < 0x0300 || (c > 0x20FF && c < 0xFE20) || c > 0xFE2F) return false;
  return in_ranges(kMarks, c);
}

bool is_strong_rtl(char32_t c) {
  // Outside the two areas of right-to-left letters nothing is.
  if (c < 0x0590 || (c > 0x08FF && c < 0xFB1D) || c > 0xFEFE) return false;
  if (is_mark(c) || is_format_control(c) || is_bidi_digit(c)) return false;
  if ((c >= 0x0600 && c <= 0x0605) || c == 0x060C || c == 0x066B || c == 0x066C) return false;
  return in_ranges(kRtlRanges, c);
}

bool is_strong_ltr(char32_t c) {
  if (c > 0xFFFF || is_mark(c) || is_format_control(c) || is_strong_rtl(c)) return false;
  return in_ranges(kLtrRanges, c);
}

bool is_rtl_paragraph(std::string_view text) {
  const auto cps = detail::code_points(text);
  if (std::none_of(cps.begin(), cps.end(), is_strong_rtl)) return false;
  // The first strong character outside kParagraphNeutral decides; digits, marks and punctuation
  // are passed over. The test above is a shortcut for text without right-to-left letters.
  for (char32_t c : cps) {
    if (is_strong_rtl(c)) return true;
    if (is_strong_ltr(c) && !in_ranges(kParagraphNeutral, c)) return false;
  }
  return false;
}

bool is_rtl_language(std::optional<std::string_view> code) {
  if (!code) return false;
  // Trim Unicode white space at both ends.
  const auto cps = detail::code_points(*code);
  auto is_ws = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  std::size_t a = 0, b = cps.size();
  while (a < b && is_ws(cps[a])) ++a;
  while (b > a && is_ws(cps[b - 1])) --b;
  // Takes the part before the first separator and lowers ASCII letters, so "AR_eg" and "ar-EG"
  // both become "ar". A code of nothing but white space leaves this empty and matches no language.
  std::string primary;
  for (std::size_t i = a; i < b && cps[i] != U'_' && cps[i] != U'-'; ++i) {
    char32_t c = cps[i];
    if (c >= U'A' && c <= U'Z') c += 32;
    base::append_utf8(primary, c);
  }
  // Here iw is the older code for Hebrew.
  for (const char* rtl : {"ar", "he", "iw", "fa", "ur", "ps", "yi"}) {
    if (primary == rtl) return true;
  }
  return false;
}

bool needs_complex_shaping(std::string_view text) {
  for (char32_t c : detail::code_points(text)) {
    if (c <= 0xFFFF && in_ranges(kComplexTrigger, c)) return true;
  }
  return false;
}

// ZWNJ and ZWJ are kept because layout_bidi_line strips before it joins, and join_arabic needs
// them to decide which letters connect.
std::string strip_format_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : detail::code_points(text)) {
    if (!is_removed_control(c)) base::append_utf8(out, c);
  }
  return out;
}

// Right-to-left positions get level 1; others get 0 in a left-to-right line and 2 in a
// right-to-left one. Classes R, N, D give 1, 0, 0 with base_rtl false and 1, 1, 2 with it true.
std::vector<std::uint8_t> resolve_bidi_levels(std::span<const char32_t> cps, bool base_rtl) {
  const std::size_t n = cps.size();
  std::vector<Cls> cls(n);
  for (std::size_t i = 0; i < n; ++i) cls[i] = classify(cps[i]);
  // Going forward lets a chain of marks take the class of the character in front of it. A mark at
  // position 0 has nothing to follow and stays neutral.
  for (std::size_t i = 1; i < n; ++i) {
    if (is_mark(cps[i])) cls[i] = cls[i - 1];
  }
  // Nearest non-neutral class on each side of every position: linear in the text length.
  // 0 = none (the edge), 1 = right to left, 2 = left to right.
  std::vector<std::uint8_t> before(n), after(n);
  std::uint8_t last = 0;
  for (std::size_t i = 0; i < n; ++i) {
    before[i] = last;
    if (cls[i] != Cls::N) last = cls[i] == Cls::R ? 1 : 2;
  }
  last = 0;
  for (std::size_t i = n; i-- > 0;) {
    after[i] = last;
    if (cls[i] != Cls::N) last = cls[i] == Cls::R ? 1 : 2;
  }
  const std::uint8_t base = base_rtl ? 1 : 2;
  std::vector<std::uint8_t> levels(n);
  for (std::size_t i = 0; i < n; ++i) {
    bool rtl;
    if (cls[i] == Cls::N) {
      // A neutral takes the direction its two sides agree on, otherwise the base direction. At
      // either end of the text the base stands in for the missing side.
      const std::uint8_t b = before[i] ? before[i] : base;
      const std::uint8_t a = after[i] ? after[i] : base;
      rtl = (a == b ? a : base) == 1;
    } else {
      rtl = cls[i] == Cls::R;
    }
    // Left-to-right text in a right-to-left line needs 2 rather than 0: it is reversed once by
    // itself and once with the line, which restores its reading order.
    levels[i] = rtl ? 1 : (base_rtl ? 2 : 0);
  }
  return levels;
}

namespace {

// Reverses every maximal sequence of items at level >= k, for k from the highest level to 1.
template <typename T, typename LevelOf>
void reverse_by_levels(std::vector<T>& items, LevelOf level_of) {
  std::uint8_t top = 0;
  for (const T& t : items) top = std::max(top, level_of(t));
  // Items A B c d E at levels 1 1 2 2 1 become A B d c E after k = 2 and E c d B A after k = 1.
  // Levels are read again in each pass, so an item's level must move with it. With top 0 nothing
  // moves.
  for (int k = top; k >= 1; --k) {
    std::size_t i = 0;
    while (i < items.size()) {
      if (level_of(items[i]) < k) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < items.size() && level_of(items[j]) >= k) ++j;
      std::reverse(items.begin() + static_cast<std::ptrdiff_t>(i),
                   items.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
}

}  // namespace

std::vector<BidiRun> reorder_bidi_runs(std::string_view text, bool base_rtl) {
  const auto cps = detail::code_points(text);
  if (cps.empty()) return {};
  // Nothing needs reordering, so the original text is returned as a single run.
  if (!base_rtl && std::none_of(cps.begin(), cps.end(), is_strong_rtl)) {
    return {BidiRun{std::string(text), false}};
  }
  const auto levels = resolve_bidi_levels(cps, base_rtl);
  struct LRun {
    std::size_t start, end;
    std::uint8_t level;
  };
  std::vector<LRun> runs;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // Neighbours of equal level share a run; start and end index cps, with end exclusive. Levels 1
    // 1 2 2 1 give the runs 0-2, 2-4 and 4-5, which are then reordered as whole runs.
    if (runs.empty() || runs.back().level != levels[i]) {
      runs.push_back({i, i + 1, levels[i]});
    } else {
      runs.back().end = i + 1;
    }
  }
  reverse_by_levels(runs, [](const LRun& r) { return r.level; });
  std::vector<BidiRun> out;
  out.reserve(runs.size());
  for (const LRun& r : runs) {
    BidiRun b;
    // The characters keep their logical order within the run, so whoever draws it must go by rtl
    // for the direction.
    for (std::size_t i = r.start; i < r.end; ++i) base::append_utf8(b.text, cps[i]);
    b.rtl = (r.level & 1) != 0;
    out.push_back(std::move(b));
  }
  return out;
}

// ---- Arabic joining -------------------------------------------------------------------------

namespace {

// A zero initial form also means the letter does not connect to the one after it, which
// joins_previous relies on. The isolated and final forms are nonzero in each entry, so they are
// used without a test.
struct FormsEntry {
  char32_t letter;
  char32_t isolated, final_form, initial, medial;  // 0: none
};

// Must stay sorted by letter, since find_forms searches it by halves. 0x0640 maps to itself in
// each form: its shape does not change, but its neighbours can join to it from both sides.
constexpr FormsEntry kForms[] = {
    {0x0621, 0xFE80, 0xFE80, 0, 0},           {0x0622, 0xFE81, 0xFE82, 0, 0},
    {0x0623, 0xFE83, 0xFE84, 0, 0},           {0x0624, 0xFE85, 0xFE86, 0, 0},
    {0x0625, 0xFE87, 0xFE88, 0, 0},           {0x0626, 0xFE89, 0xFE8A, 0xFE8B, 0xFE8C},
    {0x0627, 0xFE8D, 0xFE8E, 0, 0},           {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92},
    {0x0629, 0xFE93, 0xFE94, 0, 0},           {0x062A, 0xFE95, 0xFE96, 0xFE97, 0xFE98},
    {0x062B, 0xFE99, 0xFE9A, 0xFE9B, 0xFE9C}, {0x062C, 0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0},
    {0x062D, 0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4}, {0x062E, 0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8},
    {0x062F, 0xFEA9, 0xFEAA, 0, 0},           {0x0630, 0xFEAB, 0xFEAC, 0, 0},
    {0x0631, 0xFEAD, 0xFEAE, 0, 0},           {0x0632, 0xFEAF, 0xFEB0, 0, 0},
    {0x0633, 0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4}, {0x0634, 0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8},
    {0x0635, 0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC}, {0x0636, 0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0},
    {0x0637, 0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4}, {0x0638, 0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8},
    {0x0639, 0xFEC9, 0xFECA, 0xFECB, 0xFECC}, {0x063A, 0xFECD, 0xFECE, 0xFECF, 0xFED0},
    {0x0640, 0x0640, 0x0640, 0x0640, 0x0640}, {0x0641, 0xFED1, 0xFED2, 0xFED3, 0xFED4},
    {0x0642, 0xFED5, 0xFED6, 0xFED7, 0xFED8}, {0x0643, 0xFED9, 0xFEDA, 0xFEDB, 0xFEDC},
    {0x0644, 0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}, {0x0645, 0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4},
    {0x0646, 0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8}, {0x0647, 0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC},
    {0x0648, 0xFEED, 0xFEEE, 0, 0},           {0x0649, 0xFEEF, 0xFEF0, 0, 0},
    {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4}, {0x067E, 0xFB56, 0xFB57, 0xFB58, 0xFB59},
    {0x0686, 0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D}, {0x0698, 0xFB8A, 0xFB8B, 0, 0},
    {0x06A9, 0xFB8E, 0xFB8F, 0xFB90, 0xFB91}, {0x06AF, 0xFB92, 0xFB93, 0xFB94, 0xFB95},
    {0x06CC, 0xFBFC, 0xFBFD, 0xFBFE, 0xFBFF},
};

// Returns null for a character without joining forms. The presentation forms themselves have no
// entry, so letters that were joined earlier pass through a second joining unchanged.
const FormsEntry* find_forms(char32_t c) {
  const FormsEntry* it =
      std::lower_bound(std::begin(kForms), std::end(kForms), c,
                       [](const FormsEntry& e, char32_t v) { return e.letter < v; });
  return (it != std::end(kForms) && it->letter == c) ? it : nullptr;
}

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

// Whether the letter at i joins toward the previous letter.
bool joins_previous(const std::vector<char32_t>& c, std::size_t i) {
  // Walks back over marks to the nearest other character. 0x0628 has an initial form, so a letter
  // after it joins; 0x0627 has none, so a letter after it does not. The start of the text joins
  // nothing.
  std::size_t k = i;
  while (k > 0) {
    --k;
    if (is_mark(c[k])) continue;
    if (c[k] == kZwj) return true;
    if (c[k] == kZwnj) return false;
    const FormsEntry* e = find_forms(c[k]);
    return e && e->initial != 0;
  }
  return false;
}

// Whether the letter at i joins toward the next letter's side.
bool joins_next(const std::vector<char32_t>& c, std::size_t i) {
  // Looks only at the neighbour. Whether the letter at i can itself connect forward is settled in
  // join_arabic, which tests its medial or initial form for 0.
  for (std::size_t k = i + 1; k < c.size(); ++k) {
    if (is_mark(c[k])) continue;
    if (c[k] == kZwj) return true;
    return find_forms(c[k]) != nullptr;  // ZWNJ and other characters have no entry
  }
  return false;
}

char32_t mirror(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kPairs[] = {
      {'(', ')'},       {'<', '>'},       {'[', ']'},       {'{', '}'},       {0x00AB, 0x00BB},
      {0x2039, 0x203A}, {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D}, {0x300E, 0x300F},
      {0x3014, 0x3015}, {0xFF08, 0xFF09}, {0xFF3B, 0xFF3D}, {0xFF5B, 0xFF5D},
  };
  // Each pair is matched in both directions, so one entry serves the opening and the closing sign.
  for (const auto& [a, b] : kPairs) {
    if (c == a) return b;
    if (c == b) return a;
  }
  return c;
}

}  // namespace

std::optional<ArabicForms> lookup_arabic_forms(char32_t c) {
  const FormsEntry* e = find_forms(c);
  if (!e) return std::nullopt;
  ArabicForms f;
  f.isolated = e->isolated;
  f.final_form = e->final_form;
  // A zero in the table leaves the field at its default instead of passing 0 on as a character.
  if (e->initial) f.initial = e->initial;
  if (e->medial) f.medial = e->medial;
  return f;
}

std::string join_arabic(std::string_view text) {
  const auto c = detail::code_points(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < c.size()) {
    const char32_t ch = c[i];
    // Joiners are left out of the output, but c still holds them, so joins_previous and joins_next
    // see their effect on the letters around them.
    if (ch == kZwnj || ch == kZwj) {
      ++i;
      continue;
    }
    // Lam followed by one of four alefs becomes a single ligature. Marks in between are stepped
    // over and written after the ligature. A ZWNJ is not a mark, so it ends the search and keeps
    // the two letters apart.
    if (ch == 0x0644 && i + 1 < c.size()) {
      std::size_t k = i + 1;
      while (k < c.size() && is_mark(c[k]) && c[k] != kZwnj && c[k] != kZwj) ++k;
      if (k < c.size()) {
        char32_t lig = 0;
        switch (c[k]) {
          case 0x0622:
            lig = 0xFEF5;
            break;
          case 0x0623:
            lig = 0xFEF7;
            break;
          case 0x0625:
            lig = 0xFEF9;
            break;
          case 0x0627:
            lig = 0xFEFB;
            break;
          default:
            break;
        }
        if (lig != 0) {
          // The final form directly follows the isolated one: 0xFEFB becomes 0xFEFC.
          if (joins_previous(c, i)) ++lig;
          base::append_utf8(out, lig);
          for (std::size_t m = i + 1; m < k; ++m) base::append_utf8(out, c[m]);
          // Resumes behind the alef, which the ligature has consumed. A letter after it still
          // finds that alef in c and, as alefs have no initial form, does not join to it.
          i = k + 1;
          continue;
        }
      }
    }
    const FormsEntry* e = find_forms(ch);
    if (!e) {
      base::append_utf8(out, ch);
      ++i;
      continue;
    }
    const bool prev = joins_previous(c, i);
    const bool next = joins_next(c, i);
    char32_t form;
    // For 0x0628 0x0627 0x0628, the first letter has only a next neighbour and becomes 0xFE91. The
    // alef joins back but has no medial form, so it becomes 0xFE8E. The last finds no initial form
    // before it and becomes 0xFE8F.
    if (prev) {
      form = (next && e->medial) ? e->medial : e->final_form;
    } else {
      form = (next && e->initial) ? e->initial : e->isolated;
    }
    base::append_utf8(out, form);
    ++i;
  }
  return out;
}

std::string layout_bidi_line(std::string_view text, bool base_rtl) {
  std::string s = strip_format_controls(text);
  // A left-to-right line without right-to-left letters is returned stripped but otherwise
  // unchanged, with no joining or mirroring.
  if (!base_rtl) {
    const auto cps = detail::code_points(s);
    if (std::none_of(cps.begin(), cps.end(), is_strong_rtl)) return s;
  }
  const auto cps = detail::code_points(join_arabic(s));
  if (cps.empty()) return {};
  const auto levels = resolve_bidi_levels(cps, base_rtl);
  // A character and the marks behind it move as one unit; reversing single code points would put
  // the marks in front of their base. A mark shares its base's level, so one level serves the
  // cluster.
  struct Cluster {
    std::uint8_t level;
    std::vector<char32_t> cps;
  };
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    // Reversal makes a bracket face the wrong way, so at odd levels it is swapped for its partner:
    // an opening parenthesis becomes a closing one.
    const char32_t c = (levels[i] & 1) ? mirror(cps[i]) : cps[i];
    // A mark at the very start has no cluster to join and opens its own; calling back() on the
    // empty vector would be undefined.
    if (i > 0 && is_mark(cps[i])) {
      clusters.back().cps.push_back(c);
    } else {
      clusters.push_back({levels[i], {c}});
    }
  }
  reverse_by_levels(clusters, [](const Cluster& c) { return c.level; });
  std::string out;
  out.reserve(s.size());
  for (const Cluster& cl : clusters) {
    for (char32_t c : cl.cps) base::append_utf8(out, c);
  }
  return out;
}

}  // namespace mirn::gfx
