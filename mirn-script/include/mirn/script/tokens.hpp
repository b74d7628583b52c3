// The lexical layer of the script language: trimming, token and argument splitting, saturating
// integers, seconds values and removal of the simple text markup tags. Nothing here fails: bad
// input gives an empty or absent result or a zero.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirn::script {

// Delimiter sets for split_token.
inline constexpr std::string_view kTokenSet = " \t\r";  // command tokens
inline constexpr std::string_view kLineSet = "\n";      // "the rest of the line"
inline constexpr std::string_view kOptionSet = "|";     // choice options

// Removes the bytes 0x09..0x0D and 0x20 from both ends (a view into `text`).
std::string_view trim_ascii(std::string_view text);

// Skips delimiters, returns the next non-empty run of other bytes and leaves `cursor` just after
// the single delimiter that ended it (further delimiters stay). Nothing when only delimiters are
// left; the cursor is then empty. `delims` holds one to three bytes.
std::optional<std::string_view> split_token(std::string_view& cursor, std::string_view delims);

// The next argument: skips tab, CR and space; a double quote or apostrophe with a matching
// closing quote gives the text between them (possibly empty); otherwise the run up to the next
// tab, LF, CR or space, which stays in the cursor.
std::optional<std::string> next_argument(std::string_view& cursor);

// parse_int_saturating of the next token of the token set; nothing when there is no token.
std::optional<std::int32_t> next_int_token(std::string_view& cursor);

// Leading ASCII white space, an optional sign, then decimal digits up to the first non-digit,
// clamped to the 32-bit range. No digits give 0.
std::int32_t parse_int_saturating(std::string_view text);

// "1.5s" and the like: seconds (suffix s or S) as frames at 60 per second, rounded half away
// from zero, negative as 0, limited to the 32-bit range. Nothing when the text is no such value.
std::optional<std::uint32_t> is_seconds_value(std::string_view text);

// Removes the recognised tags (<b>, <i>, <u>, <br>, <font ...>, <a ...> and their closers);
// a <br> becomes one space unless the output is empty or already ends with one.
std::string clean_text_markup(std::string_view text);

}  // namespace mirn::script
