// Variable values, operand lookup, interpolation, if comparisons and setvar operators.
#include "mirn/script/vars.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "mirn/base/utf8.hpp"
#include "mirn/script/tokens.hpp"

namespace mirn::script {

namespace {

// The text is rebuilt from the number, so a value made here has one spelling: the literal 007
// becomes text "7" with int_value 7.
VarValue make_int(std::int32_t n) { return VarValue{std::to_string(n), n, VarKind::Int}; }

const VarValue* find(const VariableBank& bank, std::string_view name) {
  const auto it = bank.find(name);
  return it == bank.end() ? nullptr : &it->second;
}

}  // namespace

// Quotes are stripped as a pair and nothing between them is unescaped; the size check keeps a lone
// quote mark from counting as both ends. An unquoted word that starts with neither a digit nor a
// minus sign is no string: hello yields the integer 0.
VarValue parse_value_literal(std::string_view text) {
  if (text.empty()) return VarValue{};
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return VarValue{std::string(text.substr(1, text.size() - 2)), 0, VarKind::Str};
  }
  if ((text.front() >= '0' && text.front() <= '9') || text.front() == '-') {
    return make_int(parse_int_saturating(text));
  }
  return make_int(0);
}

// The text is kept as given while the number is parsed beside it, so "007" keeps its zeros and
// still counts as 7. An Unset kind drops the text.
VarValue value_from_typed_text(VarKind kind, std::string_view text) {
  if (kind == VarKind::Unset) return VarValue{};
  return VarValue{std::string(text), parse_int_saturating(text), kind};
}

// The whole text is tried as a name before its '$' is taken off, so a variable literally named
// "$x" hides one named "x". At each step the local bank wins over the global one, and a text that
// names no variable is read as a literal.
VarValue resolve_operand(const ScriptVars& vars, std::string_view text) {
  if (const VarValue* v = find(vars.local, text)) return *v;
  if (const VarValue* v = find(vars.global, text)) return *v;
  // A text starting with "$$" is looked up just as a whole; "$$x" does not fall back to the
  // variable x and ends as the literal 0.
  if (text.size() >= 2 && text[0] == '$' && text[1] != '$') {
    const std::string_view name = text.substr(1);
    if (const VarValue* v = find(vars.local, name)) return *v;
    if (const VarValue* v = find(vars.global, name)) return *v;
  }
  return parse_value_literal(text);
}

namespace {

// Appends to a text that stops growing at kMaxInterpolatedBytes.
class BoundedText {
 public:
  explicit BoundedText(std::size_t hint) { out_.reserve(std::min(hint, kMaxInterpolatedBytes)); }

  bool full() const { return full_; }
  std::string take() { return std::move(out_); }

  void append(std::string_view piece) {
    if (full_) return;
    // Subtracting from the bound cannot wrap, because out_ stays within the bound as long as full_
    // is false.
    if (piece.size() <= kMaxInterpolatedBytes - out_.size()) {
      out_.append(piece);
      return;
    }
    // One byte past the bound shows whether the bound splits a character.
    out_.append(piece.substr(0, kMaxInterpolatedBytes - out_.size() + 1));
    out_.resize(base::utf8_cut(out_, kMaxInterpolatedBytes));
    // The cut may leave a few bytes free below the bound. The flag keeps a later, shorter piece
    // from being added after the gap.
    full_ = true;
  }

 private:
  std::string out_;
  bool full_ = false;
};

}  // namespace

std::string interpolate_vars(const ScriptVars& vars, std::string_view text, bool& cut) {
  BoundedText out(text.size());
  const auto append_var = [&](std::string_view name) {
    // The global bank is asked first here, the reverse of resolve_operand. With x in both banks,
    // the text shows the global value while eval_if compares the local one. An unknown name adds
    // nothing.
    const VarValue* v = find(vars.global, name);
    if (v == nullptr) v = find(vars.local, name);
    if (v != nullptr) out.append(v->text);
  };
  std::size_t i = 0;
  while (i < text.size() && !out.full()) {
    const std::size_t mark = text.find_first_of("${", i);
    if (mark == std::string_view::npos) break;
    out.append(text.substr(i, mark - i));
    if (text[mark] == '$') {
      // A doubled '$' stands for one plain '$', and what follows is ordinary text: "$$x" comes out
      // as "$x".
      if (mark + 1 < text.size() && text[mark + 1] == '$') {
        out.append("$");
        i = mark + 2;
        continue;
      }
      // A bare reference runs to the next space or newline, so punctuation belongs to the name:
      // "$hp, left" looks up "hp,". The braced form "{$hp}, left" avoids that.
      std::size_t end = text.find_first_of(" \n", mark + 1);
      if (end == std::string_view::npos) end = text.size();
      append_var(text.substr(mark + 1, end - mark - 1));
      i = end;
      continue;
    }
    // '{': only "{$" opens a reference.
    if (mark + 1 < text.size() && text[mark + 1] == '$') {
      std::size_t end = text.find_first_of("}\n", mark + 2);
      if (end == std::string_view::npos) end = text.size();
      append_var(text.substr(mark + 2, end - mark - 2));
      // A closing brace is consumed with the reference, but a newline that ends an unclosed one
      // stays in the text, so line breaks survive.
      i = (end < text.size() && text[end] == '}') ? end + 1 : end;
      continue;
    }
    out.append("{");
    i = mark + 1;
  }
  // This adds the tail after the last mark. When the loop stopped because out is full, the append
  // does nothing.
  if (i < text.size()) out.append(text.substr(i));
  cut = out.full();
  return out.take();
}

std::string interpolate_vars(const ScriptVars& vars, std::string_view text) {
  bool cut = false;
  return interpolate_vars(vars, text, cut);
}

std::expected<bool, std::string> eval_if(const ScriptVars& vars, std::string_view left,
                                         const CompareOp& op, std::string_view right) {
  const VarValue a = resolve_operand(vars, left);
  const VarValue b = resolve_operand(vars, right);
  int cmp;
  // Numbers decide only if both sides are Int. An Int 10 against a Str "9" compares as text, where
  // "10" sorts before "9".
  if (a.kind == VarKind::Int && b.kind == VarKind::Int) {
    // The values are compared rather than subtracted, since a difference of two 32-bit integers
    // can overflow.
    cmp = a.int_value < b.int_value ? -1 : (a.int_value > b.int_value ? 1 : 0);
  } else {
    const int c = a.text.compare(b.text);
    cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  switch (op.kind) {
    case CompareOp::Kind::Eq:
      return cmp == 0;
    case CompareOp::Kind::Ne:
      return cmp != 0;
    case CompareOp::Kind::Ge:
      return cmp >= 0;
    case CompareOp::Kind::Le:
      return cmp <= 0;
    case CompareOp::Kind::Gt:
      return cmp > 0;
    case CompareOp::Kind::Lt:
      return cmp < 0;
    case CompareOp::Kind::Unknown:
      break;
  }
  return std::unexpected(fmt::format("Unknown operator in if expression: '{}'", op.text));
}

// The result is built completely before the bank is touched, so each error return leaves the
// variables as they were.
std::expected<void, std::string> apply_setvar(ScriptVars& vars, bool global, std::string_view name,
                                              SetvarOp op, std::string_view operand_text) {
  VariableBank& target = global ? vars.global : vars.local;
  // Clearing empties the whole chosen bank; the name and the operand are not looked at.
  if (op.code == SetvarOp::kClear) {
    target.clear();
    return {};
  }
  // The operand is a copy, so a variable can be added to itself without reading an entry that is
  // being replaced.
  const VarValue operand = resolve_operand(vars, operand_text);
  const auto current_it = target.find(name);
  const VarValue* current = current_it == target.end() ? nullptr : &current_it->second;

  VarValue result;
  // One Str side is enough to work on text, and a Str target stays Str: assigning 5 to it stores
  // the text "5", not an Int.
  const bool string_mode = op.code == SetvarOp::kConcat ||
                           (current != nullptr && current->kind == VarKind::Str) ||
                           operand.kind == VarKind::Str;
  if (string_mode) {
    std::string_view head;
    std::string head_digits;
    if (op.code == SetvarOp::kAdd || op.code == SetvarOp::kConcat) {
      if (current != nullptr && current->kind == VarKind::Int) {
        // The digits come from the number and not from the stored text, so an Int kept as "007"
        // joined with "a" gives "7a".
        head_digits = std::to_string(current->int_value);
        head = head_digits;
      } else if (current != nullptr) {
        head = current->text;
      }
    } else if (op.code != SetvarOp::kAssign) {
      return std::unexpected(
          fmt::format("setvar :: Unsupported operator '{}' for target type string", op.to_utf8()));
    }
    // Without a bound a loop that doubles a text exhausts memory within a few dozen steps.
    if (head.size() + operand.text.size() > kMaxVarTextBytes) {
      return std::unexpected(
          fmt::format("setvar :: value of '{}' would exceed {} bytes", name, kMaxVarTextBytes));
    }
    // The head may be a view into the current entry's text, hence the join goes into a fresh
    // string and the entry is replaced later.
    result.text.reserve(head.size() + operand.text.size());
    result.text.append(head).append(operand.text);
    result.int_value = parse_int_saturating(result.text);
    result.kind = VarKind::Str;
  } else {
    // Unsigned arithmetic makes overflow wrap instead of being undefined: 2147483647 plus 1
    // becomes -2147483648. A missing variable counts as 0, so subtracting 1 from it stores -1.
    const auto cur = static_cast<std::uint32_t>(current != nullptr ? current->int_value : 0);
    const auto rhs = static_cast<std::uint32_t>(operand.int_value);
    std::uint32_t n;
    switch (op.code) {
      case SetvarOp::kAssign:
        n = rhs;
        break;
      case SetvarOp::kAdd:
        n = cur + rhs;
        break;
      case SetvarOp::kSub:
        n = cur - rhs;
        break;
      default:
        return std::unexpected(
            fmt::format("setvar :: Unsupported operator '{}' for target type int", op.to_utf8()));
    }
    result = make_int(static_cast<std::int32_t>(n));
  }
  if (current_it != target.end()) {
    current_it->second = std::move(result);
  } else {
    target.emplace(std::string(name), std::move(result));
  }
  return {};
}

}  // namespace mirn::script
