// The top screen's scene: its description (background, sprites, sizes, flags), the sprite
// image cache, six 256x192 working surfaces, and its transitions: which one a recomposition
// starts, and their steps. The story session draws the background and the sprites of each
// recomposition; the gameplay screen steps and finishes the transitions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/pixels/image_cache.hpp"
#include "mirn/gfx/pixels/surface.hpp"

namespace mirn::gfx {

inline constexpr std::size_t kMaxSceneSprites = 9;
// Length of every sprite fade-in.
inline constexpr std::uint16_t kSpriteFadeFrames = 16;
// Length of a background fade whose command names none (bg_fade_frames negative).
inline constexpr std::int16_t kDefaultBackgroundFadeFrames = 16;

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

// The story session owns the scene: it writes the description and draws bg_layer and target
// between scene_begin_recompose and scene_end_recompose, and the gameplay screen and the
// snapshot read it. The functions below own the rest: the working surfaces' size (256x192,
// restored by scene_reset), the choice of transition and the stepping of a running phase.
struct Scene {
  std::string background_path;       // empty: black
  std::vector<SceneSprite> sprites;  // drawing order; at most kMaxSceneSprites
  ImageCache image_cache;            // decoded sprites by path
  Surface bg_layer;                  // current background at the screen's size
  Surface prev_bg;                   // bg_layer before the last recomposition
  Surface prev_frame;                // presented before the last recomposition
  Surface fade_from;                 // where a sprite fade starts
  Surface target;                    // bg_layer with the sprites; every transition ends here
  Surface presented;                 // what the top screen shows
  // Changes whenever the functions below may have written presented; no two writes anywhere in
  // the process share a value, so an equal stamp means the same pixels.
  std::uint64_t presented_stamp = 0;
  // When not 0: presented holds the pixels of that earlier stamp in every row outside
  // presented_rows, and presented_rows runs from the first to the last row that differs.
  std::uint64_t presented_since = 0;
  base::RowSpan presented_rows;
  TransitionPhase phase = TransitionPhase::Idle;
  bool fade_in_after = false;          // fade the sprites in after the background crossfade
  std::uint16_t counter = 0;           // steps taken in this phase
  std::uint16_t phase_frames = 0;      // steps this phase lasts
  std::uint16_t crossfade_frames = 0;  // crossfade length after a sprite fade-out
  std::uint64_t last_sprite_count = 0;
  std::uint32_t virtual_width = base::kScreenWidth;
  std::uint32_t virtual_height = base::kScreenHeight;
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

// Opaque black at the screen's size, in place when `surface` already has that size.
void fill_scene_black(Surface& surface);

// The size sprite coordinates are given in: the size img.ini declares when it is not the
// screen's, else an oversized background's own size when img.ini declares none, else the
// screen's. The caller says whether the background counts as oversized: the recomposition keeps
// bg_oversize, while bg_width and bg_height outlive a cleared background.
struct SceneSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
SceneSize sprite_space(const Scene& scene, bool bg_oversize);

// Starts recomposing a dirty scene: a running transition ends on its target, what was shown and
// the old background are kept as the next transition's start (prev_frame, prev_bg), and the
// dirty and background-changed flags are taken. Returns whether the background changed; the
// caller then redraws bg_layer if so, copies it into target and draws the sprites there. A
// recomposition that will end `silent` starts no transition: prev_frame and prev_bg are left as
// they are.
bool scene_begin_recompose(Scene& scene, bool silent = false);

// Ends a recomposition once bg_layer and target are drawn: counts the sprites and starts the
// transition from what was shown to target, or shows target at once when `silent`. A changed
// background fades its sprites out (if there were any), crosses to the new background and fades
// the new sprites in (if there are any); otherwise only the sprites fade, unless the scene had
// none and has none.
void scene_end_recompose(Scene& scene, bool bg_changed, bool silent);

// Whether a transition is running.
inline bool transition_running(const Scene& scene) { return scene.phase != TransitionPhase::Idle; }

// Advances the running phase by one step into `presented`; false when idle.
bool transition_step(Scene& scene);

// Ends a running transition at once on `target`.
void finish_transition(Scene& scene);

}  // namespace mirn::gfx
