// The state snapshot: a JSON document of where the engine stands (script position, what the
// story waits for, variables as counts and digests, screens, media, missing files, recent
// errors), built from the App for hosts, debuggers and crash reports. Paths and log text are
// masked; variable values appear only in the bounded samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mirn::app {

struct App;

inline constexpr std::string_view kEngineStateSchema = "telvarine.engine_state.v1";
// The serialised document is cut down when it is larger than this.
inline constexpr std::size_t kMaxEngineStateBytes = 0x40000;

// The document as a value (keys sorted when dumped). Reads the App, never changes it.
nlohmann::json build_engine_state(const App& app);

// The compact text form the size cap measures: no blanks, keys ascending, invalid UTF-8
// replaced.
std::string dump_engine_state(const nlohmann::json& document);

}  // namespace mirn::app
