/*
 * Finds the translated text for a source string in the four maps of TranslationState, two loaded
 * tables and two sets of answers. Both lookups give nothing while overlay_shown is false or all
 * four maps are empty, and try the text as given before its trimmed or normalized form. They
 * differ in precedence: lookup_translation searches the string maps first,
 * lookup_translation_normalized the line maps. In either, answers come before the table of the
 * same kind. The remaining functions prepare or copy the state, read the mode word and compare
 * font folders.
 */
#include "mirn/session/translation.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"
#include "translation_internal.hpp"

namespace mirn::session {

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Must be sorted by first and free of overlaps, because is_alphabetic searches it by halves and
// tests a single range.
constexpr CodeRange kAlphabeticRanges[] = {
#include "generated/alphabetic_ranges.inc"
};

bool is_alphabetic(char32_t c) {
  // ASCII needs no table: setting bit 0x20 turns 'A' (0x41) into 'a' (0x61), while '@' (0x40)
  // becomes 0x60, just below 'a'.
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  const auto* end = std::end(kAlphabeticRanges);
  // Finds the first range that starts after c, so the one before it is the sole candidate; at the
  // beginning there is none.
  const auto* it = std::upper_bound(std::begin(kAlphabeticRanges), end, c,
                                    [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(kAlphabeticRanges) && c <= std::prev(it)->last;
}

// At most one entry per two buckets on average: 100 entries need at least 200 buckets.
constexpr float kTranslationMapLoad = 0.5f;

constexpr std::string_view kOpenBracket = "\u3010";   // 【
constexpr std::string_view kCloseBracket = "\u3011";  // 】

using base::trim_unicode_white_space;

// The exact lookup's order: string translations first.
std::optional<std::string> find_exact(const TranslationState& s, std::string_view key) {
  for (const TranslationMap* map :
       {&s.string_answers, &s.strings_table, &s.line_answers, &s.dialogue_table}) {
    if (const std::string* hit = detail::find_in(*map, key)) return *hit;
  }
  return std::nullopt;
}

bool all_maps_empty(const TranslationState& s) {
  return s.dialogue_table.empty() && s.strings_table.empty() && s.line_answers.empty() &&
         s.string_answers.empty();
}

// A path's components: empty ones (repeated and trailing separators) and "." after the first
// are not components, so "a/b", "a/b/", "a//b" and "a/./b" are one path; a leading "/" is.
std::vector<std::string_view> path_components(std::string_view path) {
  // "/a//./b/" gives "/", "a", "b". A leading "." is kept, so "./a" differs from "a", and ".." is
  // not resolved. The parts view the argument and must not outlive it.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

namespace detail {

// The result points into the map and is good only while that entry stays, so the lookups copy it
// out at once.
const std::string* find_in(const TranslationMap& map, std::string_view key) {
  if (map.empty()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace detail

TranslationState new_translation_state() {
  TranslationState s;
  // Lookups run for every visible line on every redraw and mostly miss: sparser buckets end
  // more of them at an empty bucket, without walking a chain.
  for (TranslationMap* map :
       {&s.dialogue_table, &s.strings_table, &s.line_answers, &s.string_answers}) {
    map->max_load_factor(kTranslationMapLoad);
  }
  return s;
}

// The copy keeps the maps, mode and fonts, so lookups in it answer as in the source, but it
// carries no request in progress and no shown line.
TranslationState snapshot_translation_state(const TranslationState& state) {
  TranslationState copy = state;
  copy.pending_unit.reset();
  copy.pending_options.reset();
  copy.pending_batch.reset();
  copy.batch_queue.clear();
  copy.requested.clear();
  copy.current_line.reset();
  copy.current_speaker.reset();
  copy.current_choice.reset();
  copy.upcoming_lines.clear();
  copy.request_json.clear();
  return copy;
}

// Only ASCII letters are folded. " Bilingual " gives Compare; an empty or unknown word gives
// Translated.
TranslationMode parse_translation_mode(std::string_view word) {
  const std::string_view trimmed = trim_unicode_white_space(word);
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "original") return TranslationMode::Original;
  if (lower == "compare" || lower == "bilingual") return TranslationMode::Compare;
  return TranslationMode::Translated;
}

std::optional<std::string> lookup_translation(const TranslationState& state,
                                              std::string_view text) {
  if (!state.overlay_shown || all_maps_empty(state)) return std::nullopt;
  if (auto hit = find_exact(state, text)) return hit;

  const std::string_view trimmed = trim_unicode_white_space(text);
  // Trimming only shortens the view, so equal sizes mean the same text, which has already missed.
  if (trimmed.size() != text.size()) {
    if (trimmed.empty()) return std::nullopt;
    if (auto hit = find_exact(state, trimmed)) return hit;
  }
  // A speaker label in lenticular brackets is looked up by the name inside.
  if (trimmed.size() >= kOpenBracket.size() + kCloseBracket.size() &&
      trimmed.starts_with(kOpenBracket) && trimmed.ends_with(kCloseBracket)) {
    // In UTF-8 each bracket takes three bytes: for "【Ann】", nine bytes, this is substr(3, 3). The
    // size test above keeps the subtraction from wrapping.
    const std::string_view inner = trim_unicode_white_space(trimmed.substr(
        kOpenBracket.size(), trimmed.size() - kOpenBracket.size() - kCloseBracket.size()));
    if (!inner.empty()) return find_exact(state, inner);
  }
  return std::nullopt;
}

std::optional<std::string> lookup_translation_normalized(const TranslationState& state,
                                                         std::string_view text) {
  if (!state.overlay_shown || all_maps_empty(state)) return std::nullopt;

  // Without a carriage return the normal form is the trimmed text itself: no new string.
  std::string normal;
  // May view normal, which is therefore declared outside the branch that fills it.
  std::string_view key;
  if (text.find('\r') == std::string_view::npos) {
    key = trim_unicode_white_space(text);
  } else {
    normal = normalize_translation_key(text);
    key = normal;
  }
  const bool key_differs = key != text;
  const auto both = [&](const TranslationMap& map) -> const std::string* {
    if (const std::string* hit = detail::find_in(map, text)) return hit;
    return key_differs ? detail::find_in(map, key) : nullptr;
  };

  if (const std::string* hit = both(state.line_answers)) return *hit;
  if (const std::string* hit = both(state.dialogue_table)) return *hit;
  const std::string_view trimmed = trim_unicode_white_space(text);
  // Reached only for text with a carriage return, as otherwise key is already the trimmed text. It
  // stands before the string maps so that line translations keep precedence.
  if (trimmed.size() != text.size() && trimmed != key) {
    if (const std::string* hit = detail::find_in(state.line_answers, trimmed)) return *hit;
    if (const std::string* hit = detail::find_in(state.dialogue_table, trimmed)) return *hit;
  }
  if (const std::string* hit = both(state.string_answers)) return *hit;
  if (const std::string* hit = both(state.strings_table)) return *hit;
  return std::nullopt;
}

bool same_translation_font_dir(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

void push_translation_font_dir(TranslationState& state, std::string folder) {
  auto& dirs = state.fonts.font_dirs;
  // The first spelling of a folder stays: after "a/b", "a/b/" adds nothing and the order is
  // unchanged.
  const bool listed = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& d) {
    return same_translation_font_dir(d, folder);
  });
  if (!listed) dirs.push_back(std::move(folder));
}

// Accepts null. Stored answers do not count here: with enabled false, only a non-empty table keeps
// the overlay in force.
bool translation_overlay_in_force(const TranslationState* state) {
  return state != nullptr && state->overlay_shown &&
         (state->enabled || !state->dialogue_table.empty() || !state->strings_table.empty());
}

// Stops at the first letter. The loop relies on decode_utf8 reporting a length of at least one for
// non-empty text.
bool has_letters(std::string_view text) {
  while (!text.empty()) {
    const auto [c, len] = base::decode_utf8(text);
    if (is_alphabetic(c)) return true;
    text.remove_prefix(len);
  }
  return false;
}

}  // namespace mirn::session
