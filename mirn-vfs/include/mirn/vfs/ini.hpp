// Setting files: turning bytes of any common Unicode encoding into text, and text of
// "key=value" lines into an ordered IniFile, with the lookups and value helpers the typed
// readers (config.ini, skin.ini, img.ini, info.txt) build on. Reading is lenient: every byte
// sequence decodes and every text parses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/vfs/error.hpp"

namespace mirn::vfs {

struct IniEntry {
  std::string key;
  std::string value;  // escapes already resolved

  bool operator==(const IniEntry&) const = default;
};

// Entries in the order each key first appeared; no two keys are equal byte for byte (keys that
// differ only in letter case are different keys).
struct IniFile {
  std::vector<IniEntry> entries;

  bool operator==(const IniFile&) const = default;
};

// Setting files larger than this are refused before they are read: no real one comes close,
// and a huge or endless file must not exhaust the engine.
inline constexpr std::size_t kMaxSettingFileBytes = std::size_t{1} << 20;

// UTF-16 with a byte-order mark (FF FE or FE FF), else UTF-8; malformed sequences become
// U+FFFD. A UTF-8 byte-order mark is kept (parse_ini drops it).
std::string decode_text_bytes(std::span<const std::uint8_t> bytes);

// Reads a whole setting file, decodes it and parses it. The file must be a regular file of at
// most kMaxSettingFileBytes (FIFOs and devices are refused without blocking); every failure is
// an Io error with the path.
[[nodiscard]] VfsResult<IniFile> read_text_file(const std::filesystem::path& path);

IniFile parse_ini(std::string_view text);

// Exact byte comparison; the first match.
std::optional<std::string_view> ini_get(const IniFile& ini, std::string_view key);
// ASCII letter case ignored; the last match.
std::optional<std::string_view> ini_get_ignore_case(const IniFile& ini, std::string_view key);
// Replaces the value of an exactly equal key in place, else appends the pair.
void ini_set(IniFile& ini, std::string_view key, std::string_view value);

// Without leading and trailing bytes 0x09..0x0D and 0x20.
std::string_view ini_trim(std::string_view text);
// Leading decimal integer (optional sign, digits, rest ignored), clamped to 32 bits; 0 when none.
std::int32_t ini_int(std::string_view text);
// Resolves \\ \n \r \t \f \" \'; any other backslash stays as written.
std::string ini_unescape(std::string_view text);
// The inverse of ini_unescape for values written to a file: backslash, LF, CR, TAB and form
// feed are escaped, every other byte stays. A value without those bytes comes back unchanged.
std::string ini_escape(std::string_view text);

}  // namespace mirn::vfs
