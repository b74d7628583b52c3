// Script variables: the value type, the local and global banks, and the rules scripts use them
// through (operand lookup, interpolation into text, if comparisons and setvar operators). The
// rules touch no file and never abort; failures come back as message texts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mirn/script/parser.hpp"

namespace mirn::script {

enum class VarKind : std::uint8_t { Unset = 0, Int = 1, Str = 2 };

struct VarValue {
  std::string text;               // Int: its decimal form (as read, for values from a save)
  std::int32_t int_value = 0;     // meaningful for Int
  VarKind kind = VarKind::Unset;  // a bank never holds Unset

  friend bool operator==(const VarValue&, const VarValue&) = default;
};

// Variables by name, in byte order of the names (the order the save files list them in).
using VariableBank = std::map<std::string, VarValue, std::less<>>;

// The two banks the rules work on; the story session owns them.
struct ScriptVars {
  VariableBank local;
  VariableBank global;
};

// Longest text a setvar may produce; longer results fail and leave the bank unchanged.
inline constexpr std::size_t kMaxVarTextBytes = 1048576;

// A literal operand: "" is Unset, "..." a Str, a leading digit or '-' an Int, anything else Int 0.
VarValue parse_value_literal(std::string_view text);

// A value as a save file stores it: the text kept unchanged, the number parsed from it.
VarValue value_from_typed_text(VarKind kind, std::string_view text);

// Local variable, global variable, then $name in both, then a literal.
VarValue resolve_operand(const ScriptVars& vars, std::string_view text);

// Longest text interpolation produces: one line may name a large variable many times.
inline constexpr std::size_t kMaxInterpolatedBytes = 1048576;

// Replaces $name (ended by a blank, LF or the end) and {$name} with the variable's text, the
// global bank looked up first; $$ gives one $. Unknown names vanish. A result that would grow
// past kMaxInterpolatedBytes stops there, cut back to a UTF-8 character boundary, and the rest
// of the text is dropped; `cut` is set to whether that happened (the caller logs it).
std::string interpolate_vars(const ScriptVars& vars, std::string_view text, bool& cut);

// The same for callers that do not report the cut.
std::string interpolate_vars(const ScriptVars& vars, std::string_view text);

// Compares two operands: as numbers when both are Int, else as texts byte by byte.
[[nodiscard]] std::expected<bool, std::string> eval_if(const ScriptVars& vars,
                                                       std::string_view left, const CompareOp& op,
                                                       std::string_view right);

// Applies a setvar (global false) or gsetvar (global true) operator to the target bank.
[[nodiscard]] std::expected<void, std::string> apply_setvar(ScriptVars& vars, bool global,
                                                            std::string_view name, SetvarOp op,
                                                            std::string_view operand);

}  // namespace mirn::script
