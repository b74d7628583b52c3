// Lexical routines of the script language.
#include "mirn/script/tokens.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "lexical.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/unicode_space.hpp"

namespace mirn::script {

using detail::is_ascii_space;
using detail::is_digit;

std::string_view trim_ascii(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_ascii_space(text[b])) ++b;
  while (e > b && is_ascii_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

namespace {

// Index of the first byte of `s` at or after `from` that is in `delims`, or npos.
std::size_t find_delim(std::string_view s, std::size_t from, std::string_view delims) {
  if (from >= s.size() || delims.empty()) return std::string_view::npos;
  if (delims.size() == 1) {
    const void* p = std::memchr(s.data() + from, delims[0], s.size() - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s.data())
             : std::string_view::npos;
  }
  if (delims.size() > 3) {
    for (std::size_t i = from; i < s.size(); ++i) {
      if (delims.find(s[i]) != std::string_view::npos) return i;
    }
    return std::string_view::npos;
  }
  const char d0 = delims[0];
  const char d1 = delims.size() > 1 ? delims[1] : d0;
  const char d2 = delims.size() > 2 ? delims[2] : d0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (c == d0 || c == d1 || c == d2) return i;
  }
  return std::string_view::npos;
}

bool is_delim(char c, std::string_view delims) {
  for (char d : delims) {
    if (c == d) return true;
  }
  return false;
}

bool is_arg_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::optional<std::string_view> split_token(std::string_view& cursor, std::string_view delims) {
  std::size_t b = 0;
  while (b < cursor.size() && is_delim(cursor[b], delims)) ++b;
  if (b == cursor.size()) {
    cursor = {};
    return std::nullopt;
  }
  const std::size_t e = find_delim(cursor, b, delims);
  if (e == std::string_view::npos) {
    const std::string_view token = cursor.substr(b);
    cursor = {};
    return token;
  }
  const std::string_view token = cursor.substr(b, e - b);
  cursor.remove_prefix(e + 1);
  return token;
}

namespace detail {

bool next_argument_view(std::string_view& cursor, std::string_view& out) {
  std::size_t b = 0;
  while (b < cursor.size() && is_arg_blank(cursor[b])) ++b;
  if (b == cursor.size()) {
    cursor = {};
    return false;
  }
  const char q = cursor[b];
  if (q == '"' || q == '\'') {
    const std::size_t close = cursor.find(q, b + 1);
    if (close != std::string_view::npos) {
      out = cursor.substr(b + 1, close - b - 1);
      cursor.remove_prefix(close + 1);
      return true;
    }
  }
  std::size_t e = b;
  while (e < cursor.size()) {
    const char c = cursor[e];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
    ++e;
  }
  out = cursor.substr(b, e - b);
  cursor.remove_prefix(e);
  return true;
}

}  // namespace detail

std::optional<std::string> next_argument(std::string_view& cursor) {
  std::string_view arg;
  if (!detail::next_argument_view(cursor, arg)) return std::nullopt;
  return std::string(arg);
}

std::optional<std::int32_t> next_int_token(std::string_view& cursor) {
  const auto token = split_token(cursor, kTokenSet);
  if (!token) return std::nullopt;
  return parse_int_saturating(*token);
}

std::int32_t parse_int_saturating(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !is_digit(text[i])) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t magnitude = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const int d = text[i] - '0';
    magnitude = magnitude > (kMax - d) / 10 ? kMax : magnitude * 10 + d;
  }
  return base::clamp_i32(negative ? -magnitude : magnitude);
}

namespace {

// Checks the decimal floating-point grammar (sign, digits with an optional point and at least
// one digit, optional exponent with digits) over the whole text. `leading_power` receives the
// power of ten of the first significant mantissa digit plus the exponent (saturated), which
// tells a too-large value from a too-small one when the conversion leaves the double range.
bool check_decimal(std::string_view s, std::int64_t& leading_power) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0;
  std::int64_t int_significant = 0;
  bool seen_nonzero = false;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    ++int_digits;
    if (seen_nonzero || s[i] != '0') {
      seen_nonzero = true;
      ++int_significant;
    }
  }
  std::size_t frac_digits = 0;
  std::int64_t frac_zeros = 0;
  bool frac_nonzero = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      ++frac_digits;
      if (!frac_nonzero) {
        if (s[i] == '0') {
          ++frac_zeros;
        } else {
          frac_nonzero = true;
        }
      }
    }
  }
  if (int_digits + frac_digits == 0) return false;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !is_digit(s[i])) return false;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (neg) exponent = -exponent;
  }
  if (i != s.size()) return false;
  const std::int64_t mantissa_power = seen_nonzero ? int_significant - 1 : -frac_zeros - 1;
  leading_power = mantissa_power + exponent;
  return true;
}

}  // namespace

std::optional<std::uint32_t> is_seconds_value(std::string_view text) {
  text = trim_ascii(text);
  if (text.empty()) return std::nullopt;
  if (text.back() != 's' && text.back() != 'S') return std::nullopt;
  std::string_view number = base::trim_unicode_white_space(text.substr(0, text.size() - 1));
  std::int64_t leading_power = 0;
  if (!check_decimal(number, leading_power)) return std::nullopt;
  const bool negative = number.front() == '-';
  if (number.front() == '+' || number.front() == '-') number.remove_prefix(1);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  constexpr double kMaxFrames = 4294967295.0;
  if (ec == std::errc::result_out_of_range) {
    seconds = leading_power >= 0 ? kMaxFrames : 0.0;  // huge or vanishingly small
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return std::nullopt;
  }
  if (negative) return 0u;
  const double frames = std::round(seconds * 60.0);
  if (!(frames > 0.0)) return 0u;
  if (frames >= kMaxFrames) return static_cast<std::uint32_t>(kMaxFrames);
  return static_cast<std::uint32_t>(frames);
}

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower[i]) return false;
  }
  return true;
}

bool istarts_with(std::string_view a, std::string_view lower) {
  return a.size() >= lower.size() && iequals(a.substr(0, lower.size()), lower);
}

enum class Tag { Unknown, Plain, Break };

// `body` is a tag body already trimmed of Unicode white space.
Tag classify_trimmed_tag(std::string_view body) {
  if (body.empty()) return Tag::Unknown;
  if (iequals(body, "br") || iequals(body, "br/")) return Tag::Break;
  for (std::string_view t : {"b", "i", "u", "/a", "/b", "/i", "/u", "/font"}) {
    if (iequals(body, t)) return Tag::Plain;
  }
  if (istarts_with(body, "font")) return Tag::Plain;
  if (body.size() >= 3 && istarts_with(body, "a ")) return Tag::Plain;
  return Tag::Unknown;
}

}  // namespace

namespace detail {

// Every '<' before one '>' shares that '>' and so the end of its tag body: the white space
// before the '>' is measured once per '>', and each body's leading white space runs at most up
// to the next '<', so the whole text is looked at a bounded number of times.
void append_clean_text_markup(std::string& out, std::string_view text) {
  const std::size_t base = out.size();  // a <br> looks only at what this call produced
  std::size_t i = 0;
  std::size_t gt = 0;        // the first '>' after the last examined '<' (valid while lt < gt)
  std::size_t body_end = 0;  // where the white space before that '>' begins
  bool have_gt = false;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    out.append(text.substr(i, lt - i));
    if (!have_gt || gt <= lt) {
      gt = text.find('>', lt + 1);
      have_gt = gt != std::string_view::npos;
      if (have_gt) body_end = base::trim_unicode_white_space_back(text.substr(0, gt)).size();
    }
    if (!have_gt) {
      // No tag can close any more: everything left is copied unchanged.
      i = lt;
      break;
    }
    const std::size_t body_start =
        gt - base::trim_unicode_white_space_front(text.substr(lt + 1, gt - lt - 1)).size();
    const Tag tag = body_start < body_end
                        ? classify_trimmed_tag(text.substr(body_start, body_end - body_start))
                        : Tag::Unknown;
    if (tag == Tag::Unknown) {
      out.push_back('<');
      i = lt + 1;
      continue;
    }
    if (tag == Tag::Break && out.size() > base && out.back() != ' ') out.push_back(' ');
    i = gt + 1;
  }
  if (i < text.size()) out.append(text.substr(i));
}

}  // namespace detail

std::string clean_text_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  detail::append_clean_text_markup(out, text);
  return out;
}

}  // namespace mirn::script
