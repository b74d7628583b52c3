// The engine's JSON documents as text, and the copy of a text into a host's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mirn::plugin::detail {

// Compact text, object keys in ascending byte order (the json object's own order), characters
// beyond ASCII written as UTF-8 and invalid UTF-8 replaced by U+FFFD, so writing never fails.
inline std::string dump_compact(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// 1 with `text` and a NUL copied into `out`; -2 when `out` is null or smaller than that, with
// nothing written.
inline std::int32_t copy_c_text(std::string_view text, char* out, std::size_t cap) {
  if (out == nullptr || cap < text.size() || cap - text.size() < 1) return -2;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return 1;
}

}  // namespace mirn::plugin::detail
