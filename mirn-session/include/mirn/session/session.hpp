// The running novel: the Session record that owns everything a story needs while it plays (its
// file system, the current script, the scene, the text pane and choice list, the audio player,
// the variable banks and the bookkeeping), its creation and reset, the loading of a script file,
// and the two bounded rings of what the story did and which files it could not read.
// Executing commands is commands.hpp; composing the scene is scene_rebuild.hpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirn/audio/player.hpp"
#include "mirn/base/file_bytes_key.hpp"
#include "mirn/base/lru_cache.hpp"
#include "mirn/gfx/pixels/scene.hpp"
#include "mirn/gfx/text/font_set.hpp"
#include "mirn/script/parser.hpp"
#include "mirn/script/vars.hpp"
#include "mirn/session/choice.hpp"
#include "mirn/session/global_vars.hpp"
#include "mirn/session/image_ahead.hpp"
#include "mirn/session/log.hpp"
#include "mirn/session/novel_entry.hpp"
#include "mirn/session/text_pane.hpp"
#include "mirn/session/translation.hpp"
#include "mirn/vfs/novel.hpp"
#include "mirn/vfs/skin.hpp"

namespace mirn::session {

// The entry script: a novel starts here, and returns here after endscript or its script's end.
inline constexpr std::string_view kMainScript = "script/main.scr";

// The settings a session is created with.
struct SessionConfig {
  std::optional<NovelEntry> novel;  // the library entry of the novel, when there is one
  std::uint64_t seed = 0;           // first state of the random command's generator
  DebugLevel debug_level = DebugLevel::Warning;
  std::uint8_t font_size = 12;  // clamped to 6..24 by the pane and the list
  std::uint8_t text_speed = 2;  // characters per step; 0 or above 127 shows text at once
  std::uint8_t sound_volume = 127;
  std::uint8_t music_volume = 64;
  // The skin's text-pane colours as 5-bit components.
  vfs::Rgb5 background_colour;
  vfs::Rgb5 text_colour;
  vfs::Rgb5 active_text_colour;
};

// The last N entries, oldest first; a push into a full ring drops the oldest. The slots are
// reused, so a full ring of strings allocates only for a text longer than the one it replaces.
template <class T, std::size_t N>
class BoundedRing {
 public:
  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Entry `i` counted from the oldest; i < size().
  const T& operator[](std::size_t i) const { return slots_[(head_ + i) % N]; }
  const T& back() const { return (*this)[count_ - 1]; }

  // The slot of a new newest entry: a fresh one while there is room, else the oldest entry's,
  // which the caller overwrites.
  T& push_slot() {
    if (count_ < N) {
      if (slots_.size() < N) slots_.emplace_back();
      return slots_[(head_ + count_++) % N];
    }
    T& slot = slots_[head_];
    head_ = (head_ + 1) % N;
    return slot;
  }
  void push(T value) { push_slot() = std::move(value); }
  void clear() {
    slots_.clear();
    head_ = count_ = 0;
  }

 private:
  std::vector<T> slots_;
  std::size_t head_ = 0;  // slot of the oldest entry
  std::size_t count_ = 0;
};

// One command fetched by step_one or skip_to_choice.
struct RecentOp {
  std::string script_name;   // the session's script at the time
  std::uint64_t pc = 0;      // the command's index
  std::string_view op_name;  // static: command_op_name
  bool operator==(const RecentOp&) const = default;
};

inline constexpr std::size_t kRecentOpsCapacity = 64;
inline constexpr std::size_t kMissingResourcesCapacity = 32;

using RecentOps = BoundedRing<RecentOp, kRecentOpsCapacity>;
// Distinct paths of files the story asked for and could not read.
using MissingResources = BoundedRing<std::string, kMissingResourcesCapacity>;

using base::FileBytesKey;

// The last backgrounds decoded from files (by name and bytes), 2 MiB of file bytes and pixels
// at most; an image heavier than that is not kept. Shared: a rebuild draws from the memo's
// pixels rather than from a copy of them.
using DecodedImageMemo = base::LruCache<FileBytesKey, gfx::SharedSurface, base::FileBytesKeyHash>;
inline constexpr std::size_t kDecodedImageMemoEntries = 4;
inline constexpr std::uint64_t kDecodedImageMemoBytes = 2u << 20;

// A parsed script, shared between the session and the cache of recent parses: a jump back to a
// script read lately takes the parse as it is instead of copying its commands and labels.
using SharedProgram = std::shared_ptr<const script::ScriptProgram>;
// The parse of no bytes, shared by every session without a script.
SharedProgram empty_program();

// The parses of the scripts read last (by name and bytes); larger scripts are parsed each time.
using ParsedScripts = base::LruCache<FileBytesKey, SharedProgram, base::FileBytesKeyHash>;
inline constexpr std::size_t kParsedScriptsEntries = 4;
inline constexpr std::size_t kParsedScriptMaxBytes = 256 * 1024;

struct Session {
  explicit Session(vfs::Vfs novel_vfs) : vfs(std::move(novel_vfs)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  vfs::Vfs vfs;             // every file of the story is read and written through it
  std::string script_name;  // the path last given to load_script; empty after a reset
  SharedProgram program = empty_program();                 // the current script; never null
  ParsedScripts parsed_scripts{kParsedScriptsEntries, 0};  // load_script's parses
  gfx::Scene scene;                                        // the top screen
  DecodedImageMemo decoded_backgrounds{kDecodedImageMemoEntries, kDecodedImageMemoBytes};
  gfx::FontSet fonts;  // what the pane and the choice list wrap and draw with
  TextPane text_pane;
  ChoiceList choice;
  RecentLogRing log_ring;
  std::string shown_speaker;  // speaker of the last line shown with a text part; may be empty
  std::string shown_line;     // that line's text part
  TranslationState translation = new_translation_state();
  RecentOps recent_ops;
  MissingResources missing_resources;
  std::optional<NovelEntry> novel;
  std::unique_ptr<audio::AudioPlayer> audio;  // never null
  std::uint64_t pc = 0;                       // index of the next command
  script::ScriptVars vars;                    // local bank (slot saves), global bank (global.sav)
  GlobalVarsFile global_file;                 // what the last read of global.sav found
  std::uint64_t rng_state = 0;                // the random command's SplitMix64 state
  std::uint64_t line_serial = 0;              // lines shown with a text part (saturating)
  std::uint64_t step_count = 0;               // commands fetched (saturating)
  std::atomic<std::uint64_t> save_generation{0};  // raised by every slot save and global.sav write
  std::uint32_t text_skip = 0;       // text commands before pc in file order (saturating)
  std::int32_t delay = 0;            // steps of a running delay; the gameplay screen counts it down
  bool wait_for_input = false;       // the story waits for the player before the next command
  bool quickread_active = false;     // a skip to the next choice is running
  bool quit_requested = false;       // the player leaves the novel
  std::uint8_t backlight_level = 3;  // 0..3
  // The position of the slot just loaded, until the story reaches the line or choice it was
  // saved at. The commands on the way there ran before the save, so they change no variable
  // again, and a save made meanwhile is the loaded one again.
  std::optional<std::uint32_t> resume_position;
  ImageDecoder image_decoder = &gfx::decode_image;  // the step's decodes and the worker's
  // Decodes the images the story shows next; none in a session not made by create_session.
  // Last, so it stops before the file system it reads goes.
  std::unique_ptr<ImageAheadWorker> image_ahead;
};

// A new session over the novel's file system: the audio volumes set, the pane and choice list
// built for the configured font size, the scene sized by img.ini and composed black, global.sav
// read and script/main.scr loaded. A null player is replaced by one that plays nothing.
std::unique_ptr<Session> create_session(vfs::Vfs vfs, std::unique_ptr<audio::AudioPlayer> audio,
                                        gfx::FontSet fonts, const SessionConfig& config);

// Clears the story for a slot load: pane, choice, scene, sounds, local variables, script,
// position, recent commands and pending translation requests; the global variables are read
// back from global.sav (kept when the file exists but cannot be read). The log, the missing
// files, the counters, the random state and the translation tables stay.
void reset_session(Session& session);

// Makes `path` the current script from its first command. An unreadable file leaves an empty
// program, logs "Unable to open script file: {}\nPress A to continue.", records the file as
// missing and waits for the player. True when the file was read.
bool load_script(Session& session, std::string_view path);

// Makes `path` the current script from its first command, from the bytes the caller read from
// it: load_script once its read has succeeded.
void load_script_bytes(Session& session, std::string_view path, std::vector<std::uint8_t> bytes);

// The fixed end-of-file command fetched at and past the end of a program.
const script::ScriptCommand& eof_command();

// Command `index` of the current program, or the end-of-file command past its end.
const script::ScriptCommand& fetch_command(const Session& session, std::uint64_t index);

// The name a command is booked under in the recent operations ("bgload", "text_wait",
// "cleartext_hard", ...).
std::string_view command_op_name(const script::ScriptCommand& command);

// Books a fetched command in recent_ops.
void record_recent_op(Session& session, std::uint64_t pc, const script::ScriptCommand& command);

// Adds a path to missing_resources: backslashes become "/", leading "/" go, and a path already
// held (or an empty one) is not added.
void record_missing_resource(Session& session, std::string_view path);

// The shown-line bookkeeping of a text command with its substituted text: markup stripped,
// trimmed and split into (speaker, text part). Nothing for a line without a text part; else
// line_serial, shown_speaker and shown_line are updated and the pair returned.
std::optional<std::pair<std::string, std::string>> prepare_line_translation(Session& session,
                                                                            std::string_view text);

// Up to 4 distinct text parts of the lines the story shows next, looking at most 48 commands
// ahead of pc and stopping at the first choice, jump, goto, endscript or end of file.
std::vector<std::string> collect_upcoming_lines(const Session& session);

}  // namespace mirn::session
