/*
 * Keeps the stack of open screens and animates the change from one to the next. Pushing, popping
 * and replacing edit the stack at once, then either freeze the two passed pictures into a
 * transition or drop the running one. Advancing counts the transition's frames and ends it, and
 * composing mixes the frozen pictures with newly drawn ones by that count. The pictures passed to
 * a stack change must therefore be what was on show before it, taken ahead of the next redraw.
 */
#include "mirn/app/screen_stack.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mirn/base/screen_geometry.hpp"

namespace mirn::app {

namespace {

// Pixels a sliding screen moves per frame; 16 frames of it cover a screen 256 pixels wide.
constexpr std::int32_t kSlideStep = 16;
constexpr std::uint32_t kOpaqueBlack = 0xff000000;

using gfx::copy_surface;

// Builds the transition apart and moves it in last, so it also replaces one still running. If the
// caller passes the composed outputs, the new snapshot holds that half-finished picture and the
// animation goes on from there.
void start_transition(GuiStack& stack, TransitionKind kind, std::uint8_t direction,
                      const gfx::Surface& top_output, const gfx::Surface& bottom_output) {
  ScreenTransition t;
  copy_surface(t.snapshot_top, top_output);
  copy_surface(t.snapshot_bottom, bottom_output);
  t.direction = direction;
  t.kind = kind;
  t.frame = 0;
  t.duration = kTransitionFrames;
  stack.transition = std::move(t);
}

}  // namespace

// The switch has no default, so a compiler can warn when a kind is added without a label; the
// return after it serves values outside the enum.
std::string_view screen_label(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::NovelSelect:
      return "novel_select";
    case ScreenKind::About:
      return "about";
    case ScreenKind::Gameplay:
      return "gameplay";
    case ScreenKind::SettingsMenu:
      return "settings_menu";
    case ScreenKind::SaveLoadMenu:
      return "save_load_menu";
    case ScreenKind::ConfirmDialog:
      return "confirm_dialog";
  }
  return "novel_select";
}

void push_screen(GuiStack& stack, Screen screen, TransitionKind kind,
                 const gfx::Surface& top_output, const gfx::Surface& bottom_output) {
  const std::size_t before = stack.screens.size();
  // A full stack gives up its bottom screen, which keeps the size at kMaxScreens at most and the
  // new screen on top. The count was taken before this, so the push still animates.
  if (before >= kMaxScreens) stack.screens.erase(stack.screens.begin());
  stack.screens.push_back(std::move(screen));
  // The first screen has no earlier one to come from, so it appears at once whatever kind was
  // asked for.
  if (kind != TransitionKind::None && before != 0) {
    start_transition(stack, kind, kTransitionForward, top_output, bottom_output);
  } else {
    // Without the reset, a transition still running would go on drawing its old snapshots over the
    // new screen.
    stack.transition.reset();
  }
}

std::optional<Screen> pop_screen(GuiStack& stack, TransitionKind kind,
                                 const gfx::Surface& top_output,
                                 const gfx::Surface& bottom_output) {
  // The last screen stays: with one or none the call changes nothing, a running transition
  // included.
  if (stack.screens.size() < 2) return std::nullopt;
  // Moved out first, because pop_back destroys the element.
  Screen top = std::move(stack.screens.back());
  stack.screens.pop_back();
  if (kind != TransitionKind::None) {
    start_transition(stack, kind, kTransitionBack, top_output, bottom_output);
  } else {
    stack.transition.reset();
  }
  return top;
}

void replace_all_screens(GuiStack& stack, Screen screen, const gfx::Surface& top_output,
                         const gfx::Surface& bottom_output) {
  // Counted before the clear, since the fade depends on whether something was on show.
  const std::size_t before = stack.screens.size();
  stack.screens.clear();
  stack.screens.push_back(std::move(screen));
  if (before != 0) {
    start_transition(stack, TransitionKind::FadeBoth, kTransitionForward, top_output,
                     bottom_output);
  } else {
    stack.transition.reset();
  }
}

void advance_transition(GuiStack& stack) {
  if (!stack.transition) return;
  // Added as unsigned, so frame 255 gives 256 and not a wrapped 0. A transition of duration n
  // shows frames 0 to n - 1 and is dropped on the step after.
  const unsigned next = stack.transition->frame + 1u;
  if (next < stack.transition->duration) {
    stack.transition->frame = static_cast<std::uint8_t>(next);
  } else {
    stack.transition.reset();
  }
}

void scale_brightness(gfx::Surface& surface, std::uint8_t brightness) {
  if (brightness == 0) {
    std::fill(surface.pixels.begin(), surface.pixels.end(), kOpaqueBlack);
    return;
  }
  std::array<std::uint32_t, 256> scaled{};
  // Rounds to the nearest value: channel 200 at brightness 128 gives (25600 + 127) / 255 = 100.
  // Brightness 255 leaves a channel as it was. The table spares a division per channel and pixel.
  for (std::uint32_t c = 0; c < 256; ++c) scaled[c] = (c * brightness + 127) / 255;
  for (std::uint32_t& p : surface.pixels) {
    // The table holds at most 255, so no channel spills into its neighbour; alpha is forced to
    // opaque.
    p = kOpaqueBlack | scaled[(p >> 16) & 0xff] << 16 | scaled[(p >> 8) & 0xff] << 8 |
        scaled[p & 0xff];
  }
}

void compose_with_transition(const ScreenTransition& transition, const gfx::Surface& top,
                             const gfx::Surface& bottom, gfx::Surface& top_output,
                             gfx::Surface& bottom_output) {
  // Starts from the finished new picture, so a kind need only overwrite the screens it animates. A
  // slide leaves the top screen new from its first frame.
  copy_surface(top_output, top);
  copy_surface(bottom_output, bottom);
  const std::int32_t f = transition.frame;

  switch (transition.kind) {
    case TransitionKind::None:
      return;
    case TransitionKind::FadeBoth:
    case TransitionKind::FadeBottom:
    case TransitionKind::FadeTop: {
      const bool fade_top = transition.kind != TransitionKind::FadeBottom;
      const bool fade_bottom = transition.kind != TransitionKind::FadeTop;
      if (f < 8) {
        // The old screens darken.
        const auto brightness = static_cast<std::uint8_t>(255 - ((f * 255) >> 3));
        // Frame 4 gives 255 - (1020 >> 3) = 128 and frame 7 gives 32. Frame 0 shows the snapshot
        // unscaled.
        if (fade_top) {
          copy_surface(top_output, transition.snapshot_top);
          if (f != 0) scale_brightness(top_output, brightness);
        }
        if (fade_bottom) {
          copy_surface(bottom_output, transition.snapshot_bottom);
          if (f != 0) scale_brightness(bottom_output, brightness);
        }
      } else {
        // The new screens brighten.
        const auto brightness = static_cast<std::uint8_t>(std::min((f - 8) * 255 >> 3, 255));
        // Frame 8 gives 0, which is black, and frame 15 gives 1785 >> 3 = 223. The cap at 255
        // keeps later frames of a longer duration from wrapping in the byte.
        if (fade_top) scale_brightness(top_output, brightness);
        if (fade_bottom) scale_brightness(bottom_output, brightness);
      }
      return;
    }
    case TransitionKind::Slide: {
      const gfx::Rect whole{0, 0, base::kScreenWidth, base::kScreenHeight};
      constexpr std::int32_t kRightEdge = base::kScreenWidth;
      if (transition.direction == kTransitionForward) {
        // The new screen enters from the right edge over the old one.
        copy_surface(bottom_output, transition.snapshot_bottom);
        // At frame 4 the new screen starts at 256 - 64 = 192 and covers the right 64 columns.
        gfx::copy_rect(bottom_output, bottom, whole, kRightEdge - kSlideStep * f, 0);
      } else {
        // The removed screen leaves towards the right edge.
        gfx::copy_rect(bottom_output, transition.snapshot_bottom, whole, kSlideStep * f, 0);
      }
      return;
    }
  }
}

}  // namespace mirn::app
