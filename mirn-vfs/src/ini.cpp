/*
 * Reads key=value text into an ordered list of entries and looks up, changes and converts their
 * values. read_text_file chains a size-limited read, decoding to UTF-8 and parse_ini, which trims
 * and unescapes. Entries therefore hold plain values, and ini_escape is the inverse for writing
 * them out. Comments and lines without '=' are not kept.
 */
#include "mirn/vfs/ini.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "mirn/base/saturating.hpp"
#include "mirn/base/utf16.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/vfs/paths.hpp"
#include "mirn/vfs/regular_file.hpp"

namespace mirn::vfs {

namespace {

// Tab through carriage return, plus space. Unlike std::isspace this ignores the locale and accepts
// negative char values.
bool is_ini_blank(char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

}  // namespace

// FF FE marks little-endian UTF-16 and FE FF big-endian, so FF FE 41 00 gives "A". Bytes with
// neither mark are taken as UTF-8.
std::string decode_text_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2) {
    const bool le = bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool be = bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (le || be) {
      std::string out;
      out.reserve(bytes.size());
      // Setting files drop a final odd byte (the script decoders replace it instead).
      base::append_utf16_as_utf8(out, bytes.subspan(2),
                                 le ? base::ByteOrder::Little : base::ByteOrder::Big,
                                 base::OddTrailingByte::Drop);
      return out;
    }
  }
  return base::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

VfsResult<IniFile> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxSettingFileBytes, "setting file");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return parse_ini(decode_text_bytes(*bytes));
}

IniFile parse_ini(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  IniFile ini;
  // Index of each key's entry, so that a file of many keys parses in linear time; the keys
  // point into `text`, which outlives this function's work.
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // In "\r\n" the line ends at '\r', and the '\n' yields an empty line on the next round, which
    // is skipped.
    pos = end + 1;

    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    // '#' starts a comment only as the first non-blank character; later in a line it is part of
    // the value.
    if (line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;

    const std::string_view key = ini_trim(line.substr(0, eq));
    // The first '=' splits, so "a=b=c" has the value "b=c". Trimming comes before unescaping, or a
    // value ending in an escaped "\n" would lose that newline.
    std::string value = ini_unescape(ini_trim(line.substr(eq + 1)));
    // A repeated key takes the last value but keeps its first place: a=1, b=2, a=3 gives a=3, b=2.
    const auto [it, fresh] = index.try_emplace(key, ini.entries.size());
    if (fresh) {
      ini.entries.push_back(IniEntry{std::string(key), std::move(value)});
    } else {
      ini.entries[it->second].value = std::move(value);
    }
  }
  return ini;
}

// The view points into `ini` and may dangle once entries are changed or added.
std::optional<std::string_view> ini_get(const IniFile& ini, std::string_view key) {
  for (const IniEntry& e : ini.entries) {
    if (e.key == key) return e.value;
  }
  return std::nullopt;
}

// Searches from the back, so with Key=1 then KEY=2 the result is 2.
std::optional<std::string_view> ini_get_ignore_case(const IniFile& ini, std::string_view key) {
  for (auto it = ini.entries.rbegin(); it != ini.entries.rend(); ++it) {
    if (equals_ignore_ascii_case(it->key, key)) return it->value;
  }
  return std::nullopt;
}

// Stores both texts as given, without trimming or unescaping.
void ini_set(IniFile& ini, std::string_view key, std::string_view value) {
  for (IniEntry& e : ini.entries) {
    if (e.key == key) {
      e.value.assign(value);
      return;
    }
  }
  ini.entries.push_back(IniEntry{std::string(key), std::string(value)});
}

std::string_view ini_trim(std::string_view text) {
  while (!text.empty() && is_ini_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ini_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads leading digits and ignores the rest: " -12px" gives -12, "1.9" gives 1, and text without
// digits gives 0.
std::int32_t ini_int(std::string_view text) {
  text = ini_trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  bool any = false;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    any = true;
    const int d = c - '0';
    // Tested before multiplying, as signed overflow is undefined. Once at the maximum, n stays
    // there for all further digits.
    n = n > (kMax64 - d) / 10 ? kMax64 : n * 10 + d;
  }
  if (!any) return 0;
  if (negative) n = -n;  // -kMax64 is representable
  return base::clamp_i32(n);
}

// Unknown escapes and a final lone backslash stay as written: "\q" remains two characters, while
// "\\n" becomes a backslash and an 'n'.
std::string ini_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    // Zero means no escape matched, which works because no escape here produces a NUL.
    char replacement = 0;
    switch (text[i + 1]) {
      case '\\':
        replacement = '\\';
        break;
      case 'n':
        replacement = '\n';
        break;
      case 'r':
        replacement = '\r';
        break;
      case 't':
        replacement = '\t';
        break;
      case 'f':
        replacement = '\f';
        break;
      case '"':
        replacement = '"';
        break;
      case '\'':
        replacement = '\'';
        break;
      default:
        break;
    }
    if (replacement == 0) {
      out.push_back(c);  // the next character is copied on its own round
    } else {
      out.push_back(replacement);
      ++i;
    }
  }
  return out;
}

// ini_unescape reverses this exactly. Quotes need no escape, since it passes plain ones through.
std::string ini_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

}  // namespace mirn::vfs
