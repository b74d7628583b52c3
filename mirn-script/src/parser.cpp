// The script line parser: one command per line, plus the label and if/fi tables.
#include "mirn/script/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "mirn/script/text_decoding.hpp"
#include "mirn/script/tokens.hpp"
#include "utf8_lite.hpp"

namespace mirn::script {

std::string SetvarOp::to_utf8() const {
  std::string out;
  detail::append_utf8(out, to_char());
  return out;
}

namespace {

using detail::is_digit;
using detail::strip_quotes;
using detail::trim_unicode_space;

enum class Keyword : std::uint8_t {
  None,
  Bg,
  Bgload,
  Img,
  Setimg,
  Sound,
  Music,
  Text,
  Note,
  Choice,
  Select,
  Setvar,
  Var,
  Reset,
  Gsetvar,
  If,
  Fi,
  Jump,
  Delay,
  Random,
  Label,
  Goto,
  Cleartext,
  Cls,
  Endscript,
  Ignored,
};

Keyword lookup_keyword(std::string_view t) {
  switch (t.size()) {
    case 2:
      if (t == "bg") return Keyword::Bg;
      if (t == "if") return Keyword::If;
      if (t == "fi") return Keyword::Fi;
      break;
    case 3:
      if (t == "img") return Keyword::Img;
      if (t == "var") return Keyword::Var;
      if (t == "cls") return Keyword::Cls;
      break;
    case 4:
      if (t == "text") return Keyword::Text;
      if (t == "note") return Keyword::Note;
      if (t == "jump") return Keyword::Jump;
      if (t == "goto") return Keyword::Goto;
      break;
    case 5:
      if (t == "sound") return Keyword::Sound;
      if (t == "music") return Keyword::Music;
      if (t == "reset") return Keyword::Reset;
      if (t == "delay") return Keyword::Delay;
      if (t == "label") return Keyword::Label;
      break;
    case 6:
      if (t == "bgload") return Keyword::Bgload;
      if (t == "setimg") return Keyword::Setimg;
      if (t == "choice") return Keyword::Choice;
      if (t == "select") return Keyword::Select;
      if (t == "setvar") return Keyword::Setvar;
      if (t == "random") return Keyword::Random;
      if (t == "effect") return Keyword::Ignored;
      break;
    case 7:
      if (t == "gsetvar") return Keyword::Gsetvar;
      break;
    case 8:
      if (t == "stopskip") return Keyword::Ignored;
      break;
    case 9:
      if (t == "cleartext") return Keyword::Cleartext;
      if (t == "endscript") return Keyword::Endscript;
      break;
    case 11:
      if (t == "clearscreen") return Keyword::Cls;
      break;
    default:
      break;
  }
  return Keyword::None;
}

std::int16_t clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// An optional sign and at least one digit, nothing else (after trimming Unicode white space),
// within the 32-bit range.
std::optional<std::int32_t> parse_strict_int(std::string_view s) {
  s = trim_unicode_space(s);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Whether the arguments, after leading Unicode white space, open with a quote.
bool args_quoted(std::string_view args) {
  while (!args.empty()) {
    const auto b = static_cast<unsigned char>(args[0]);
    if (b == '"' || b == '\'') return true;
    if (b < 0x80) {
      if (!detail::is_unicode_space(b)) return false;
      args.remove_prefix(1);
      continue;
    }
    std::size_t n = 0;
    if (!detail::is_unicode_space(detail::decode_front(args, n))) return false;
    args.remove_prefix(n);
  }
  return false;
}

std::string_view token_or_empty(std::string_view& cursor) {
  return split_token(cursor, kTokenSet).value_or(std::string_view{});
}

std::string_view rest_or_empty(std::string_view& cursor) {
  return split_token(cursor, kLineSet).value_or(std::string_view{});
}

std::string_view argument_or_empty(std::string_view& cursor) {
  std::string_view arg;
  return detail::next_argument_view(cursor, arg) ? arg : std::string_view{};
}

// select options and note lines: trimmed, one pair of quotes removed, markup cleaned.
std::string clean_quoted(std::string_view s) {
  return clean_text_markup(strip_quotes(trim_ascii(s)));
}

ScriptCommand parse_bgload(std::string_view args) {
  cmd::Bgload c;
  const std::string_view path = token_or_empty(args);
  if (const auto fade = next_int_token(args)) {
    c.path.assign(path);
    c.fade = clamp16(*fade);
    return c;
  }
  // "path,fade" in one token; a comma that opens the token is part of the path.
  const std::size_t comma = path.size() > 1 ? path.find(',', 1) : std::string_view::npos;
  if (comma != std::string_view::npos) {
    if (const auto fade = parse_strict_int(path.substr(comma + 1))) {
      c.path.assign(path.substr(0, comma));
      c.fade = clamp16(*fade);
      return c;
    }
  }
  c.path.assign(path);
  return c;
}

ScriptCommand parse_bg(std::string_view args) {
  cmd::Bgload c;
  c.path.assign(argument_or_empty(args));
  std::string_view arg;
  while (detail::next_argument_view(args, arg)) {
    if (const auto frames = is_seconds_value(arg)) {
      c.fade = static_cast<std::int16_t>(std::min<std::uint32_t>(*frames, 32767));
    }
  }
  return c;
}

ScriptCommand parse_setimg(std::string_view args) {
  cmd::Setimg c;
  c.path.assign(token_or_empty(args));
  if (const auto x = split_token(args, kTokenSet)) c.x = clamp16(parse_int_saturating(*x));
  if (const auto y = split_token(args, kTokenSet)) c.y = clamp16(parse_int_saturating(*y));
  return c;
}

ScriptCommand parse_img(std::string_view args) {
  cmd::Setimg c;
  std::string_view path = argument_or_empty(args);
  if (!path.empty() && path.front() == '@') {
    std::string_view next;
    if (detail::next_argument_view(args, next)) path = next;
  }
  c.path.assign(path);
  int collected = 0;
  std::string_view arg;
  while (collected < 2 && detail::next_argument_view(args, arg)) {
    if (const auto v = parse_strict_int(arg)) {
      (collected == 0 ? c.x : c.y) = clamp16(*v);
      ++collected;
    }
  }
  return c;
}

ScriptCommand parse_sound(std::string_view args) {
  cmd::Sound c;
  std::int32_t count = 0;
  if (args_quoted(args)) {
    c.path.assign(argument_or_empty(args));
    std::string_view n;
    if (detail::next_argument_view(args, n)) count = parse_int_saturating(n);
  } else {
    c.path.assign(token_or_empty(args));
    if (const auto n = split_token(args, kTokenSet)) count = parse_int_saturating(*n);
  }
  c.count = count == 0 ? 1 : count;
  return c;
}

ScriptCommand parse_music(std::string_view args) {
  cmd::Music c;
  c.path.assign(args_quoted(args) ? argument_or_empty(args) : token_or_empty(args));
  return c;
}

ScriptCommand parse_jump(std::string_view args) {
  cmd::Jump c;
  if (args_quoted(args)) {
    c.path.assign(argument_or_empty(args));
    std::string_view label;
    if (detail::next_argument_view(args, label)) c.label.emplace(label);
  } else {
    c.path.assign(token_or_empty(args));
    if (const auto label = split_token(args, kTokenSet)) c.label.emplace(*label);
  }
  return c;
}

ScriptCommand parse_text(std::string_view args) {
  std::string_view rest = rest_or_empty(args);
  std::size_t i = 0;
  while (i < rest.size() && detail::is_ascii_space(rest[i])) ++i;
  rest.remove_prefix(i);
  cmd::Text c;
  if (rest.empty()) return c;  // Normal with the empty text
  switch (rest.front()) {
    case '~':
      c.mode.kind = TextMode::Kind::Blank;
      break;
    case '!':
      c.mode.kind = TextMode::Kind::Wait;
      break;
    case '@':
      c.mode.kind = TextMode::Kind::Auto;
      c.mode.text.assign(rest.substr(1));
      break;
    default:
      c.mode.text.assign(rest);
      break;
  }
  return c;
}

ScriptCommand parse_note(std::string_view args) {
  const std::string_view trimmed = trim_ascii(args);
  cmd::Text c;
  if (auto line = parse_dialogue_line(trimmed)) {
    c.mode.text = std::move(*line);
  } else {
    c.mode.text = clean_text_markup(strip_quotes(trimmed));
  }
  return c;
}

ScriptCommand parse_choice(std::string_view args, bool cleaned) {
  cmd::Choice c;
  while (const auto piece = split_token(args, kOptionSet)) {
    if (cleaned) {
      c.options.push_back(clean_quoted(*piece));
    } else {
      c.options.emplace_back(*piece);
    }
  }
  return c;
}

template <typename Record>
Record parse_setvar_fields(std::string_view args) {
  Record c;
  c.name.assign(token_or_empty(args));
  if (const auto op = split_token(args, kTokenSet)) {
    std::size_t n = 0;
    c.op = SetvarOp::from_char(detail::decode_front(*op, n));
  }
  c.value.assign(rest_or_empty(args));
  return c;
}

ScriptCommand parse_var(std::string_view args) {
  cmd::Setvar c;
  std::string_view name = token_or_empty(args);
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  c.name.assign(name);
  if (const auto op = split_token(args, kTokenSet)) {
    std::size_t n = 0;
    c.op = SetvarOp::from_char(detail::decode_front(*op, n));
  }
  c.value.assign(trim_ascii(rest_or_empty(args)));
  return c;
}

ScriptCommand parse_if(std::string_view args) {
  cmd::If c;
  c.left.assign(token_or_empty(args));
  c.op = parse_compare_op(token_or_empty(args));
  c.right.assign(rest_or_empty(args));
  return c;
}

ScriptCommand parse_delay(std::string_view args) {
  cmd::Delay c;
  if (const auto token = split_token(args, kTokenSet)) {
    if (const auto frames = is_seconds_value(*token)) {
      c.frames = *frames;
    } else {
      c.frames = static_cast<std::uint32_t>(std::max(0, parse_int_saturating(*token)));
    }
  }
  return c;
}

ScriptCommand parse_random(std::string_view args) {
  cmd::Random c;
  c.name.assign(token_or_empty(args));
  c.low = next_int_token(args).value_or(0);
  c.high = next_int_token(args).value_or(0);
  return c;
}

// Builds the command of one line; `unknown` receives an unknown command's token.
ScriptCommand parse_line(std::string_view line, std::string_view& unknown) {
  const std::string_view trimmed = trim_ascii(line);
  if (trimmed.empty()) return cmd::Skip{};
  const char first = trimmed.front();
  if (first == '[' || first == '"' || first == '\'') {
    if (auto text = parse_dialogue_line(trimmed)) {
      return cmd::Text{TextMode{TextMode::Kind::Normal, std::move(*text)}};
    }
  }
  if (first == '#' || first == ';') return cmd::Skip{};
  std::string_view args = trimmed;
  const std::string_view token = token_or_empty(args);
  switch (lookup_keyword(token)) {
    case Keyword::None:
      unknown = token;
      return cmd::Skip{};
    case Keyword::Bg:
      return parse_bg(args);
    case Keyword::Bgload:
      return parse_bgload(args);
    case Keyword::Img:
      return parse_img(args);
    case Keyword::Setimg:
      return parse_setimg(args);
    case Keyword::Sound:
      return parse_sound(args);
    case Keyword::Music:
      return parse_music(args);
    case Keyword::Text:
      return parse_text(args);
    case Keyword::Note:
      return parse_note(args);
    case Keyword::Choice:
      return parse_choice(args, false);
    case Keyword::Select:
      return parse_choice(args, true);
    case Keyword::Setvar:
      return parse_setvar_fields<cmd::Setvar>(args);
    case Keyword::Gsetvar:
      return parse_setvar_fields<cmd::Gsetvar>(args);
    case Keyword::Var:
      return parse_var(args);
    case Keyword::Reset:
      return cmd::Setvar{"~", SetvarOp{SetvarOp::kClear}, "~"};
    case Keyword::If:
      return parse_if(args);
    case Keyword::Fi:
      return cmd::Fi{};
    case Keyword::Jump:
      return parse_jump(args);
    case Keyword::Delay:
      return parse_delay(args);
    case Keyword::Random:
      return parse_random(args);
    case Keyword::Label:
      return cmd::Label{std::string(token_or_empty(args))};
    case Keyword::Goto:
      return cmd::Goto{std::string(token_or_empty(args))};
    case Keyword::Cleartext: {
      const auto next = split_token(args, kTokenSet);
      return cmd::Cleartext{next && next->front() == '!'};
    }
    case Keyword::Cls:
      return cmd::Cleartext{true};
    case Keyword::Endscript:
      return cmd::Endscript{};
    case Keyword::Ignored:
      return cmd::Skip{};
  }
  return cmd::Skip{};
}

std::size_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

void parse_lines(std::string_view text, ScriptProgram& program) {
  program.commands.reserve(count_lines(text));
  std::vector<std::size_t> open_ifs;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl ? end + 1 : text.size();

    const std::size_t i = program.commands.size();
    std::string_view unknown;
    ScriptCommand command = parse_line(line, unknown);
    switch (kind_of(command)) {
      case CommandKind::Skip:
        if (!unknown.empty()) {
          program.warnings.push_back({fmt::format("Unknown command: {}", unknown), i + 1});
        }
        break;
      case CommandKind::Text:
        if (program.text_count < std::numeric_limits<std::uint32_t>::max()) ++program.text_count;
        break;
      case CommandKind::If:
        open_ifs.push_back(i);
        break;
      case CommandKind::Fi:
        if (!open_ifs.empty()) {
          program.if_to_fi.emplace(open_ifs.back(), i);
          open_ifs.pop_back();
        }
        break;
      case CommandKind::Label: {
        const std::string& name = std::get<cmd::Label>(command).name;
        const auto it = program.labels.lower_bound(name);
        if (it == program.labels.end() || it->first != name) {
          program.labels.emplace_hint(it, name, LabelTarget{i, program.text_count});
        }
        break;
      }
      default:
        break;
    }
    program.commands.push_back(std::move(command));
  }
  for (const std::size_t j : open_ifs) {
    program.warnings.push_back(
        {"Invalid nesting of if's. Reached the end of the file before "
         "encountering the required number of fi's",
         j + 1});
  }
}

}  // namespace

ScriptProgram parse_script_text(std::string_view text) {
  ScriptProgram program;
  parse_lines(text, program);
  return program;
}

ScriptProgram parse_script(std::span<const std::uint8_t> bytes) {
  ScriptProgram program;
  DecodedScript decoded = decode_script_text(bytes);
  if (decoded.warning) program.warnings.push_back({std::move(*decoded.warning), 1});
  parse_lines(decoded.text, program);
  return program;
}

std::optional<std::string> parse_dialogue_line(std::string_view input) {
  const std::string_view t = trim_ascii(input);
  if (t.empty()) return std::nullopt;
  if (t.front() == '[') {
    const std::size_t close = t.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view speaker = trim_unicode_space(t.substr(1, close - 1));
    const std::string_view rest = trim_ascii(t.substr(close + 1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
    const std::string_view spoken = strip_quotes(rest);
    std::string out;
    out.reserve(speaker.size() + spoken.size() + 4);
    if (speaker.empty()) {
      // the spoken text alone
    } else if (speaker.front() == '$') {
      // "{$name}: " lets interpolation put the variable's value in the speaker's place.
      out.append("{$").append(speaker.substr(1)).append("}: ");
    } else {
      out.append(speaker).append(": ");
    }
    detail::append_clean_text_markup(out, spoken);
    return out;
  }
  if (t.size() >= 2 &&
      ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    return clean_text_markup(t.substr(1, t.size() - 2));
  }
  return std::nullopt;
}

CompareOp parse_compare_op(std::string_view text) {
  if (text.size() >= 2) {
    const std::string_view two = text.substr(0, 2);
    if (two == "==") return {CompareOp::Kind::Eq, {}};
    if (two == "!=") return {CompareOp::Kind::Ne, {}};
    if (two == ">=") return {CompareOp::Kind::Ge, {}};
    if (two == "<=") return {CompareOp::Kind::Le, {}};
  }
  if (!text.empty() && text.front() == '<') return {CompareOp::Kind::Lt, {}};
  if (!text.empty() && text.front() == '>') return {CompareOp::Kind::Gt, {}};
  return {CompareOp::Kind::Unknown, std::string(text)};
}

}  // namespace mirn::script
