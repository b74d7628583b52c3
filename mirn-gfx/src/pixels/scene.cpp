// The scene's life: creation, reset, and the steps of its transitions.
#include "mirn/gfx/pixels/scene.hpp"

#include <algorithm>

namespace mirn::gfx {
namespace {

constexpr std::uint32_t kBlack = 0xff000000u;

// The weight of step c of n. 32-bit: a fade may last up to 32767 steps, and c * 255 leaves
// 16 bits from c = 258.
std::uint8_t weight(std::uint32_t c, std::uint32_t n) {
  return static_cast<std::uint8_t>(c * 255 / n);
}

// Whole-surface copy. The working surfaces are all 256x192, so this reuses the pixel storage;
// the size goes along so that a surface a caller replaced cannot leave a pixel count that
// disagrees with its width and height.
void copy_surface(Surface& dst, const Surface& src) { dst = src; }

// Opaque black at 256x192, in place when the surface already has that size.
void fill_black(Surface& s) {
  if (s.width == kSceneWidth && s.height == kSceneHeight &&
      s.pixels.size() == std::size_t{kSceneWidth} * kSceneHeight) {
    std::fill(s.pixels.begin(), s.pixels.end(), kBlack);
  } else {
    s = surface_new_filled(kSceneWidth, kSceneHeight, kBlack);
  }
}

}  // namespace

std::string_view transition_phase_name(TransitionPhase phase) {
  switch (phase) {
    case TransitionPhase::FadeSpritesOut:
      return "fade_sprites_out";
    case TransitionPhase::CrossfadeBg:
      return "crossfade_bg";
    case TransitionPhase::FadeSpritesIn:
      return "fade_sprites_in";
    case TransitionPhase::Idle:
      break;
  }
  return "idle";
}

Scene scene_new(std::uint64_t max_cache_entries) {
  Scene s;
  s.sprites.reserve(kMaxSceneSprites);
  s.image_cache = image_cache_new(max_cache_entries);
  for (Surface* p :
       {&s.bg_layer, &s.prev_bg, &s.prev_frame, &s.fade_from, &s.target, &s.presented}) {
    fill_black(*p);
  }
  return s;
}

void scene_reset(Scene& s) {
  s.background_path.clear();
  s.bg_fade_frames = 0;
  s.bg_changed = false;
  s.dirty = false;
  s.sprites.clear();
  s.last_sprite_count = 0;
  image_cache_clear(s.image_cache);
  s.bg_oversize = false;
  for (Surface* p :
       {&s.bg_layer, &s.prev_bg, &s.prev_frame, &s.fade_from, &s.target, &s.presented}) {
    fill_black(*p);
  }
  s.phase = TransitionPhase::Idle;
}

void finish_transition(Scene& s) {
  if (s.phase == TransitionPhase::Idle) return;
  copy_surface(s.presented, s.target);
  s.phase = TransitionPhase::Idle;
}

bool transition_step(Scene& s) {
  const std::uint32_t c = std::uint32_t{s.counter} + 1;
  const std::uint32_t n = s.phase_frames;
  switch (s.phase) {
    case TransitionPhase::FadeSpritesOut:
      if (c < n) {
        crossfade_surfaces(s.presented, s.prev_frame, s.prev_bg, weight(c, n));
        s.counter = static_cast<std::uint16_t>(c);
      } else {
        crossfade_surfaces(s.presented, s.prev_frame, s.prev_bg, 255);
        s.phase = TransitionPhase::CrossfadeBg;
        s.counter = 0;
        s.phase_frames = s.crossfade_frames;
      }
      return true;
    case TransitionPhase::CrossfadeBg:
      if (c < n) {
        crossfade_surfaces(s.presented, s.prev_bg, s.bg_layer, weight(c, n));
        s.counter = static_cast<std::uint16_t>(c);
      } else {
        copy_surface(s.presented, s.bg_layer);
        if (s.fade_in_after) {
          copy_surface(s.fade_from, s.bg_layer);
          s.phase = TransitionPhase::FadeSpritesIn;
          s.counter = 0;
          s.phase_frames = kSpriteFadeFrames;
        } else {
          copy_surface(s.presented, s.target);
          s.phase = TransitionPhase::Idle;
        }
      }
      return true;
    case TransitionPhase::FadeSpritesIn:
      if (c < n) {
        crossfade_surfaces(s.presented, s.fade_from, s.target, weight(c, n));
        s.counter = static_cast<std::uint16_t>(c);
      } else {
        copy_surface(s.presented, s.target);
        s.phase = TransitionPhase::Idle;
      }
      return true;
    case TransitionPhase::Idle:
      break;
  }
  return false;
}

}  // namespace mirn::gfx
