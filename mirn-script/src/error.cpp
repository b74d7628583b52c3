// Texts of the script error.
#include "mirn/script/error.hpp"

#include <fmt/format.h>

namespace mirn::script {

std::string ScriptError::message() const {
  switch (kind) {
    case ScriptErrorKind::XmlParse:
      return fmt::format("XML parse error: {}", detail);
    case ScriptErrorKind::InvalidSave:
      return fmt::format("Invalid save file: {}", detail);
  }
  // Reached only when kind matches neither case; the detail then stands without a prefix.
  return detail;
}

std::string ScriptError::debug_string() const {
  std::string out = kind == ScriptErrorKind::XmlParse ? "XmlParse(\"" : "InvalidSave(\"";
  for (const char ch : detail) {
    // Plain char may be signed, so without the cast UTF-8 bytes from 0x80 up would compare below
    // 0x20 and be escaped.
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (b < 0x20 || b == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", b);
        } else {
          out += ch;
        }
    }
  }
  out += "\")";
  return out;
}

}  // namespace mirn::script
