// Script commands and the line parser: the bytes of one .scr file become a ScriptProgram with
// one command per source line, a label table, an if-to-fi table, the text count and warnings.
// Paths, names and texts stay as written; variables are interpolated later by whoever runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirn::script {

// The operator of setvar/gsetvar. The five known operators get codes above the last Unicode
// code point; any other operator character is stored as its own code point, a missing one as 0.
struct SetvarOp {
  static constexpr std::uint32_t kAssign = 0x110000;  // =
  static constexpr std::uint32_t kAdd = 0x110001;     // +
  static constexpr std::uint32_t kConcat = 0x110002;  // .
  static constexpr std::uint32_t kSub = 0x110003;     // -
  static constexpr std::uint32_t kClear = 0x110004;   // ~

  std::uint32_t code = 0;

  // The code for an operator character.
  static constexpr SetvarOp from_char(char32_t c) {
    switch (c) {
      case U'=':
        return {kAssign};
      case U'+':
        return {kAdd};
      case U'.':
        return {kConcat};
      case U'-':
        return {kSub};
      case U'~':
        return {kClear};
      default:
        return {static_cast<std::uint32_t>(c)};
    }
  }
  // The operator character back (U+0000 for a missing operator).
  constexpr char32_t to_char() const {
    switch (code) {
      case kAssign:
        return U'=';
      case kAdd:
        return U'+';
      case kConcat:
        return U'.';
      case kSub:
        return U'-';
      case kClear:
        return U'~';
      default:
        return static_cast<char32_t>(code);
    }
  }
  // The operator character as UTF-8 (one NUL byte for a missing operator; U+FFFD for a code
  // that is no character).
  std::string to_utf8() const;

  friend constexpr bool operator==(SetvarOp, SetvarOp) = default;
};

// The comparison operator of an if; Unknown keeps the text for the error message.
struct CompareOp {
  enum class Kind : std::uint8_t { Eq, Ne, Ge, Le, Gt, Lt, Unknown };
  Kind kind = Kind::Unknown;
  std::string text;  // only for Unknown

  friend bool operator==(const CompareOp&, const CompareOp&) = default;
};

struct TextMode {
  enum class Kind : std::uint8_t { Blank, Wait, Auto, Normal };
  Kind kind = Kind::Normal;
  std::string text;  // Auto and Normal only

  friend bool operator==(const TextMode&, const TextMode&) = default;
};

// One record per command kind; the variant index of ScriptCommand is the kind number. A new
// command is its record, its place in ScriptCommand and CommandKind here, and its rows in the
// keyword table of parser.cpp with the function that reads its arguments.
namespace cmd {
struct Bgload {
  std::string path;
  std::optional<std::int16_t> fade;  // frames of the background fade
  friend bool operator==(const Bgload&, const Bgload&) = default;
};
struct Setimg {
  std::string path;
  std::int16_t x = 0;
  std::int16_t y = 0;
  friend bool operator==(const Setimg&, const Setimg&) = default;
};
struct Sound {
  std::string path;
  std::int32_t count = 1;  // play count; negative as written
  friend bool operator==(const Sound&, const Sound&) = default;
};
struct Music {
  std::string path;
  friend bool operator==(const Music&, const Music&) = default;
};
struct Text {
  TextMode mode;
  friend bool operator==(const Text&, const Text&) = default;
};
struct Choice {
  std::vector<std::string> options;
  friend bool operator==(const Choice&, const Choice&) = default;
};
// The records with two or three texts (Assignment, If, Jump) keep them in one string with their
// sizes (a text of a line is below 4 GiB): they are then no larger than a one-text record, as a
// program holds one command per line, and short texts together need no allocation at all.

// What setvar and gsetvar carry.
class Assignment {
 public:
  Assignment() = default;
  Assignment(std::string_view name, SetvarOp op, std::string_view value);

  std::string_view name() const { return std::string_view(texts_).substr(0, name_size_); }
  SetvarOp op() const { return op_; }
  // The operand exactly as written.
  std::string_view value() const { return std::string_view(texts_).substr(name_size_); }

  friend bool operator==(const Assignment&, const Assignment&) = default;

 private:
  std::string texts_;  // the name, then the value
  std::uint32_t name_size_ = 0;
  SetvarOp op_;
};
struct Setvar : Assignment {
  using Assignment::Assignment;
  friend bool operator==(const Setvar&, const Setvar&) = default;
};
struct Gsetvar : Assignment {
  using Assignment::Assignment;
  friend bool operator==(const Gsetvar&, const Gsetvar&) = default;
};
class If {
 public:
  If() = default;
  // `op` is the operator token as written.
  If(std::string_view left, std::string_view op, std::string_view right);

  std::string_view left() const { return std::string_view(texts_).substr(0, left_size_); }
  std::string_view op_text() const { return std::string_view(texts_).substr(left_size_, op_size_); }
  // parse_compare_op of the operator token.
  CompareOp op() const;
  // Untrimmed.
  std::string_view right() const {
    return std::string_view(texts_).substr(std::size_t{left_size_} + op_size_);
  }

  // Two ifs are equal when their operands and operators are, however the operator was spelled.
  friend bool operator==(const If& a, const If& b) {
    return a.left() == b.left() && a.op() == b.op() && a.right() == b.right();
  }

 private:
  std::string texts_;  // the left operand, the operator token, the right operand
  std::uint32_t left_size_ = 0;
  std::uint32_t op_size_ = 0;
};
struct Fi {
  friend bool operator==(const Fi&, const Fi&) = default;
};
class Jump {
 public:
  Jump() = default;
  Jump(std::string_view path, std::optional<std::string_view> label);

  std::string_view path() const { return std::string_view(texts_).substr(0, path_size_); }
  std::optional<std::string_view> label() const {
    if (!has_label_) return std::nullopt;
    return std::string_view(texts_).substr(path_size_);
  }

  friend bool operator==(const Jump&, const Jump&) = default;

 private:
  std::string texts_;  // the path, then the label
  std::uint32_t path_size_ = 0;
  bool has_label_ = false;
};
struct Delay {
  std::uint32_t frames = 0;
  friend bool operator==(const Delay&, const Delay&) = default;
};
struct Random {
  std::string name;
  std::int32_t low = 0;
  std::int32_t high = 0;
  friend bool operator==(const Random&, const Random&) = default;
};
struct Label {
  std::string name;
  friend bool operator==(const Label&, const Label&) = default;
};
struct Goto {
  std::string label;
  friend bool operator==(const Goto&, const Goto&) = default;
};
struct Cleartext {
  bool hard = false;
  friend bool operator==(const Cleartext&, const Cleartext&) = default;
};
struct Endscript {
  friend bool operator==(const Endscript&, const Endscript&) = default;
};
// Empty, comment and unknown lines, and ignored commands.
struct Skip {
  friend bool operator==(const Skip&, const Skip&) = default;
};
// Never produced by the parser: marks a position past the last command.
struct Eof {
  friend bool operator==(const Eof&, const Eof&) = default;
};
}  // namespace cmd

using ScriptCommand =
    std::variant<cmd::Bgload, cmd::Setimg, cmd::Sound, cmd::Music, cmd::Text, cmd::Choice,
                 cmd::Setvar, cmd::Gsetvar, cmd::If, cmd::Fi, cmd::Jump, cmd::Delay, cmd::Random,
                 cmd::Label, cmd::Goto, cmd::Cleartext, cmd::Endscript, cmd::Skip, cmd::Eof>;
// A program holds one command per line: a command is no larger than a one-text record.
static_assert(sizeof(ScriptCommand) <= sizeof(cmd::Text) + 8);

enum class CommandKind : std::uint8_t {
  Bgload,
  Setimg,
  Sound,
  Music,
  Text,
  Choice,
  Setvar,
  Gsetvar,
  If,
  Fi,
  Jump,
  Delay,
  Random,
  Label,
  Goto,
  Cleartext,
  Endscript,
  Skip,
  Eof,
};

static_assert(std::variant_size_v<ScriptCommand> == static_cast<std::size_t>(CommandKind::Eof) + 1);

// The record of a command of kind K.
template <CommandKind K>
using CommandRecord = std::variant_alternative_t<static_cast<std::size_t>(K), ScriptCommand>;

inline CommandKind kind_of(const ScriptCommand& c) { return static_cast<CommandKind>(c.index()); }

struct ScriptWarning {
  std::string message;
  std::size_t line = 0;  // 1-based
  friend bool operator==(const ScriptWarning&, const ScriptWarning&) = default;
};

struct LabelTarget {
  std::size_t index = 0;         // command index of the label
  std::uint32_t text_count = 0;  // Text commands before it
  friend bool operator==(const LabelTarget&, const LabelTarget&) = default;
};

struct ScriptProgram {
  std::vector<ScriptCommand> commands;                     // entry i is line i + 1
  std::vector<ScriptWarning> warnings;                     // in the order found
  std::map<std::string, LabelTarget, std::less<>> labels;  // first label of a name wins
  std::map<std::size_t, std::size_t> if_to_fi;             // If index -> matching Fi index
  std::uint32_t text_count = 0;                            // Text commands (saturating)
};

// Decodes and parses one script file. Never fails: every byte string gives a program.
ScriptProgram parse_script(std::span<const std::uint8_t> bytes);

// Parses already decoded text (UTF-8); the lines are split at LF, a CR before it dropped.
// parse_script is the decode step followed by this.
ScriptProgram parse_script_text(std::string_view text);

// The text of a dialogue shorthand line ([speaker] "words", "words" or 'words'), or nothing.
std::optional<std::string> parse_dialogue_line(std::string_view trimmed_line);

CompareOp parse_compare_op(std::string_view text);

}  // namespace mirn::script
