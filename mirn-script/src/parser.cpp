// The script line parser: one command per line, plus the label and if/fi tables.
#include "mirn/script/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "decoding.hpp"
#include "lexical.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf16.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/script/text_decoding.hpp"
#include "mirn/script/tokens.hpp"

namespace mirn::script {

namespace {

// The size of a text that is not the last of its record.
std::uint32_t leading_text_size(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("script text of 4 GiB or more");
  }
  return static_cast<std::uint32_t>(text.size());
}

std::string joined(std::initializer_list<std::string_view> texts) {
  std::size_t size = 0;
  for (const std::string_view t : texts) size += t.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view t : texts) out.append(t);
  return out;
}

}  // namespace

namespace cmd {

Assignment::Assignment(std::string_view name, SetvarOp op, std::string_view value)
    : texts_(joined({name, value})), name_size_(leading_text_size(name)), op_(op) {}

If::If(std::string_view left, std::string_view op, std::string_view right)
    : texts_(joined({left, op, right})),
      left_size_(leading_text_size(left)),
      op_size_(leading_text_size(op)) {}

CompareOp If::op() const { return parse_compare_op(op_text()); }

Jump::Jump(std::string_view path, std::optional<std::string_view> label)
    : texts_(joined({path, label.value_or(std::string_view{})})),
      path_size_(leading_text_size(path)),
      has_label_(label.has_value()) {}

}  // namespace cmd

std::string SetvarOp::to_utf8() const {
  std::string out;
  base::append_utf8(out, to_char());
  return out;
}

namespace {

using base::trim_unicode_white_space;
using detail::is_digit;
using detail::strip_quotes;

std::int16_t clamp16(std::int64_t v) { return base::clamp_cast<std::int16_t>(v); }

// An optional sign and at least one digit, nothing else (after trimming Unicode white space),
// within the 32-bit range.
std::optional<std::int32_t> parse_strict_int(std::string_view s) {
  s = trim_unicode_white_space(s);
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
  args = base::trim_unicode_white_space_front(args);
  return !args.empty() && (args.front() == '"' || args.front() == '\'');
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

cmd::Bgload parse_bgload(std::string_view args) {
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

cmd::Bgload parse_bg(std::string_view args) {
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

cmd::Setimg parse_setimg(std::string_view args) {
  cmd::Setimg c;
  c.path.assign(token_or_empty(args));
  if (const auto x = split_token(args, kTokenSet)) c.x = clamp16(parse_int_saturating(*x));
  if (const auto y = split_token(args, kTokenSet)) c.y = clamp16(parse_int_saturating(*y));
  return c;
}

cmd::Setimg parse_img(std::string_view args) {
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

cmd::Sound parse_sound(std::string_view args) {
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

cmd::Music parse_music(std::string_view args) {
  cmd::Music c;
  c.path.assign(args_quoted(args) ? argument_or_empty(args) : token_or_empty(args));
  return c;
}

cmd::Jump parse_jump(std::string_view args) {
  if (args_quoted(args)) {
    const std::string_view path = argument_or_empty(args);
    std::string_view label;
    if (detail::next_argument_view(args, label)) return {path, label};
    return {path, std::nullopt};
  }
  const std::string_view path = token_or_empty(args);
  return {path, split_token(args, kTokenSet)};
}

cmd::Text parse_text(std::string_view args) {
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

cmd::Text parse_note(std::string_view args) {
  const std::string_view trimmed = trim_ascii(args);
  cmd::Text c;
  if (auto line = parse_dialogue_line(trimmed)) {
    c.mode.text = std::move(*line);
  } else {
    c.mode.text = clean_text_markup(strip_quotes(trimmed));
  }
  return c;
}

cmd::Choice parse_choice(std::string_view args) {
  cmd::Choice c;
  while (const auto piece = split_token(args, kOptionSet)) c.options.emplace_back(*piece);
  return c;
}

cmd::Choice parse_select(std::string_view args) {
  cmd::Choice c;
  while (const auto piece = split_token(args, kOptionSet))
    c.options.push_back(clean_quoted(*piece));
  return c;
}

template <typename Record>
Record parse_setvar_fields(std::string_view args) {
  const std::string_view name = token_or_empty(args);
  const auto op = split_token(args, kTokenSet);
  return {name, op ? SetvarOp::from_char(detail::first_char(*op)) : SetvarOp{},
          rest_or_empty(args)};
}

cmd::Setvar parse_var(std::string_view args) {
  std::string_view name = token_or_empty(args);
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  const auto op = split_token(args, kTokenSet);
  return {name, op ? SetvarOp::from_char(detail::first_char(*op)) : SetvarOp{},
          trim_ascii(rest_or_empty(args))};
}

cmd::If parse_if(std::string_view args) {
  const std::string_view left = token_or_empty(args);
  const std::string_view op = token_or_empty(args);
  return {left, op, rest_or_empty(args)};
}

cmd::Delay parse_delay(std::string_view args) {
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

cmd::Random parse_random(std::string_view args) {
  cmd::Random c;
  c.name.assign(token_or_empty(args));
  c.low = next_int_token(args).value_or(0);
  c.high = next_int_token(args).value_or(0);
  return c;
}

cmd::Label parse_label(std::string_view args) {
  return cmd::Label{std::string(token_or_empty(args))};
}

cmd::Goto parse_goto(std::string_view args) { return cmd::Goto{std::string(token_or_empty(args))}; }

cmd::Cleartext parse_cleartext(std::string_view args) {
  const auto next = split_token(args, kTokenSet);
  return cmd::Cleartext{next && next->front() == '!'};
}

template <class Record>
Record no_arguments(std::string_view) {
  return Record{};
}

cmd::Setvar parse_reset(std::string_view) {
  return cmd::Setvar{"~", SetvarOp{SetvarOp::kClear}, "~"};
}

cmd::Cleartext parse_cls(std::string_view) { return cmd::Cleartext{true}; }

// A keyword, the function that reads its arguments (what remains of the line after the keyword
// and one delimiter) and, checked here, the kind that function gives.
struct CommandSyntax {
  std::string_view keyword;
  ScriptCommand (*parse)(std::string_view args);
};

template <CommandKind K, auto Parse>
constexpr CommandSyntax syntax(std::string_view keyword) {
  static_assert(
      std::is_same_v<std::invoke_result_t<decltype(Parse), std::string_view>, CommandRecord<K>>,
      "the parse function gives the record of another kind");
  return {keyword, [](std::string_view args) { return ScriptCommand(Parse(args)); }};
}

using K = CommandKind;

constexpr CommandSyntax kCommandSyntax[] = {
    syntax<K::Bgload, parse_bg>("bg"),
    syntax<K::Bgload, parse_bgload>("bgload"),
    syntax<K::Setimg, parse_img>("img"),
    syntax<K::Setimg, parse_setimg>("setimg"),
    syntax<K::Sound, parse_sound>("sound"),
    syntax<K::Music, parse_music>("music"),
    syntax<K::Text, parse_text>("text"),
    syntax<K::Text, parse_note>("note"),
    syntax<K::Choice, parse_choice>("choice"),
    syntax<K::Choice, parse_select>("select"),
    syntax<K::Setvar, parse_setvar_fields<cmd::Setvar>>("setvar"),
    syntax<K::Setvar, parse_var>("var"),
    syntax<K::Setvar, parse_reset>("reset"),
    syntax<K::Gsetvar, parse_setvar_fields<cmd::Gsetvar>>("gsetvar"),
    syntax<K::If, parse_if>("if"),
    syntax<K::Fi, no_arguments<cmd::Fi>>("fi"),
    syntax<K::Jump, parse_jump>("jump"),
    syntax<K::Delay, parse_delay>("delay"),
    syntax<K::Random, parse_random>("random"),
    syntax<K::Label, parse_label>("label"),
    syntax<K::Goto, parse_goto>("goto"),
    syntax<K::Cleartext, parse_cleartext>("cleartext"),
    syntax<K::Cleartext, parse_cls>("cls"),
    syntax<K::Cleartext, parse_cls>("clearscreen"),
    syntax<K::Endscript, no_arguments<cmd::Endscript>>("endscript"),
    // Accepted without a warning and ignored.
    syntax<K::Skip, no_arguments<cmd::Skip>>("effect"),
    syntax<K::Skip, no_arguments<cmd::Skip>>("stopskip"),
};

// Compared byte by byte in line: keywords are short, and most rows differ in size or first byte.
bool is_keyword(std::string_view keyword, std::string_view token) {
  if (keyword.size() != token.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (keyword[i] != token[i]) return false;
  }
  return true;
}

const CommandSyntax* find_command(std::string_view token) {
  for (const CommandSyntax& row : kCommandSyntax) {
    if (is_keyword(row.keyword, token)) return &row;
  }
  return nullptr;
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
  const CommandSyntax* row = find_command(token);
  if (row == nullptr) {
    unknown = token;
    return cmd::Skip{};
  }
  return row->parse(args);
}

// Builds a program line by line from text handed over in pieces of whole lines.
class LineParser {
 public:
  LineParser(ScriptProgram& program, std::size_t lines) : program_(program) {
    program_.commands.reserve(lines);
  }

  // Every line of `text` (split at LF, a CR before it dropped); an LF that ends `text` does not
  // open another line, so a piece must end with one unless it is the last.
  void add_lines(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
      const std::size_t end =
          nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
      std::string_view line = text.substr(pos, end - pos);
      if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl ? end + 1 : text.size();
      add_line(line);
    }
  }

  // The warnings for the ifs left open.
  void finish() {
    for (const std::size_t j : open_ifs_) {
      program_.warnings.push_back(
          {"Invalid nesting of if's. Reached the end of the file before "
           "encountering the required number of fi's",
           j + 1});
    }
    open_ifs_.clear();
  }

 private:
  void add_line(std::string_view line) {
    const std::size_t i = program_.commands.size();
    std::string_view unknown;
    ScriptCommand command = parse_line(line, unknown);
    switch (kind_of(command)) {
      case CommandKind::Skip:
        if (!unknown.empty()) {
          program_.warnings.push_back({fmt::format("Unknown command: {}", unknown), i + 1});
        }
        break;
      case CommandKind::Text:
        base::sat_inc(program_.text_count);
        break;
      case CommandKind::If:
        open_ifs_.push_back(i);
        break;
      case CommandKind::Fi:
        if (!open_ifs_.empty()) {
          program_.if_to_fi.emplace(open_ifs_.back(), i);
          open_ifs_.pop_back();
        }
        break;
      case CommandKind::Label: {
        const std::string& name = std::get<cmd::Label>(command).name;
        const auto it = program_.labels.lower_bound(name);
        if (it == program_.labels.end() || it->first != name) {
          program_.labels.emplace_hint(it, name, LabelTarget{i, program_.text_count});
        }
        break;
      }
      default:
        break;
    }
    program_.commands.push_back(std::move(command));
  }

  ScriptProgram& program_;
  std::vector<std::size_t> open_ifs_;
};

// The number of lines of a text whose line feeds are `line_feeds` and whose last character is
// (or is not) a line feed.
std::size_t line_count(std::size_t line_feeds, bool empty, bool ends_with_line_feed) {
  return empty ? 0 : line_feeds + (ends_with_line_feed ? 0 : 1);
}

bool is_utf16(TextEncoding encoding) {
  return encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be;
}

// Whether the UTF-16 unit at `at` is a line feed.
bool is_line_feed_unit(std::span<const std::uint8_t> body, std::size_t at, TextEncoding encoding) {
  const base::ByteOrder order =
      encoding == TextEncoding::utf16le ? base::ByteOrder::Little : base::ByteOrder::Big;
  return base::utf16_unit(body.data() + at, order) == 0x000A;
}

// The lines of an encoded body, counted by its line feeds: in every script encoding a line feed
// is the byte 0A (the unit 000A in UTF-16) and that byte or unit is never part of another
// character, even a malformed one.
std::size_t count_encoded_lines(std::span<const std::uint8_t> body, TextEncoding encoding) {
  if (!is_utf16(encoding)) {
    return line_count(static_cast<std::size_t>(std::count(body.begin(), body.end(), 0x0A)),
                      body.empty(), !body.empty() && body.back() == 0x0A);
  }
  std::size_t line_feeds = 0;
  for (std::size_t at = 0; at + 1 < body.size(); at += 2) {
    line_feeds += is_line_feed_unit(body, at, encoding) ? 1 : 0;
  }
  const bool ends_with_line_feed =
      body.size() % 2 == 0 && !body.empty() && is_line_feed_unit(body, body.size() - 2, encoding);
  return line_count(line_feeds, body.empty(), ends_with_line_feed);
}

// How much of a body is decoded at once.
constexpr std::size_t kPieceBytes = 64 * 1024;

// The end of the piece of `body` that starts at `from`: just after the first line feed at or
// after from + kPieceBytes, or the end of the body. Decoding starts afresh after a line feed, so
// the pieces decode to exactly the text of the whole body.
std::size_t piece_end(std::span<const std::uint8_t> body, std::size_t from, TextEncoding encoding) {
  if (body.size() - from <= kPieceBytes) return body.size();
  if (!is_utf16(encoding)) {
    const void* nl =
        std::memchr(body.data() + from + kPieceBytes, 0x0A, body.size() - from - kPieceBytes);
    return nl ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - body.data()) + 1
              : body.size();
  }
  for (std::size_t at = from + kPieceBytes; at + 1 < body.size(); at += 2) {
    if (is_line_feed_unit(body, at, encoding)) return at + 2;
  }
  return body.size();
}

}  // namespace

ScriptProgram parse_script_text(std::string_view text) {
  ScriptProgram program;
  const std::size_t line_feeds =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  LineParser parser(program, line_count(line_feeds, text.empty(), text.ends_with('\n')));
  parser.add_lines(text);
  parser.finish();
  return program;
}

// The text of a valid UTF-8 file is parsed where it lies; any other file is decoded one piece at
// a time into one reused buffer, so a program never costs the whole decoded text on top.
ScriptProgram parse_script(std::span<const std::uint8_t> bytes) {
  ScriptProgram program;
  detail::ScriptSource source = detail::choose_script_source(bytes);
  if (source.warning) program.warnings.push_back({std::move(*source.warning), 1});
  const std::span<const std::uint8_t> body = source.body;
  LineParser parser(program, count_encoded_lines(body, source.encoding));
  if (source.valid_utf8) {
    parser.add_lines({reinterpret_cast<const char*>(body.data()), body.size()});
  } else {
    std::string text;
    for (std::size_t from = 0; from < body.size();) {
      const std::size_t end = piece_end(body, from, source.encoding);
      detail::decode_piece(body.subspan(from, end - from), source.encoding, text);
      parser.add_lines(text);
      from = end;
    }
  }
  parser.finish();
  return program;
}

std::optional<std::string> parse_dialogue_line(std::string_view input) {
  const std::string_view t = trim_ascii(input);
  if (t.empty()) return std::nullopt;
  if (t.front() == '[') {
    const std::size_t close = t.find(']', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view speaker = trim_unicode_white_space(t.substr(1, close - 1));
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
