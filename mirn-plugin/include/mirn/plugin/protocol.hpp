// The numbers a host and the engine exchange, named once: numbered commands, lifecycle events,
// input event kinds, pointer phases and buttons, the keys a host may set, log levels and the
// status and frame words. The C header keeps the records; these are the values inside them.
#pragma once

#include <cstdint>

#include "mirn/session/input.hpp"

namespace mirn::plugin {

// The numbered commands (tlmirn_command, the send-command slot, input events of kind Command).
enum class Command : std::uint32_t {
  PressA = 1,
  PressB = 2,
  ToggleAuto = 3,
  HoldFast = 4,  // holds Y while the value is non-zero
  Menu = 5,
  SaveMenu = 6,
  LoadMenu = 7,
  HistoryLineUp = 8,
  HistoryLineDown = 9,
  HistoryPageUp = 10,
  HistoryPageDown = 11,
  HoldL = 12,
  ReplaySound = 13,
  Mute = 14,
  Backlight = 15,
  Screenshot = 16,
  Layout = 17,
  FontSize = 18,
  TextSpeed = 19,
  MusicVolume = 20,
  SoundVolume = 21,
  WaitInputAnim = 22,
  SaveSlot = 23,
  LoadSlot = 24,
  ClearCaches = 25,
  StepRate = 26,
  BottomTap = 27,
  // Handled by the plug-in handle alone: mutes its audio output, reaching the runtime only once
  // started.
  MuteOutput = 999,
};

constexpr std::int32_t command_number(Command c) { return static_cast<std::int32_t>(c); }

// The lifecycle slot's events.
enum class LifecycleEvent : std::uint32_t {
  Resume = 1,
  Background = 2,  // clears input, persists, pauses and releases caches
  Pause = 3,       // clears input and pauses
  ResumeAgain = 4,
  ReleaseCaches = 5,
  AudioSuspended = 6,
  AudioResumed = 7,
};

// TLInputEvent.kind.
enum class InputKind : std::uint32_t {
  PointerMove = 0,
  Touch = 1,
  MouseButton = 2,
  Wheel = 3,
  Keyboard = 4,
  Gamepad = 5,
  Axis = 6,
  Command = 7,
  Reserved = 8,  // accepted without effect
  RelativeMotion = 9,
  CursorPlace = 10,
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
