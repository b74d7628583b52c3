// The numbers a host and the engine exchange, named once: numbered commands, lifecycle events,
// input event kinds, pointer phases and buttons, the keys a host may set, log levels and the
// status and frame words. The C header keeps the records; these are the values inside them.
#pragma once

#include <cstdint>

#include "mirn/session/input.hpp"

namespace mirn::plugin {

// The numbered commands (tlmirn_command, the send-command slot, input events of kind Command),
// with what their value means. Before start the runtime takes only Mute, the volumes, StepRate
// and BottomTap, which the start applies.
enum class Command : std::uint32_t {
  PressA = 1,            // A for the next step; ends auto mode
  PressB = 2,            // B for the next step; ends auto mode
  ToggleAuto = 3,        // auto mode on or off, on only over a gameplay screen ready for it
  HoldFast = 4,          // Y held while the value is non-zero
  Menu = 5,              // the settings menu from gameplay, else back (B) or Start
  SaveMenu = 6,          // opens the save menu
  LoadMenu = 7,          // opens the load menu
  HistoryLineUp = 8,     // the text history one line back
  HistoryLineDown = 9,   // the text history one line on
  HistoryPageUp = 10,    // the text history one page back
  HistoryPageDown = 11,  // the text history one page on
  HoldL = 12,            // L held while the value is non-zero
  ReplaySound = 13,      // plays the last sound again
  Mute = 14,             // 1 mutes, 0 unmutes, below 0 toggles
  Backlight = 15,        // level 0 to 3, any other value the next level
  Screenshot = 16,       // captures the frame
  Layout = 17,           // 0 stacked, 1 side by side, 2 top only
  FontSize = 18,         // 6 to 24; 0 or below the player's size
  TextSpeed = 19,        // 1 to 3 (above, 3); 0 or -1 instant; below -1 the player's speed
  MusicVolume = 20,      // 0 to 127
  SoundVolume = 21,      // 0 to 127
  WaitInputAnim = 22,    // 0 off, above 0 on, below 0 the player's choice
  SaveSlot = 23,         // saves into the slot of that number
  LoadSlot = 24,         // loads the slot of that number
  ClearCaches = 25,      // releases the application's caches
  StepRate = 26,         // engine steps a second, up to 240; 0 or below 60
  BottomTap = 27,        // whether a bottom-screen tap advances text
  // Handled by the plug-in handle alone: mutes its audio output, reaching the runtime only once
  // started.
  MuteOutput = 999,
};

constexpr std::int32_t command_number(Command c) { return static_cast<std::int32_t>(c); }

// The lifecycle slot's events.
enum class LifecycleEvent : std::uint32_t {
  Resume = 1,          // the host is in front again
  Background = 2,      // clears input, persists, pauses and releases caches
  Pause = 3,           // clears input and pauses
  ResumeAgain = 4,     // as Resume
  ReleaseCaches = 5,   // releases caches
  AudioSuspended = 6,  // the handle's output goes silent
  AudioResumed = 7,    // and plays again
};

// TLInputEvent.kind, with the fields each kind reads.
enum class InputKind : std::uint32_t {
  PointerMove = 0,     // x, y
  Touch = 1,           // value (1 down, 2 move, 3 cancel, else up), x, y
  MouseButton = 2,     // code (button), value (pressed), x, y
  Wheel = 3,           // amount: forward goes back through the text history
  Keyboard = 4,        // code (HID usage), value (pressed)
  Gamepad = 5,         // code (button), value (pressed)
  Axis = 6,            // code (axis), amount
  Command = 7,         // code (command), value
  Reserved = 8,        // accepted without effect
  RelativeMotion = 9,  // x, y moved by
  CursorPlace = 10,    // value non-zero: the cursor to x, y; zero: a held button cancelled
};

// TLInputEvent.code of a mouse button event: the secondary and middle buttons are keys; every
// other code is the primary button, which touches.
inline constexpr std::int32_t kMouseButtonMiddle = 2;
inline constexpr std::int32_t kMouseButtonSecondary = 3;

// The pointer's phases (tlmirn_pointer) and its primary button bit.
enum class PointerPhase : std::uint32_t { Move = 0, Press = 1, Release = 2, Cancel = 3 };
inline constexpr std::uint32_t kPrimaryButton = 1u;

// The key bits a host may set with tlmirn_set_key: every key and the touch bit.
inline constexpr session::KeyMask kHostKeyBits = 0x1FFF;
static_assert(kHostKeyBits == ((session::kKeyTouch << 1) - 1));

// Host log levels.
enum class LogLevel : std::uint32_t { Info = 0, Warning = 1, Error = 2 };

// TLStatus.flags once the start slot has succeeded, and TLFrameDesc.format for RGBA8.
inline constexpr std::uint32_t kStatusStarted = 8u;
inline constexpr std::int32_t kFrameFormatRgba8 = 1;

}  // namespace mirn::plugin
