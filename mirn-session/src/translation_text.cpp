/*
 * Turns raw text into the form used as a translation key and splits a line into speaker and
 * speech. normalize_translation_key unifies line ends and trims; split_speaker_line starts from
 * its result, tries a bracketed name first and then a name before a colon. A candidate name must
 * pass the length check, and before a colon it must also be free of sentence marks.
 */
#include "mirn/session/translation_text.hpp"

#include <cstddef>

#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"

namespace mirn::session {

namespace {

constexpr std::size_t kMaxSpeakerChars = 32;

// Counts code points, not bytes: twenty CJK characters take 60 bytes but count as 20, within the
// speaker limit.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(base::decode_utf8(s).second);
    ++n;
  }
  return n;
}

bool speaker_length_ok(std::string_view speaker) {
  return !speaker.empty() && char_count(speaker) <= kMaxSpeakerChars;
}

// Punctuation that marks the text before a colon as a sentence rather than a name.
bool is_sentence_mark(char32_t c) {
  switch (c) {
    case U'!':
    case U'"':
    case U',':
    case U'.':
    case U'?':
    // The ideographic comma and full stop, then the fullwidth exclamation and question marks.
    case U'\u3001':
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

bool has_sentence_mark(std::string_view s) {
  while (!s.empty()) {
    const auto [c, len] = base::decode_utf8(s);
    if (is_sentence_mark(c)) return true;
    s.remove_prefix(len);
  }
  return false;
}

constexpr std::string_view kOpenBracket = "\u3010";   // 【
constexpr std::string_view kCloseBracket = "\u3011";  // 】
constexpr std::string_view kFullwidthColon = "\uFF1A";

using base::trim_unicode_white_space;

}  // namespace

std::string normalize_translation_key(std::string_view text) {
  // Most texts hold no carriage return: they are only trimmed, without a copy in between.
  if (text.find('\r') == std::string_view::npos) {
    return std::string(trim_unicode_white_space(text));
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
    } else {
      out.push_back('\n');
      // Skips the line feed of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return std::string(trim_unicode_white_space(out));
}

std::pair<std::string, std::string> split_speaker_line(std::string_view line) {
  // Owns the bytes that the views below point into.
  const std::string normal = normalize_translation_key(line);
  const std::string_view s = normal;
  if (s.empty()) return {};

  // Brackets already mark the name, so sentence marks are allowed in it. If the name or the rest
  // does not qualify, the colon forms are still tried.
  if (s.starts_with(kOpenBracket)) {
    const std::size_t close = s.find(kCloseBracket, kOpenBracket.size());
    if (close != std::string_view::npos) {
      const std::string_view speaker =
          trim_unicode_white_space(s.substr(kOpenBracket.size(), close - kOpenBracket.size()));
      std::string_view rest = trim_unicode_white_space(s.substr(close + kCloseBracket.size()));
      if (rest.starts_with(kFullwidthColon)) {
        rest = trim_unicode_white_space(rest.substr(kFullwidthColon.size()));
      } else if (rest.starts_with(':')) {
        rest = trim_unicode_white_space(rest.substr(1));
      }
      if (speaker_length_ok(speaker) && !rest.empty()) {
        return {std::string(speaker), std::string(rest)};
      }
    }
  }

  // Colon plus space goes first: "12:30 Anna: hi" gives "12:30 Anna", where a bare colon would
  // give "12". Only the first occurrence of each separator is tried. "Wait, she said: go" fails on
  // its comma and comes back whole, with an empty speaker.
  for (const std::string_view separator :
       {std::string_view(": "), kFullwidthColon, std::string_view(":")}) {
    const std::size_t at = s.find(separator);
    if (at == std::string_view::npos) continue;
    const std::string_view speaker = trim_unicode_white_space(s.substr(0, at));
    const std::string_view text = trim_unicode_white_space(s.substr(at + separator.size()));
    if (speaker_length_ok(speaker) && !has_sentence_mark(speaker) && !text.empty()) {
      return {std::string(speaker), std::string(text)};
    }
  }
  return {std::string(), normal};
}

}  // namespace mirn::session
