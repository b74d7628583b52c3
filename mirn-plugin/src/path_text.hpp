// Small rules on path texts shared by the probe and the save description.
#pragma once

#include <optional>
#include <string_view>

#include "mirn/base/utf8.hpp"

namespace mirn::plugin::detail {

// The last component of a path text when it is an ordinary name in valid UTF-8: trailing
// separators and trailing "." components are not components; "..", "/" and "" have none.
inline std::optional<std::string_view> last_ordinary_component(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(1);
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  if (!base::is_valid_utf8(last)) return std::nullopt;
  return last;
}

// The text after the last "." of a file name; none when the name has no "." or its only "." is
// its first character.
inline std::optional<std::string_view> file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace mirn::plugin::detail
