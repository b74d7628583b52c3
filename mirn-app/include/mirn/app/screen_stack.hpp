// The stack of screens (at most eight, the last on top) and the 16-frame transitions between
// them: the bottom screen sliding in or out, or fades through black of either or both screens,
// composed from snapshots of what was presented just before the change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "mirn/app/screen.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::app {

enum class TransitionKind : std::uint8_t {
  None = 0,
  Slide = 1,       // the bottom screen slides horizontally, 16 pixels per frame
  FadeBoth = 2,    // both screens fade to black and back
  FadeBottom = 3,  // the bottom screen fades; the top one is shown unchanged
  FadeTop = 4,     // the top screen fades; the bottom one is shown unchanged
};

inline constexpr std::size_t kMaxScreens = 8;
inline constexpr std::uint8_t kTransitionFrames = 16;
// Direction of a transition: started by a push or a replace, or by a pop.
inline constexpr std::uint8_t kTransitionForward = 0;
inline constexpr std::uint8_t kTransitionBack = 1;

struct ScreenTransition {
  gfx::Surface snapshot_top;     // what the top screen showed when the transition started
  gfx::Surface snapshot_bottom;  // what the bottom screen showed at the same moment
  std::uint8_t direction = kTransitionForward;
  TransitionKind kind = TransitionKind::None;  // never None while stored in a stack
  std::uint8_t frame = 0;
  std::uint8_t duration = kTransitionFrames;
};

struct GuiStack {
  std::vector<Screen> screens;  // bottom first
  std::optional<ScreenTransition> transition;
};

// Puts `screen` on top; a ninth screen drops the bottom one. Starts a transition of `kind` from
// what the screens show (`top_output`, `bottom_output`) unless it is None or the stack was empty
// (then any running transition ends).
void push_screen(GuiStack& stack, Screen screen, TransitionKind kind,
                 const gfx::Surface& top_output, const gfx::Surface& bottom_output);

// Removes and returns the top screen; refuses (none, nothing changed) below two screens.
std::optional<Screen> pop_screen(GuiStack& stack, TransitionKind kind,
                                 const gfx::Surface& top_output, const gfx::Surface& bottom_output);

// Makes `screen` the only entry; over a non-empty stack both screens fade.
void replace_all_screens(GuiStack& stack, Screen screen, const gfx::Surface& top_output,
                         const gfx::Surface& bottom_output);

// One engine step of the running transition: the next frame, or its end after frame 15.
void advance_transition(GuiStack& stack);

// Fills the outputs from the working surfaces and the transition's frame. Allocates nothing
// when the outputs already have the working surfaces' sizes.
void compose_with_transition(const ScreenTransition& transition, const gfx::Surface& top,
                             const gfx::Surface& bottom, gfx::Surface& top_output,
                             gfx::Surface& bottom_output);

// Each pixel's red, green and blue c become (c * b + 127) / 255 and its alpha 255; brightness
// 0 is opaque black.
void scale_brightness(gfx::Surface& surface, std::uint8_t brightness);

}  // namespace mirn::app
