#include "mirn/session/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include "mirn/base/saturating.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/session/scene_rebuild.hpp"

namespace mirn::session {

namespace {

namespace cmd = script::cmd;
using script::CommandKind;

constexpr std::string_view kStopName = "~";

// One warning however many texts of a command were cut.
void log_cut(Session& s) {
  log_record(s.log_ring, DebugLevel::Warning, kTargetScript,
             fmt::format("Text cut at {} bytes while substituting variables",
                         script::kMaxInterpolatedBytes));
}

std::string substitute(Session& s, std::string_view text, bool& cut) {
  // Every variable reference holds a "$": most texts hold none and are taken as they are.
  if (text.empty() || std::memchr(text.data(), '$', text.size()) == nullptr) {
    return std::string(text);
  }
  bool this_cut = false;
  std::string out = script::interpolate_vars(s.vars, text, this_cut);
  cut = cut || this_cut;
  return out;
}

bool ascii_starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ascii_ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ascii_starts_with_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// The operator as the log shows it; a missing operator shows as nothing, never as a NUL byte
// (which would end the host's copy of the line).
std::string op_text(script::SetvarOp op) { return op.code == 0 ? std::string() : op.to_utf8(); }

// Sends the story to the end of the current script: the next step fetches the end-of-file
// command, which reloads the main script.
void go_to_end(Session& s) {
  s.pc = s.program->commands.size();
  s.text_skip = s.program->text_count;
}

// A label looked up exactly as given.
void goto_exact_label(Session& s, std::string_view label) {
  const auto it = s.program->labels.find(label);
  if (it == s.program->labels.end()) {
    log_record(s.log_ring, DebugLevel::Error, kTargetScript,
               fmt::format("goto cannot find label: '{}'", label));
    go_to_end(s);
    return;
  }
  s.pc = it->second.index;
  s.text_skip = it->second.text_count;
}

void run_bgload(Session& s, const cmd::Bgload& c, bool silent) {
  gfx::Scene& scene = s.scene;
  // An earlier background change nobody saw yet is shown before this one replaces it.
  if (scene.bg_changed) rebuild_scene(s, silent);
  std::string path = "background/" + substitute_vars(s, c.path);
  if (path != scene.background_path) scene.bg_changed = true;
  scene.background_path = std::move(path);
  scene.bg_fade_frames = c.fade.value_or(std::int16_t{-1});  // negative: none given
  scene.sprites.clear();
  scene.dirty = true;
}

void run_setimg(Session& s, const cmd::Setimg& c) {
  gfx::Scene& scene = s.scene;
  const std::string name = substitute_vars(s, c.path);
  if (name.empty() || name == kStopName) {
    scene.sprites.clear();
    scene.dirty = true;
    return;
  }
  if (scene.sprites.size() >= gfx::kMaxSceneSprites) {
    log_record_str(s.log_ring, DebugLevel::Warning, kTargetGraphics,
                   "Maximum number of sprites reached");
    return;
  }
  scene.sprites.push_back({"foreground/" + name, c.x, c.y});
  scene.dirty = true;
}

void run_sound(Session& s, const cmd::Sound& c) {
  const std::string name = substitute_vars(s, c.path);
  if (name == kStopName) {
    s.audio->stop_sound();
    return;
  }
  const std::string path = "sound/" + name;
  auto file = find_sound_file(s, path);
  if (!file) {
    log_unreadable_file(s.log_ring, kTargetSound, "sound", file.error().path, file.error().error);
    record_missing_resource(s, path);
    log_record(s.log_ring, DebugLevel::Missing, kTargetSound,
               fmt::format("Sound not found: {}", path));
    return;
  }
  const audio::PlayMode mode = c.count < 0    ? audio::PlayMode::Loop
                               : c.count >= 2 ? audio::PlayMode::Counted
                                              : audio::PlayMode::Once;
  auto played = s.audio->play_sound(file->path, std::move(file->bytes), mode, c.count);
  if (!played) {
    log_record(s.log_ring, DebugLevel::Error, kTargetSound,
               fmt::format("Failed to play SFX '{}': {}", file->path, played.error().message()));
  }
}

void run_music(Session& s, const cmd::Music& c) {
  const std::string name = substitute_vars(s, c.path);
  if (name == kStopName) {
    s.audio->stop_music();
    return;
  }
  resolve_and_play_music(s, "sound/" + name);
}

// A text line as the pane takes it: substituted, then cut to the pane's bound with a warning
// naming the script line. Every caller has moved pc past the command, so pc is its 1-based
// line number.
std::string pane_text(Session& s, std::string_view source) {
  // Without references the line is its own text: only what the pane can keep is copied.
  if (std::memchr(source.data(), '$', source.size()) == nullptr) {
    source = source.substr(0, kMaxPaneMessageBytes + 1);
  }
  std::string line = substitute_vars(s, source);
  if (line.size() > kMaxPaneMessageBytes) {
    line.resize(base::utf8_cut(line, kMaxPaneMessageBytes));
    log_record(
        s.log_ring, DebugLevel::Warning, kTargetScript,
        fmt::format("{}:{}: Text line cut at {} bytes", s.script_name, s.pc, kMaxPaneMessageBytes));
  }
  return line;
}

void run_choice(Session& s, const cmd::Choice& c, bool silent, bool replay) {
  // A slot saved at a choice resumes here.
  s.resume_position.reset();
  rebuild_scene(s, silent);
  bool cut = false;
  std::vector<std::string> options;
  options.reserve(c.options.size());
  for (const std::string& option : c.options) options.push_back(substitute(s, option, cut));
  if (cut) log_cut(s);
  set_choice_options(s.choice, options, s.fonts, s.text_pane.font_size, s.text_pane.text_colour);
  if (!replay) request_options_translation(s.translation, std::move(options));
}

}  // namespace

void apply_assignment(Session& s, const script::cmd::Assignment& a, bool global) {
  auto applied = script::apply_setvar(s.vars, global, a.name(), a.op(), a.value());
  if (applied) {
    log_record(s.log_ring, DebugLevel::Verbose, kTargetScript,
               fmt::format("{} {} {} {}", global ? "gsetvar" : "setvar", a.name(), op_text(a.op()),
                           a.value()));
  } else {
    // A missing operator is a NUL character in the script's message; a NUL byte would end the
    // host's copy of the line, so it shows as nothing.
    std::string message = std::move(applied.error());
    std::erase(message, '\0');
    log_record(s.log_ring, DebugLevel::Warning, kTargetCore, std::move(message));
  }
}

void persist_global_vars(Session& s) {
  auto saved = save_global_vars(s.vfs, s.vars.global, s.global_file, s.save_generation);
  if (!saved) {
    log_record(s.log_ring, DebugLevel::Error, kTargetCore,
               fmt::format("Failed to persist global.sav: {}", saved.error().message()));
  }
}

namespace {

void run_assignment(Session& s, const script::cmd::Assignment& a, bool global) {
  apply_assignment(s, a, global);
  // Written whatever the assignment did, so the file always holds the bank.
  if (global) persist_global_vars(s);
}

void run_if(Session& s, const cmd::If& c, std::uint64_t index) {
  auto result = script::eval_if(s.vars, c.left(), c.op(), c.right());
  if (!result) {
    log_record(s.log_ring, DebugLevel::Error, kTargetScript, std::move(result.error()));
  } else if (*result) {
    return;
  }
  const auto fi = s.program->if_to_fi.find(static_cast<std::size_t>(index));
  if (fi == s.program->if_to_fi.end()) {
    log_record_str(s.log_ring, DebugLevel::Warning, kTargetScript,
                   "Invalid nesting of if's. Reached the end of the file before encountering "
                   "the required number of fi's");
    go_to_end(s);
    return;
  }
  // text_skip stays the number of text commands before pc: count those the jump passes over.
  std::uint32_t passed = 0;
  for (std::size_t i = static_cast<std::size_t>(index) + 1;
       i <= fi->second && i < s.program->commands.size(); ++i) {
    if (script::kind_of(s.program->commands[i]) == CommandKind::Text) base::sat_inc(passed);
  }
  s.pc = base::sat_add<std::uint64_t>(fi->second, 1);
  s.text_skip = base::sat_add(s.text_skip, passed);
}

// Loads the script at `path` when some place holds it; false, leaving all as it was, when none
// does. One lookup finds and reads the file.
bool load_script_if_there(Session& s, vfs::VfsBatch& batch, const std::string& path) {
  auto bytes = batch.read(path);
  if (bytes) {
    load_script_bytes(s, path, std::move(*bytes));
    return true;
  }
  if (bytes.error().is_not_found() || bytes.error().kind == vfs::VfsErrorKind::InvalidPath) {
    return false;
  }
  load_script(s, path);  // there but unreadable: logged, and the player is waited for
  return true;
}

void run_jump(Session& s, const cmd::Jump& c) {
  // The command lives in the program that load_script replaces: keep what is needed.
  std::string name = substitute_vars(s, c.path());
  std::replace(name.begin(), name.end(), '\\', '/');
  std::optional<std::string> label;
  if (c.label() && !c.label()->empty()) label.emplace(*c.label());

  const bool prefixed =
      ascii_starts_with_nocase(name, "script/") || ascii_starts_with_nocase(name, "scripts/");
  const std::string path = prefixed ? name : "script/" + name;

  vfs::VfsBatch batch(s.vfs);
  if (!load_script_if_there(s, batch, path)) {
    if (!label && s.program->labels.contains(name)) {
      // A label of the current script, named like a file: the name is already substituted.
      goto_exact_label(s, name);
      return;
    }
    if (ascii_ends_with_nocase(path, ".scr") || !load_script_if_there(s, batch, path + ".scr")) {
      load_script(s, path);  // logs the missing file and waits
    }
  }
  if (label) goto_label(s, *label);
}

void run_random(Session& s, const cmd::Random& c) {
  s.rng_state += 0x9E3779B97F4A7C15ull;
  std::int64_t value = c.low;
  if (c.high > c.low) {
    std::uint64_t z = s.rng_state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    const auto span = static_cast<std::uint64_t>(std::int64_t{c.high} - c.low + 1);
    value = c.low + static_cast<std::int64_t>(z % span);
  }
  auto applied = script::apply_setvar(
      s.vars, false, c.name, script::SetvarOp{script::SetvarOp::kAssign}, fmt::format("{}", value));
  if (!applied)
    log_record(s.log_ring, DebugLevel::Warning, kTargetCore, std::move(applied.error()));
}

void run_cleartext(Session& s, const cmd::Cleartext& c) {
  if (c.hard) {
    clear_text_pane(s.text_pane);
    clear_choice_list(s.choice);
    clear_line_request(s.translation);
    clear_choice_request(s.translation);
    return;
  }
  // Blank messages push everything out of view; the backlog keeps it.
  for (std::uint64_t i = 0; i <= s.text_pane.rows; ++i) append_text(s.text_pane, "", s.fonts);
}

}  // namespace

std::string substitute_vars(Session& s, std::string_view text) {
  bool cut = false;
  std::string out = substitute(s, text, cut);
  if (cut) log_cut(s);
  return out;
}

void step_one(Session& s, bool silent) {
  s.delay = 0;
  s.wait_for_input = false;
  const std::uint64_t i = s.pc;
  const script::ScriptCommand& command = fetch_command(s, i);
  record_recent_op(s, i, command);
  s.pc = base::sat_add<std::uint64_t>(i, 1);
  base::sat_inc(s.step_count);
  if (script::kind_of(command) == CommandKind::Text) base::sat_inc(s.text_skip);
  execute_command(s, command, i, silent, false);
  look_ahead_images(s);
}

void execute_command(Session& s, const script::ScriptCommand& command, std::uint64_t index,
                     bool silent, bool replay) {
  switch (script::kind_of(command)) {
    case CommandKind::Bgload:
      run_bgload(s, std::get<cmd::Bgload>(command), silent);
      return;
    case CommandKind::Setimg:
      run_setimg(s, std::get<cmd::Setimg>(command));
      return;
    case CommandKind::Sound:
      if (!silent) run_sound(s, std::get<cmd::Sound>(command));
      return;
    case CommandKind::Music:
      run_music(s, std::get<cmd::Music>(command));
      return;
    case CommandKind::Text:
      run_text_command(s, std::get<cmd::Text>(command), silent, replay);
      return;
    case CommandKind::Choice:
      run_choice(s, std::get<cmd::Choice>(command), silent, replay);
      return;
    case CommandKind::Setvar:
      if (!s.resume_position) run_assignment(s, std::get<cmd::Setvar>(command), false);
      return;
    case CommandKind::Gsetvar:
      if (!s.resume_position) run_assignment(s, std::get<cmd::Gsetvar>(command), true);
      return;
    case CommandKind::If:
      run_if(s, std::get<cmd::If>(command), index);
      return;
    case CommandKind::Jump:
      run_jump(s, std::get<cmd::Jump>(command));
      return;
    case CommandKind::Delay:
      if (!silent) {
        rebuild_scene(s, false);
        // The parser's count is unsigned; a huge one waits as long as a delay can.
        s.delay = static_cast<std::int32_t>(std::min<std::uint32_t>(
            std::get<cmd::Delay>(command).frames, std::numeric_limits<std::int32_t>::max()));
      }
      return;
    case CommandKind::Random:
      // Its draw is in the loaded variables; the generator does not move for it either.
      if (!s.resume_position) run_random(s, std::get<cmd::Random>(command));
      return;
    case CommandKind::Goto:
      goto_label(s, std::get<cmd::Goto>(command).label);
      return;
    case CommandKind::Cleartext:
      run_cleartext(s, std::get<cmd::Cleartext>(command));
      return;
    case CommandKind::Endscript:
    case CommandKind::Eof:
      // The story starts over from the main script; the variables stay.
      load_script(s, kMainScript);
      return;
    case CommandKind::Fi:
    case CommandKind::Label:
    case CommandKind::Skip:
      return;
  }
}

void run_text_command(Session& s, const cmd::Text& text, bool silent, bool replay) {
  // The line a slot was saved at: the story has caught up with the save.
  if (s.resume_position && s.text_skip > *s.resume_position) s.resume_position.reset();
  // Scene changes made before the line appear with it.
  if (!replay) rebuild_scene(s, silent);
  switch (text.mode.kind) {
    case script::TextMode::Kind::Blank:
      append_text(s.text_pane, "", s.fonts);
      s.wait_for_input = false;
      return;
    case script::TextMode::Kind::Wait:
      s.wait_for_input = true;
      return;
    case script::TextMode::Kind::Auto:
    case script::TextMode::Kind::Normal:
      break;
  }
  const std::string line = pane_text(s, text.mode.text);
  append_text(s.text_pane, line, s.fonts);
  if (auto shown = prepare_line_translation(s, line)) {
    std::vector<std::string> upcoming = collect_upcoming_lines(s);
    std::optional<std::string> speaker;
    if (!shown->first.empty()) speaker = std::move(shown->first);
    if (silent || replay) {
      set_current_translation_line(s.translation, std::move(speaker), std::move(shown->second),
                                   std::move(upcoming));
    } else {
      set_current_translation_line(s.translation, speaker, shown->second, upcoming);
      request_line_translation(s.translation, std::move(shown->second), std::move(speaker),
                               std::move(upcoming));
    }
  }
  s.wait_for_input = text.mode.kind == script::TextMode::Kind::Normal;
}

void goto_label(Session& s, std::string_view label) {
  goto_exact_label(s, substitute_vars(s, label));
}

std::expected<SoundFile, SoundFileError> find_sound_file(const Session& s, std::string_view path) {
  // The names are tried together: the folders are looked at once for all of them.
  vfs::VfsBatch batch(s.vfs);
  auto bytes = batch.read(path);
  if (bytes) return SoundFile{std::string(path), std::move(*bytes)};
  SoundFileError failure{std::string(path), std::move(bytes.error())};
  if (!failure.error.is_not_found()) return std::unexpected(std::move(failure));
  static constexpr std::array<std::string_view, 6> kExtensions = {".mp3", ".ogg", ".aac",
                                                                  ".m4a", ".wav", ".raw"};
  for (std::string_view ext : kExtensions) {
    std::string extended = std::string(path) + std::string(ext);
    auto found = batch.read(extended);
    if (found) return SoundFile{std::move(extended), std::move(*found)};
    if (failure.error.is_not_found() && !found.error().is_not_found()) {
      failure = {std::move(extended), std::move(found.error())};
    }
  }
  return std::unexpected(std::move(failure));
}

void resolve_and_play_music(Session& s, std::string_view path) {
  if (path.empty() || path == kStopName || path == "sound/~") {
    s.audio->stop_music();
    return;
  }
  auto file = find_sound_file(s, path);
  if (!file) {
    log_unreadable_file(s.log_ring, kTargetSound, "music", file.error().path, file.error().error);
    record_missing_resource(s, path);
    log_record(s.log_ring, DebugLevel::Missing, kTargetSound,
               fmt::format("Music not found: {}", path));
    return;
  }
  auto played = s.audio->play_music(file->path, std::move(file->bytes));
  if (!played) {
    log_record(s.log_ring, DebugLevel::Error, kTargetSound,
               fmt::format("Failed to play music '{}': {}", file->path, played.error().message()));
  }
}

void poll_audio(Session& s) {
  s.audio->poll();
  if (auto failure = s.audio->take_music_failure()) {
    log_record(
        s.log_ring, DebugLevel::Warning, kTargetSound,
        fmt::format("Failed to decode music '{}': {}", failure->path, failure->error.message()));
  }
}

void set_choice_result(Session& s, std::uint64_t number) {
  clear_choice_request(s.translation);
  auto applied =
      script::apply_setvar(s.vars, false, "selected", script::SetvarOp{script::SetvarOp::kAssign},
                           fmt::format("{}", number));
  if (!applied)
    log_record(s.log_ring, DebugLevel::Warning, kTargetCore, std::move(applied.error()));
}

bool refresh_choice_translation(Session& s) {
  if (!s.translation.enabled || !s.translation.overlay_shown) return false;
  bool result = false;
  if (s.choice.active) result = request_options_translation(s.translation, s.choice.options);
  for (const RecentMessage& m : recent_messages(s.text_pane, 10)) {
    if (m.speaker) queue_text_translation(s.translation, *m.speaker, kEntryKindSpeaker);
    queue_text_translation(s.translation, m.body, kEntryKindDialogue);
  }
  return result;
}

}  // namespace mirn::session
