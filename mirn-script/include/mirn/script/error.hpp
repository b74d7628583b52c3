// The error of the script library's save readers (slot saves, global.sav and the lenient XML
// tree they fall back on). Its message is the text logs and error reports carry.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace mirn::script {

enum class ScriptErrorKind : std::uint8_t {
  XmlParse,     // the XML itself is broken
  InvalidSave,  // well-formed, or nothing at all, but not the save it should be
};

struct ScriptError {
  ScriptErrorKind kind = ScriptErrorKind::XmlParse;
  std::string detail;  // the reader's description of the fault or what the save lacks

  static ScriptError xml_parse(std::string detail) {
    return {ScriptErrorKind::XmlParse, std::move(detail)};
  }
  static ScriptError invalid_save(std::string detail) {
    return {ScriptErrorKind::InvalidSave, std::move(detail)};
  }

  // "XML parse error: {}" or "Invalid save file: {}" with the detail.
  std::string message() const;
  // The kind's name with the detail quoted and escaped, e.g. XmlParse("a \"b\"\n").
  std::string debug_string() const;

  friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

template <class T>
using ScriptResult = std::expected<T, ScriptError>;

}  // namespace mirn::script

template <>
struct fmt::formatter<mirn::script::ScriptError> : fmt::formatter<std::string_view> {
  auto format(const mirn::script::ScriptError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
