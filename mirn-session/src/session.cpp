/*
 * Creates and resets a Session, puts scripts into it and gives out their commands by index. Both
 * loaders first set the name and clear the position, then parse through a cache and swap in the
 * shared program. When the file cannot be read, an empty program takes its place, so s.program can
 * be followed without a null test. The rest keeps records of recent commands and missing files,
 * and picks out the lines for translation: the one now shown and those that follow s.pc.
 */
#include "mirn/session/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "mirn/base/saturating.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/base/unicode_space.hpp"
#include "mirn/gfx/text/markup.hpp"
#include "mirn/session/scene_rebuild.hpp"
#include "mirn/session/translation_text.hpp"
#include "mirn/vfs/skin.hpp"

namespace mirn::session {

namespace {

namespace cmd = script::cmd;
using script::CommandKind;

// Sprite images the scene keeps decoded.
constexpr std::uint64_t kSceneCacheEntries = 9;
// How far ahead the upcoming lines are looked for, and how many are kept.
constexpr std::uint64_t kUpcomingLookahead = 48;

bool contains_byte(std::string_view text, char c) {
  // An empty view may hold a null pointer, which memchr must not be given even with a length of 0.
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// The line as the translation keys see it: markup removed and white space trimmed. Markup
// begins with a backslash or an escape character; most lines have neither and are not copied
// twice.
std::string plain_line(std::string_view text) {
  if (!contains_byte(text, '\\') && !contains_byte(text, '\x1b')) {
    return std::string(base::trim_unicode_white_space(text));
  }
  // Trimming comes after the markup is gone, because a code removed at either end can leave white
  // space there.
  return std::string(base::trim_unicode_white_space(gfx::strip_markup(text)));
}

// A line of the script as it will be shown; a text without "$" names no variable.
std::string upcoming_text(const script::ScriptVars& vars, std::string_view text) {
  if (!contains_byte(text, '$')) return std::string(text);
  return script::interpolate_vars(vars, text);
}

}  // namespace

// Parsed once, on the first call, and shared from then on. It stands in wherever no script is
// loaded, since fetch_command and collect_upcoming_lines follow s.program without testing it.
SharedProgram empty_program() {
  static const SharedProgram empty =
      std::make_shared<const script::ScriptProgram>(script::parse_script({}));
  return empty;
}

std::unique_ptr<Session> create_session(vfs::Vfs vfs, std::unique_ptr<audio::AudioPlayer> audio,
                                        gfx::FontSet fonts, const SessionConfig& config) {
  // Replaced before anything else, as the volume calls below and later uses of s.audio follow the
  // pointer without a test.
  if (!audio) audio = std::make_unique<audio::RecordingAudioPort>();
  auto session = std::make_unique<Session>(std::move(vfs));
  Session& s = *session;

  audio->set_sound_volume(config.sound_volume);
  audio->set_music_volume(config.music_volume);

  s.fonts = std::move(fonts);
  // The pane and the choice list are both made from s.fonts, so the fonts must have moved in by
  // now.
  s.text_pane = create_text_pane(
      s.fonts, config.font_size, config.text_speed, colour_from_rgb5(config.background_colour),
      colour_from_rgb5(config.text_colour), colour_from_rgb5(config.active_text_colour));
  s.choice = create_choice_list(s.fonts, config.font_size);

  // Set before the rebuild and the loads below, which log into this ring; assigning it after them
  // would throw their records away.
  s.log_ring = RecentLogRing(kLogRingLimit, config.debug_level);
  s.program = empty_program();

  const vfs::ScreenSize size = vfs::load_screen_size(s.vfs);
  s.scene = gfx::scene_new(kSceneCacheEntries);
  if (size.from_file) {
    // The reader gives only positive sizes; 0 would stand for the screen's own side.
    s.scene.virtual_width =
        size.width > 0 ? static_cast<std::uint32_t>(size.width) : base::kScreenWidth;
    s.scene.virtual_height =
        size.height > 0 ? static_cast<std::uint32_t>(size.height) : base::kScreenHeight;
    s.scene.size_declared = true;
  }

  s.novel = config.novel;
  s.audio = std::move(audio);
  s.rng_state = config.seed;

  rebuild_scene(s, true);
  load_global_vars(s.vfs, s.vars.global, s.global_file, s.log_ring, GlobalVarsLoad::Create);
  // The result is not looked at: without a main script the session is still created, with the
  // empty program and waiting for input.
  load_script(s, kMainScript);
  start_image_ahead(s);
  return session;
}

// Leaves the session without a script, so the caller has to load one next, as load_slot does.
// Fonts, parsed scripts and the list of missing resources carry over.
void reset_session(Session& s) {
  clear_text_pane(s.text_pane);
  clear_choice_list(s.choice);
  gfx::scene_reset(s.scene);
  s.audio->stop_all();
  s.vars.local.clear();
  // The global bank is left to the reload below: it empties the bank when global.sav is absent
  // and keeps it when the file exists but cannot be read, so nothing saved is lost.
  s.script_name.clear();
  s.program = empty_program();
  s.pc = 0;
  s.text_skip = 0;
  s.resume_position.reset();
  s.delay = 0;
  s.wait_for_input = false;
  s.recent_ops.clear();
  clear_pending_requests(s.translation);
  load_global_vars(s.vfs, s.vars.global, s.global_file, s.log_ring, GlobalVarsLoad::Reset);
}

namespace {

// parse_script of the bytes, from the cache when the same bytes were parsed lately.
SharedProgram parse_script_cached(ParsedScripts& cache, std::string_view path,
                                  std::vector<std::uint8_t> bytes) {
  FileBytesKey key{std::string(path), std::move(bytes)};
  // The shared pointer is copied out, so the program outlives its cache entry for as long as a
  // session uses it.
  if (const SharedProgram* hit = cache.get(key)) return *hit;
  SharedProgram program =
      std::make_shared<const script::ScriptProgram>(script::parse_script(key.bytes));
  // A script over the limit is parsed anew at each load. The key moves away only here, after the
  // parse and the size test have read its bytes.
  if (key.bytes.size() <= kParsedScriptMaxBytes) cache.put(std::move(key), program, 0);
  return program;
}

}  // namespace

namespace {

// Runs before the file is read, so a failed load also leaves the new name and position 0. Since
// the resume position is cleared too, load_slot sets its own only after load_script has returned.
void start_script(Session& s, std::string_view path) {
  s.script_name.assign(path);
  s.pc = 0;
  s.text_skip = 0;
  // A position counts lines of the script it was saved in.
  s.resume_position.reset();
}

void set_program(Session& s, std::string_view path, std::vector<std::uint8_t> bytes) {
  // Every byte string parses; what the parser could not read comes back as warnings.
  SharedProgram program = parse_script_cached(s.parsed_scripts, path, std::move(bytes));
  // The warnings are part of the program, so a script taken from the cache logs them again at each
  // load.
  for (const script::ScriptWarning& w : program->warnings) {
    log_record(s.log_ring, DebugLevel::Warning, kTargetScript,
               fmt::format("{}:{}: {}", path, w.line, w.message));
  }
  log_record(s.log_ring, DebugLevel::Verbose, kTargetScript, fmt::format("Set script: {}", path));
  s.program = std::move(program);
}

}  // namespace

bool load_script(Session& s, std::string_view path) {
  start_script(s, path);
  auto bytes = vfs::vfs_read(s.vfs, path);
  if (!bytes) {
    record_missing_resource(s, path);
    log_record(s.log_ring, DebugLevel::Error, kTargetScript,
               fmt::format("Unable to open script file: {}\nPress A to continue.", path));
    // The old program has to go: the name is already the new one, and pc 0 would run the old
    // script from its start.
    s.program = empty_program();
    s.wait_for_input = true;
    return false;
  }
  set_program(s, path, std::move(*bytes));
  return true;
}

// Does the work of load_script on bytes the caller already has. No read can fail here, so there is
// nothing to report.
void load_script_bytes(Session& s, std::string_view path, std::vector<std::uint8_t> bytes) {
  start_script(s, path);
  set_program(s, path, std::move(bytes));
}

const script::ScriptCommand& eof_command() {
  // Static, so that fetch_command can return it by reference just like a command of the program.
  static const script::ScriptCommand kEof{cmd::Eof{}};
  return kEof;
}

// An index past the end is allowed and gives eof: with 3 commands, index 3 or more does so. A
// returned reference into the program is good only while that program lives, and loading another
// script can release it.
const script::ScriptCommand& fetch_command(const Session& s, std::uint64_t index) {
  if (index >= s.program->commands.size()) return eof_command();
  return s.program->commands[static_cast<std::size_t>(index)];
}

std::string_view command_op_name(const script::ScriptCommand& command) {
  // Neither switch has a default, so a compiler that checks enum switches can point out a kind
  // that has no name yet. The returns after them serve values outside the enums. The names are
  // literals, so a returned view does not depend on the command.
  switch (script::kind_of(command)) {
    case CommandKind::Bgload:
      return "bgload";
    case CommandKind::Setimg:
      return "setimg";
    case CommandKind::Sound:
      return "sound";
    case CommandKind::Music:
      return "music";
    case CommandKind::Text:
      switch (std::get<cmd::Text>(command).mode.kind) {
        case script::TextMode::Kind::Blank:
          return "text_blank";
        case script::TextMode::Kind::Wait:
          return "text_wait";
        case script::TextMode::Kind::Auto:
          return "text_auto";
        case script::TextMode::Kind::Normal:
          return "text";
      }
      return "text";
    case CommandKind::Choice:
      return "choice";
    case CommandKind::Setvar:
      return "setvar";
    case CommandKind::Gsetvar:
      return "gsetvar";
    case CommandKind::If:
      return "if";
    case CommandKind::Fi:
      return "fi";
    case CommandKind::Jump:
      return "jump";
    case CommandKind::Delay:
      return "delay";
    case CommandKind::Random:
      return "random";
    case CommandKind::Label:
      return "label";
    case CommandKind::Goto:
      return "goto";
    case CommandKind::Cleartext:
      return std::get<cmd::Cleartext>(command).hard ? "cleartext_hard" : "cleartext_soft";
    case CommandKind::Endscript:
      return "endscript";
    case CommandKind::Skip:
      return "skip";
    case CommandKind::Eof:
      return "eof";
  }
  return "skip";
}

void record_recent_op(Session& s, std::uint64_t pc, const script::ScriptCommand& command) {
  // The slot can still hold the dropped entry's values, so a field not written here would show old
  // data.
  RecentOp& op = s.recent_ops.push_slot();
  op.script_name.assign(s.script_name);  // reuses the dropped entry's storage
  op.pc = pc;
  op.op_name = command_op_name(command);
}

void record_missing_resource(Session& s, std::string_view path) {
  std::string p(path);
  // Paths are brought to one form before the duplicate test: "\bg\a.png" and "bg/a.png" both
  // become "bg/a.png". An empty path, or one of slashes alone, is not recorded.
  std::replace(p.begin(), p.end(), '\\', '/');
  const std::size_t start = p.find_first_not_of('/');
  if (start == std::string::npos) return;
  p.erase(0, start);
  for (std::size_t i = 0; i < s.missing_resources.size(); ++i) {
    if (s.missing_resources[i] == p) return;
  }
  s.missing_resources.push(std::move(p));
}

std::optional<std::pair<std::string, std::string>> prepare_line_translation(Session& s,
                                                                            std::string_view text) {
  const std::string plain = plain_line(text);
  if (plain.empty()) return std::nullopt;
  auto [speaker, part] = split_speaker_line(plain);
  if (part.empty()) return std::nullopt;
  // Counted only after both early returns, so a line with nothing to translate neither takes a
  // number nor replaces the line last shown.
  base::sat_inc(s.line_serial);
  // These are copies on purpose of order: the return below moves both strings away, so the session
  // must take its own first.
  s.shown_speaker = speaker;
  s.shown_line = part;
  return std::pair{std::move(speaker), std::move(part)};
}

std::vector<std::string> collect_upcoming_lines(const Session& s) {
  std::vector<std::string> lines;
  const std::uint64_t count = s.program->commands.size();
  // The window counts commands, not lines: pc 100 in a script of 120 gives min(148, 120) = 120.
  // The saturating sum keeps a huge pc from wrapping round to a small end.
  const std::uint64_t end = std::min(base::sat_add(s.pc, kUpcomingLookahead), count);
  for (std::uint64_t i = s.pc; i < end && lines.size() < kMaxUpcomingLines; ++i) {
    const script::ScriptCommand& command = s.program->commands[static_cast<std::size_t>(i)];
    switch (script::kind_of(command)) {
      // After these the story may go on elsewhere or stop, so the commands that follow may not be
      // shown next. An If does not end the scan, and the lines under it are collected whether or
      // not its condition will hold.
      case CommandKind::Choice:
      case CommandKind::Jump:
      case CommandKind::Goto:
      case CommandKind::Endscript:
      case CommandKind::Eof:
        return lines;
      case CommandKind::Text: {
        const script::TextMode& mode = std::get<cmd::Text>(command).mode;
        if (mode.kind != script::TextMode::Kind::Auto &&
            mode.kind != script::TextMode::Kind::Normal) {
          // Leaves the switch and not the loop, so the scan goes on with the next command.
          break;
        }
        // Variables take their present values; a Setvar passed on the way is not applied, so the
        // line can differ from the one shown later.
        const std::string plain = plain_line(upcoming_text(s.vars, mode.text));
        if (plain.empty()) break;
        auto [speaker, part] = split_speaker_line(plain);
        // The speaker is left out of the comparison: the same words from two speakers are kept
        // once, at their first place.
        if (!part.empty() && std::find(lines.begin(), lines.end(), part) == lines.end()) {
          lines.push_back(std::move(part));
        }
        break;
      }
      default:
        break;
    }
  }
  return lines;
}

}  // namespace mirn::session
