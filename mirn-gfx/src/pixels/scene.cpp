// The scene's life: creation, reset, recomposition, and the choice and steps of its
// transitions.
#include "mirn/gfx/pixels/scene.hpp"

#include <algorithm>
#include <atomic>

namespace mirn::gfx {
namespace {

constexpr std::uint32_t kBlack = 0xff000000u;

// The weight of step c of n. 32-bit: a fade may last up to 32767 steps, and c * 255 leaves
// 16 bits from c = 258.
std::uint8_t weight(std::uint32_t c, std::uint32_t n) {
  return static_cast<std::uint8_t>(c * 255 / n);
}

// A value no scene's presented_stamp has held before.
std::uint64_t new_presented_stamp() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// presented was written in ways not tracked by row.
void restamp(Scene& s) {
  s.presented_stamp = new_presented_stamp();
  s.presented_since = 0;
  s.presented_rows = {};
}

void start_phase(Scene& s, TransitionPhase phase, std::uint16_t frames) {
  s.phase = phase;
  s.counter = 0;
  s.phase_frames = frames;
}

// Shows the target at once. A recomposition often leaves the picture as it was (a sprite set
// again where it stood): then the stamp stays, and otherwise the rows that changed are kept so a
// reader of the previous stamp can update only those.
void show_target(Scene& s) {
  s.phase = TransitionPhase::Idle;
  const std::optional<base::RowSpan> rows = copy_differing_rows(s.presented, s.target);
  if (!rows) {
    copy_surface(s.presented, s.target);
    restamp(s);
    return;
  }
  if (rows->empty()) return;
  const std::uint64_t before = s.presented_stamp;
  restamp(s);
  s.presented_since = before;
  s.presented_rows = *rows;
}

}  // namespace

void fill_scene_black(Surface& s) {
  constexpr std::uint32_t kWidth = base::kScreenWidth, kHeight = base::kScreenHeight;
  if (s.width == kWidth && s.height == kHeight &&
      s.pixels.size() == std::size_t{kWidth} * kHeight) {
    std::fill(s.pixels.begin(), s.pixels.end(), kBlack);
  } else {
    s = surface_new_filled(kWidth, kHeight, kBlack);
  }
}

SceneSize sprite_space(const Scene& s, bool bg_oversize) {
  if (s.virtual_width != base::kScreenWidth || s.virtual_height != base::kScreenHeight) {
    return {s.virtual_width, s.virtual_height};
  }
  if (!s.size_declared && bg_oversize) return {s.bg_width, s.bg_height};
  return {base::kScreenWidth, base::kScreenHeight};
}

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
    fill_scene_black(*p);
  }
  restamp(s);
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
    fill_scene_black(*p);
  }
  restamp(s);
  s.phase = TransitionPhase::Idle;
}

bool scene_begin_recompose(Scene& s, bool silent) {
  // A running transition ends at its final frame: the new one starts from what it led to.
  if (transition_running(s)) show_target(s);
  const bool changed = s.bg_changed;
  s.bg_changed = false;
  s.dirty = false;
  // Only a transition reads them, and a silent recomposition starts none.
  if (!silent) {
    copy_surface(s.prev_frame, s.presented);
    copy_surface(s.prev_bg, s.bg_layer);
  }
  return changed;
}

void scene_end_recompose(Scene& s, bool bg_changed, bool silent) {
  const std::uint64_t old_count = s.last_sprite_count;
  const std::uint64_t new_count = s.sprites.size();
  s.last_sprite_count = new_count;

  // show_target keeps its own stamp; every transition's start takes a new one.
  if (silent) {
    show_target(s);
    return;
  }
  if (bg_changed) {
    const std::int16_t fade =
        s.bg_fade_frames < 0 ? kDefaultBackgroundFadeFrames : s.bg_fade_frames;
    const auto frames = static_cast<std::uint16_t>(fade);
    if (fade != 0 && old_count != 0) {
      copy_surface(s.presented, s.prev_frame);
      start_phase(s, TransitionPhase::FadeSpritesOut, frames);
      s.fade_in_after = new_count != 0;
      s.crossfade_frames = frames;
    } else if (fade != 0) {
      copy_surface(s.presented, s.prev_bg);
      start_phase(s, TransitionPhase::CrossfadeBg, frames);
      s.fade_in_after = new_count != 0;
    } else if (new_count == 0) {
      show_target(s);
      return;
    } else {
      copy_surface(s.fade_from, s.bg_layer);
      copy_surface(s.presented, s.fade_from);
      start_phase(s, TransitionPhase::FadeSpritesIn, kSpriteFadeFrames);
    }
  } else if (old_count == 0 && new_count == 0) {
    show_target(s);
    return;
  } else {
    copy_surface(s.fade_from, s.prev_frame);
    copy_surface(s.presented, s.fade_from);
    start_phase(s, TransitionPhase::FadeSpritesIn, kSpriteFadeFrames);
  }
  restamp(s);
}

void finish_transition(Scene& s) {
  if (transition_running(s)) show_target(s);
}

bool transition_step(Scene& s) {
  if (transition_running(s)) restamp(s);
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
          show_target(s);
        }
      }
      return true;
    case TransitionPhase::FadeSpritesIn:
      if (c < n) {
        crossfade_surfaces(s.presented, s.fade_from, s.target, weight(c, n));
        s.counter = static_cast<std::uint16_t>(c);
      } else {
        show_target(s);
      }
      return true;
    case TransitionPhase::Idle:
      break;
  }
  return false;
}

}  // namespace mirn::gfx
