#include "mirn/vfs/ini.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "mirn/vfs/paths.hpp"
#include "utf8.hpp"

namespace mirn::vfs {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_utf16(std::span<const std::uint8_t> bytes, bool little_endian) {
  const std::size_t units = bytes.size() / 2;  // a final odd byte is dropped
  auto unit = [&](std::size_t i) -> char32_t {
    const std::uint8_t a = bytes[2 * i];
    const std::uint8_t b = bytes[2 * i + 1];
    return little_endian ? char32_t(a | (b << 8)) : char32_t((a << 8) | b);
  };
  std::string out;
  out.reserve(units * 2);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + (((u & 0x3FF) << 10) | (unit(i + 1) & 0x3FF)));
      ++i;
    } else {
      // A lone low surrogate, or a high one without its partner; the unit after a high
      // surrogate is decoded afresh on the next round.
      append_utf8(out, kReplacement);
    }
  }
  return out;
}

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const auto [len, lo, hi] = detail::utf8_lead(b);
    if (len == 0) {
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    while (k < len && i + k < n) {
      const std::uint8_t c = bytes[i + k];
      const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++k;
    }
    if (k == len) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
    } else {
      append_utf8(out, kReplacement);
    }
    i += k;
  }
  return out;
}

bool is_ini_blank(char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

VfsError setting_file_error(int err, const std::filesystem::path& path) {
  return VfsError::io(std::error_code(err, std::generic_category()), path);
}

VfsError not_regular_error(const std::filesystem::path& path) {
  return VfsError::io_described(std::make_error_code(std::errc::invalid_argument),
                                "not a regular file", path);
}

VfsError too_large_error(const std::filesystem::path& path) {
  return VfsError::io_described(
      std::make_error_code(std::errc::file_too_large),
      "setting file larger than " + std::to_string(kMaxSettingFileBytes) + " bytes", path);
}

}  // namespace

std::string decode_text_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2) {
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) return decode_utf16(bytes.subspan(2), true);
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) return decode_utf16(bytes.subspan(2), false);
  }
  return decode_utf8(bytes);
}

namespace {

std::expected<std::vector<std::uint8_t>, VfsError> read_setting_file(
    const std::filesystem::path& path) {
  // Look before opening so that a FIFO or device is never opened at all; the descriptor is
  // checked again below in case the name changed in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(setting_file_error(errno, path));
  if (S_ISDIR(st.st_mode)) return std::unexpected(setting_file_error(EISDIR, path));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(not_regular_error(path));
  }

  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(setting_file_error(errno, path));

  std::expected<std::vector<std::uint8_t>, VfsError> result;
  if (::fstat(fd, &st) != 0) {
    result = std::unexpected(setting_file_error(errno, path));
  } else if (!S_ISREG(st.st_mode)) {
    result = std::unexpected(not_regular_error(path));
  } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxSettingFileBytes) {
    result = std::unexpected(too_large_error(path));
  } else {
    // Read up to one byte past the limit, so a file that grew after fstat is still caught.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
      if (have == bytes.size()) {
        if (bytes.size() > kMaxSettingFileBytes) break;
        bytes.resize(std::min(bytes.size() * 2, kMaxSettingFileBytes + 1));
      }
      const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        result = std::unexpected(setting_file_error(errno, path));
        break;
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    if (result) {
      if (have > kMaxSettingFileBytes) {
        result = std::unexpected(too_large_error(path));
      } else {
        bytes.resize(have);
        result = std::move(bytes);
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

std::expected<IniFile, VfsError> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_setting_file(path);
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
    pos = end + 1;

    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;

    const std::string_view key = ini_trim(line.substr(0, eq));
    std::string value = ini_unescape(ini_trim(line.substr(eq + 1)));
    const auto [it, fresh] = index.try_emplace(key, ini.entries.size());
    if (fresh) {
      ini.entries.push_back(IniEntry{std::string(key), std::move(value)});
    } else {
      ini.entries[it->second].value = std::move(value);
    }
  }
  return ini;
}

std::optional<std::string_view> ini_get(const IniFile& ini, std::string_view key) {
  for (const IniEntry& e : ini.entries) {
    if (e.key == key) return e.value;
  }
  return std::nullopt;
}

std::optional<std::string_view> ini_get_ignore_case(const IniFile& ini, std::string_view key) {
  for (auto it = ini.entries.rbegin(); it != ini.entries.rend(); ++it) {
    if (equals_ignore_ascii_case(it->key, key)) return it->value;
  }
  return std::nullopt;
}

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
    n = n > (kMax64 - d) / 10 ? kMax64 : n * 10 + d;
  }
  if (!any) return 0;
  if (negative) n = -n;  // -kMax64 is representable
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(n < kMin32 ? kMin32 : n > kMax32 ? kMax32 : n);
}

std::string ini_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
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
