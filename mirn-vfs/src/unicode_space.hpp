// Trimming Unicode White_Space from both ends of UTF-8 text, for names and lines that people
// type (skin folder names, the size lines of img.ini).
#pragma once

#include <array>
#include <string_view>

namespace mirn::vfs::detail {

// Unicode White_Space characters in UTF-8.
inline constexpr std::array<std::string_view, 25> kUnicodeSpaces{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

inline std::string_view trim_unicode_space(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view ws : kUnicodeSpaces) {
      if (s.starts_with(ws)) {
        s.remove_prefix(ws.size());
        again = true;
      }
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        again = true;
      }
    }
  }
  return s;
}

}  // namespace mirn::vfs::detail
