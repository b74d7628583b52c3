// The top screen's scene: its description (background, sprites, sizes, flags), the sprite
// image cache, six 256x192 working surfaces and the running transition. The story session
// recomposes it; the gameplay screen steps and finishes its transitions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/gfx/pixels/image_cache.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

inline constexpr std::uint32_t kSceneWidth = 256;
inline constexpr std::uint32_t kSceneHeight = 192;
inline constexpr std::size_t kMaxSceneSprites = 9;
// Length of every sprite fade-in.
inline constexpr std::uint16_t kSpriteFadeFrames = 16;

enum class TransitionPhase : std::uint8_t {
  Idle = 0,
  FadeSpritesOut = 1,  // prev_frame -> prev_bg
  CrossfadeBg = 2,     // prev_bg -> bg_layer
  FadeSpritesIn = 3,   // fade_from -> target
};

// "idle", "fade_sprites_out", "crossfade_bg", "fade_sprites_in" ("idle" for unknown values).
std::string_view transition_phase_name(TransitionPhase phase);

struct SceneSprite {
  std::string path;  // "foreground/" and the file name
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// The story session owns the scene: it writes the description and starts each transition
// phase through these fields, and the gameplay screen and the snapshot read them. The four
// functions below own the rest: the working surfaces' size (256x192, restored by scene_reset)
// and the stepping of a running phase.
struct Scene {
  std::string background_path;       // empty: black
  std::vector<SceneSprite> sprites;  // drawing order; at most kMaxSceneSprites
  ImageCache image_cache;            // decoded sprites by path
  Surface bg_layer;                  // current background at 256x192
  Surface prev_bg;                   // bg_layer before the last recomposition
  Surface prev_frame;                // presented before the last recomposition
  Surface fade_from;                 // where a sprite fade starts
  Surface target;                    // bg_layer with the sprites; every transition ends here
  Surface presented;                 // what the top screen shows
  TransitionPhase phase = TransitionPhase::Idle;
  bool fade_in_after = false;          // fade the sprites in after the background crossfade
  std::uint16_t counter = 0;           // steps taken in this phase
  std::uint16_t phase_frames = 0;      // steps this phase lasts
  std::uint16_t crossfade_frames = 0;  // crossfade length after a sprite fade-out
  std::uint64_t last_sprite_count = 0;
  std::uint32_t virtual_width = kSceneWidth;
  std::uint32_t virtual_height = kSceneHeight;
  bool bg_oversize = false;
  std::uint32_t bg_width = 0;
  std::uint32_t bg_height = 0;
  std::int16_t bg_fade_frames = 0;  // negative: 16 steps; 0: no fade
  bool bg_changed = true;
  bool dirty = true;
  bool size_declared = false;  // the virtual size came from img.ini
};

// A new scene: black surfaces, idle, 256x192 virtual size, dirty and background-changed set
// so the first recomposition runs. The story session passes 9 cache entries.
Scene scene_new(std::uint64_t max_cache_entries);

// Empties the scene for a fresh start; the virtual size and size_declared stay.
void scene_reset(Scene& scene);

// Advances the running phase by one step into `presented`; false when idle.
bool transition_step(Scene& scene);

// Ends a running transition at once on `target`.
void finish_transition(Scene& scene);

}  // namespace mirn::gfx
