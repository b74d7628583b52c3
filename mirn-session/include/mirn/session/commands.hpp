// The story runs: one script command at a time against the session. step_one fetches the
// command at pc, books it and hands it to execute_command, the dispatcher over every command
// kind. `silent` (Y held, automatic mode, skipping) drops sound effects and delays and shows
// scene changes at once; `replay` (skipping, loading a save) drops the scene rebuild of text
// commands and every translation request. A failing command logs, records the file it missed
// and lets the story go on.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/script/parser.hpp"
#include "mirn/session/session.hpp"
#include "mirn/vfs/error.hpp"

namespace mirn::session {

// Executes exactly one command: the one at pc, or the end-of-file command past the end. Whether
// a command may run now is for the caller to decide.
void step_one(Session& session, bool silent);

// Runs one command; `index` is its position in the program. The command may live inside the
// session's program: the commands that replace the program copy what they need first.
void execute_command(Session& session, const script::ScriptCommand& command, std::uint64_t index,
                     bool silent, bool replay);

// The text command: scene changes shown first (unless replaying), the line substituted and
// appended to the pane, its translation bookkeeping, and the wait for the player.
void run_text_command(Session& session, const script::cmd::Text& text, bool silent, bool replay);

// A setvar or gsetvar applied to its bank and logged, without writing global.sav.
void apply_assignment(Session& session, const script::cmd::Assignment& assignment, bool global);

// Writes the global bank to global.sav, logging a failure as "Failed to persist global.sav: {}".
void persist_global_vars(Session& session);

// Goes to a label of the current script (substituted first); a missing label sends the story
// to the script's end after logging "goto cannot find label: '{}'".
void goto_label(Session& session, std::string_view label);

// A sound file found by name.
struct SoundFile {
  std::string path;  // the path that was read, extension included
  std::vector<std::uint8_t> bytes;
};

// Why no sound file could be had: the failure and the path that gave it.
struct SoundFileError {
  std::string path;
  vfs::VfsError error;
};

// Reads `path`, else, when it is not found, the path with ".mp3", ".ogg", ".aac", ".m4a",
// ".wav" and ".raw" appended, in this order. A failure other than not-found of the bare path is
// returned as it is. When nothing reads: the first appended path that was there but could not
// be read, with its failure, else not-found for the bare path.
std::expected<SoundFile, SoundFileError> find_sound_file(const Session& session,
                                                         std::string_view path);

// Plays the music at `path` ("sound/..."); an empty path, "~" or "sound/~" stops the music.
void resolve_and_play_music(Session& session, std::string_view path);

// The player's answer to the open choice: the local variable "selected" becomes `number`
// (1-based) and the choice's translation request is dropped.
void set_choice_result(Session& session, std::uint64_t number);

// The audio player's periodic poll, made once per gameplay step. Music that its decode thread
// could not decode is logged here, on the session's side, as "Failed to decode music '{}': {}"
// (the file and the decoder's reason).
void poll_audio(Session& session);

// Sends translation work again for what is on screen: the open choice's options and the last
// 10 earlier messages. Only while the host translates and the overlay is shown; true when an
// options request was made.
bool refresh_choice_translation(Session& session);

// `text` with the session's variables substituted. A result cut at the interpolation bound is
// logged once, as a warning.
std::string substitute_vars(Session& session, std::string_view text);

}  // namespace mirn::session
