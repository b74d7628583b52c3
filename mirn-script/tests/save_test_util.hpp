// Small builders for variable values in the save tests.
#pragma once

#include <cstdint>
#include <string>

#include "mirn/script/vars.hpp"

namespace mirn::script::testing_util {

inline VarValue int_var(std::int32_t n) { return {std::to_string(n), n, VarKind::Int}; }

inline VarValue str_var(std::string text) { return value_from_typed_text(VarKind::Str, text); }

}  // namespace mirn::script::testing_util
