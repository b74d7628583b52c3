// The runtime's own C-shaped records: the configuration the plug-in layer hands to the runtime
// at creation, the status record and the diagnostics record. They never reach the host
// directly (the plug-in table's records do), but keep a fixed C layout so the functions behind
// the slots stay plain C calls; every size and offset is checked here.
#pragma once

#include <cstddef>
#include <cstdint>

// The runtime's configuration (64 bytes). Read only during creation; the strings are copied.
struct TLMIRNConfig {
  const char* game_root;          // required: non-empty absolute UTF-8 path
  const char* save_root;          // required: non-empty absolute UTF-8 path outside game_root
  const char* cache_root;         // optional: null, empty or not UTF-8 means none
  const char* skin_dir;           // optional custom skin folder, same rule
  std::int32_t sample_rate;       // 0..192000; 0 means no audio output
  std::int32_t layout;            // 1 side by side, 2 top only, any other value stacked
  std::int32_t font_size;         // 0 or less keeps the player's setting
  std::int32_t text_speed;        // 0 keeps the player's setting
  std::int32_t wait_input_anim;   // below 0 keeps the player's setting
  std::int32_t top_tap_advances;  // non-zero: a touch on the top screen advances the story
  std::uint64_t seed;             // every session's random seed; 0 selects the built-in one
};

// The runtime's status (104 bytes).
struct TLMIRNInfo {
  std::uint32_t width;     // frame width
  std::uint32_t height;    // frame height
  std::uint32_t bottom_x;  // the bottom screen's place in the frame, by layout
  std::uint32_t bottom_y;
  std::uint32_t bottom_width;
  std::uint32_t bottom_height;
  std::uint32_t running;  // started, and neither halted, faulted nor stopped
  std::uint32_t paused;
  std::uint32_t fast;  // auto mode, held Y, or the session's quick read
  std::uint32_t in_game;
  std::uint32_t layout;
  std::int32_t step_rate;
  std::uint64_t steps;     // engine steps run by the tick
  std::uint64_t commands;  // the session's step count
  std::uint64_t frame_generation;
  std::uint64_t save_generation;
  std::uint64_t screenshot_count;
  std::uint64_t warning_count;
  std::uint64_t error_count;
};

// The runtime's diagnostics (9784 bytes). Texts are NUL-terminated UTF-8, cut at a character
// boundary to at most their size - 1 bytes, the rest zero.
struct TLMIRNDiagnostics {
  char script_name[256];
  std::uint32_t pc;  // low 32 bits of the program counter
  std::uint32_t text_skip;
  char background[256];
  std::uint32_t sprite_count;
  char music[256];
  std::uint32_t screen_kind;  // the top screen's kind, 0 with an empty stack
  char displayed_line[2048];  // "{speaker}: {line}", or the line alone without a speaker
  char last_error[512];
  char log_lines[4096];  // oldest first, joined with "\n"
  std::uint64_t steps_run;
  std::uint64_t session_steps;
  std::uint64_t save_generation;
  std::uint64_t audible_frames;
  std::uint64_t line_serial;
  char shown_speaker[256];
  char shown_line[2048];
};

static_assert(sizeof(TLMIRNConfig) == 64);
static_assert(offsetof(TLMIRNConfig, game_root) == 0);
static_assert(offsetof(TLMIRNConfig, save_root) == 8);
static_assert(offsetof(TLMIRNConfig, cache_root) == 16);
static_assert(offsetof(TLMIRNConfig, skin_dir) == 24);
static_assert(offsetof(TLMIRNConfig, sample_rate) == 32);
static_assert(offsetof(TLMIRNConfig, layout) == 36);
static_assert(offsetof(TLMIRNConfig, font_size) == 40);
static_assert(offsetof(TLMIRNConfig, text_speed) == 44);
static_assert(offsetof(TLMIRNConfig, wait_input_anim) == 48);
static_assert(offsetof(TLMIRNConfig, top_tap_advances) == 52);
static_assert(offsetof(TLMIRNConfig, seed) == 56);

static_assert(sizeof(TLMIRNInfo) == 104);
static_assert(offsetof(TLMIRNInfo, width) == 0);
static_assert(offsetof(TLMIRNInfo, height) == 4);
static_assert(offsetof(TLMIRNInfo, bottom_x) == 8);
static_assert(offsetof(TLMIRNInfo, bottom_y) == 12);
static_assert(offsetof(TLMIRNInfo, bottom_width) == 16);
static_assert(offsetof(TLMIRNInfo, bottom_height) == 20);
static_assert(offsetof(TLMIRNInfo, running) == 24);
static_assert(offsetof(TLMIRNInfo, paused) == 28);
static_assert(offsetof(TLMIRNInfo, fast) == 32);
static_assert(offsetof(TLMIRNInfo, in_game) == 36);
static_assert(offsetof(TLMIRNInfo, layout) == 40);
static_assert(offsetof(TLMIRNInfo, step_rate) == 44);
static_assert(offsetof(TLMIRNInfo, steps) == 48);
static_assert(offsetof(TLMIRNInfo, commands) == 56);
static_assert(offsetof(TLMIRNInfo, frame_generation) == 64);
static_assert(offsetof(TLMIRNInfo, save_generation) == 72);
static_assert(offsetof(TLMIRNInfo, screenshot_count) == 80);
static_assert(offsetof(TLMIRNInfo, warning_count) == 88);
static_assert(offsetof(TLMIRNInfo, error_count) == 96);

static_assert(sizeof(TLMIRNDiagnostics) == 9784);
static_assert(offsetof(TLMIRNDiagnostics, script_name) == 0);
static_assert(offsetof(TLMIRNDiagnostics, pc) == 256);
static_assert(offsetof(TLMIRNDiagnostics, text_skip) == 260);
static_assert(offsetof(TLMIRNDiagnostics, background) == 264);
static_assert(offsetof(TLMIRNDiagnostics, sprite_count) == 520);
static_assert(offsetof(TLMIRNDiagnostics, music) == 524);
static_assert(offsetof(TLMIRNDiagnostics, screen_kind) == 780);
static_assert(offsetof(TLMIRNDiagnostics, displayed_line) == 784);
static_assert(offsetof(TLMIRNDiagnostics, last_error) == 2832);
static_assert(offsetof(TLMIRNDiagnostics, log_lines) == 3344);
static_assert(offsetof(TLMIRNDiagnostics, steps_run) == 7440);
static_assert(offsetof(TLMIRNDiagnostics, session_steps) == 7448);
static_assert(offsetof(TLMIRNDiagnostics, save_generation) == 7456);
static_assert(offsetof(TLMIRNDiagnostics, audible_frames) == 7464);
static_assert(offsetof(TLMIRNDiagnostics, line_serial) == 7472);
static_assert(offsetof(TLMIRNDiagnostics, shown_speaker) == 7480);
static_assert(offsetof(TLMIRNDiagnostics, shown_line) == 7736);
