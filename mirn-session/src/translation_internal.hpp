// What the translation modules share: table probes and the JSON conventions of the host
// protocol (parsing that never throws, compact dumps that never throw on bad UTF-8).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mirn/session/translation.hpp"

namespace mirn::session::detail {

// The value stored under `key`, or null; an empty map is not hashed.
const std::string* find_in(const TranslationMap& map, std::string_view key);

// The JSON reader's text for a fault without its own tag: "parse error at line 1, column 2: ...".
std::string describe_json_fault(std::string_view what);

// The JSON reader's description of why `text` is not one JSON value ("parse error at line 1,
// column 2: ..."); empty when it is one.
std::string json_fault(std::string_view text);

// Parses `text` as one JSON value without exceptions; a discarded value when it is not one.
nlohmann::json parse_json(std::string_view text);

// Compact, keys in byte order, invalid UTF-8 replaced by U+FFFD.
std::string dump_json(const nlohmann::json& value);

}  // namespace mirn::session::detail
