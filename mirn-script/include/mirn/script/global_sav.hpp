// global.sav: the global variables that outlive every slot save, as XML. Read like a slot save:
// strict first, then the lenient tree.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "mirn/script/error.hpp"
#include "mirn/script/vars.hpp"
#include "mirn/script/xml.hpp"

namespace mirn::script {

// The whole content of global.sav for the bank.
std::string write_global_sav(const VariableBank& bank);

// Reads a global.sav text (already decoded to UTF-8). Errors are XmlParse or InvalidSave; when
// both passes fail, the strict pass's error is returned.
[[nodiscard]] ScriptResult<VariableBank> read_global_sav(std::string_view text);

// The variables a damaged global.sav text still holds when read_global_sav refuses it: every
// whole "var" of the "global" root before the text ends or stops being readable, read like the
// lenient pass. Empty when no "global" root starts the text.
VariableBank salvage_global_sav(std::string_view text);

}  // namespace mirn::script
